#include "host/window_placement.h"

#include <QtEndian>
#include <QWidget>
#include <algorithm>
#include <limits>

namespace halvex::host {

namespace {

// Coordinates are kept within the toolkit's largest window size, so that no sum of a saved
// coordinate and a size can overflow.
constexpr std::int64_t kCoordinateLimit = QWIDGETSIZE_MAX;

int limited(std::int64_t value) {
  return static_cast<int>(std::clamp(value, -kCoordinateLimit, kCoordinateLimit));
}

std::uint32_t readU32(const char* at) { return qFromLittleEndian<quint32>(at); }
std::int32_t readI32(const char* at) { return qFromLittleEndian<qint32>(at); }

void appendU32(QByteArray& out, std::uint32_t value) {
  char bytes[4];
  qToLittleEndian<quint32>(value, bytes);
  out.append(bytes, 4);
}
void appendI32(QByteArray& out, std::int32_t value) { appendU32(out, static_cast<std::uint32_t>(value)); }

std::int64_t distanceSquared(const QRect& a, const QRect& b) {
  const auto gap = [](std::int64_t aLow, std::int64_t aHigh, std::int64_t bLow, std::int64_t bHigh) {
    if (aHigh < bLow) return bLow - aHigh;
    if (bHigh < aLow) return aLow - bHigh;
    return std::int64_t{0};
  };
  const std::int64_t dx = gap(a.left(), a.right(), b.left(), b.right());
  const std::int64_t dy = gap(a.top(), a.bottom(), b.top(), b.bottom());
  return dx * dx + dy * dy;
}

}  // namespace

std::optional<WindowPlacement> parseWindowPlacement(const QByteArray& record) {
  if (record.size() != kPlacementRecordSize) return std::nullopt;
  const char* data = record.constData();
  if (readU32(data) != kPlacementRecordSize) return std::nullopt;
  WindowPlacement placement;
  placement.flags = readU32(data + 4);
  placement.showCommand = readU32(data + 8);
  placement.minimizedX = readI32(data + 12);
  placement.minimizedY = readI32(data + 16);
  placement.maximizedX = readI32(data + 20);
  placement.maximizedY = readI32(data + 24);
  placement.left = readI32(data + 28);
  placement.top = readI32(data + 32);
  placement.right = readI32(data + 36);
  placement.bottom = readI32(data + 40);
  if (placement.right <= placement.left || placement.bottom <= placement.top) return std::nullopt;
  return placement;
}

QByteArray encodeWindowPlacement(const WindowPlacement& placement) {
  QByteArray out;
  out.reserve(kPlacementRecordSize);
  appendU32(out, kPlacementRecordSize);
  appendU32(out, placement.flags);
  appendU32(out, placement.showCommand);
  appendI32(out, placement.minimizedX);
  appendI32(out, placement.minimizedY);
  appendI32(out, placement.maximizedX);
  appendI32(out, placement.maximizedY);
  appendI32(out, placement.left);
  appendI32(out, placement.top);
  appendI32(out, placement.right);
  appendI32(out, placement.bottom);
  return out;
}

WindowPlacement placementOf(const QRect& normalGeometry, bool isMaximized, bool isMinimized) {
  WindowPlacement placement;
  placement.showCommand = isMinimized ? kShowMinimized : (isMaximized ? kShowMaximized : kShowNormal);
  placement.left = normalGeometry.left();
  placement.top = normalGeometry.top();
  placement.right = normalGeometry.left() + normalGeometry.width();
  placement.bottom = normalGeometry.top() + normalGeometry.height();
  return placement;
}

QRect restoredGeometry(const WindowPlacement& placement, const QSize& minimum) {
  const std::int64_t right = std::max<std::int64_t>(placement.right, std::int64_t{placement.left} + minimum.width());
  const std::int64_t bottom = std::max<std::int64_t>(placement.bottom, std::int64_t{placement.top} + minimum.height());
  const int left = limited(placement.left);
  const int top = limited(placement.top);
  return QRect(left, top, limited(right - placement.left), limited(bottom - placement.top));
}

int nearestWorkArea(const QRect& rect, const QList<QRect>& workAreas) {
  int best = -1;
  std::int64_t bestOverlap = 0;
  std::int64_t bestDistance = std::numeric_limits<std::int64_t>::max();
  for (int index = 0; index < workAreas.size(); ++index) {
    const QRect overlap = rect.intersected(workAreas[index]);
    const std::int64_t area = overlap.isEmpty() ? 0 : std::int64_t{overlap.width()} * overlap.height();
    if (area > bestOverlap) {
      best = index;
      bestOverlap = area;
    } else if (bestOverlap == 0 && area == 0) {
      const std::int64_t distance = distanceSquared(rect, workAreas[index]);
      if (distance < bestDistance) {
        best = index;
        bestDistance = distance;
      }
    }
  }
  return best;
}

QRect keptOnScreen(const QRect& rect, const QList<QRect>& screens, const QList<QRect>& workAreas) {
  for (const QRect& screen : screens) {
    if (screen.intersects(rect)) return rect;
  }
  const int index = nearestWorkArea(rect, workAreas);
  if (index < 0) return rect;
  const QRect& area = workAreas[index];
  QRect moved = rect;
  moved.moveLeft(std::clamp(rect.left(), area.left(), std::max(area.left(), area.left() + area.width() - rect.width())));
  moved.moveTop(std::clamp(rect.top(), area.top(), std::max(area.top(), area.top() + area.height() - rect.height())));
  return moved;
}

}  // namespace halvex::host
