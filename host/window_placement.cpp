/*
 * Converts the main window's saved placement between its byte record and Qt geometry, and picks
 * where a restored window opens. The byte conversions only delegate to the placement-record
 * functions. placementOf stores right and bottom as left plus width and top plus height.
 * restoredGeometry widens the rectangle to a minimum size and clamps it. keptOnScreen then moves a
 * rectangle that touches no screen into the work area that nearestWorkArea picks: the one with the
 * most overlap, else the smallest squared gap.
 */
#include "host/window_placement.h"

#include <QWidget>
#include <algorithm>
#include <limits>

namespace halvex::host {

namespace {

// Coordinates are kept within the toolkit's largest window size, so that no sum of a saved
// coordinate and a size can overflow.
constexpr std::int64_t kCoordinateLimit = QWIDGETSIZE_MAX;

// Clamps to plus or minus QWIDGETSIZE_MAX while still 64-bit, so the narrowing to int cannot wrap.
int limited(std::int64_t value) {
  return static_cast<int>(std::clamp(value, -kCoordinateLimit, kCoordinateLimit));
}

// The gap on each axis is zero where the rectangles overlap on it. For example, a ending at right
// 99 and b starting at left 110 on the same rows gives dx 11, dy 0, result 121.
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
  return parsePlacementRecord(std::span(reinterpret_cast<const std::uint8_t*>(record.constData()),
                                        static_cast<std::size_t>(record.size())));
}

QByteArray encodeWindowPlacement(const WindowPlacement& placement) {
  const PlacementRecord record = encodePlacementRecord(placement);
  return QByteArray(reinterpret_cast<const char*>(record.data()), kPlacementRecordSize);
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
  // Summed in 64 bits so left plus the minimum cannot overflow. For example, left 100, right 300
  // and minimum width 400 give right 500 and width 400.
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
    // On equal overlaps the first index wins. The distance branch runs only while nothing has
    // overlapped, so any later overlap replaces a pick made by distance.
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
  // With no work areas the rectangle is returned unchanged.
  if (index < 0) return rect;
  const QRect& area = workAreas[index];
  QRect moved = rect;
  // The max keeps the clamp's upper bound at or above its lower bound, so a window wider than the
  // area is pinned to the area's left edge.
  moved.moveLeft(std::clamp(rect.left(), area.left(), std::max(area.left(), area.left() + area.width() - rect.width())));
  moved.moveTop(std::clamp(rect.top(), area.top(), std::max(area.top(), area.top() + area.height() - rect.height())));
  return moved;
}

}  // namespace halvex::host
