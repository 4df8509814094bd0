#pragma once

// The saved placement of the main window: the 44-byte Windows WINDOWPLACEMENT record,
// little-endian, kept as it is on every platform. On Linux its rectangles are in the toolkit's
// device-independent pixels, which is what the window is positioned in there.

#include <QByteArray>
#include <QList>
#include <QRect>
#include <QSize>
#include <cstdint>
#include <optional>

namespace halvex::host {

inline constexpr int kPlacementRecordSize = 44;

// Show commands of the record.
inline constexpr std::uint32_t kShowNormal = 1;
inline constexpr std::uint32_t kShowMinimized = 2;
inline constexpr std::uint32_t kShowMaximized = 3;

struct WindowPlacement {
  std::uint32_t flags = 0;
  std::uint32_t showCommand = kShowNormal;
  std::int32_t minimizedX = -1, minimizedY = -1;
  std::int32_t maximizedX = -1, maximizedY = -1;
  // The normal (restored) rectangle; right and bottom lie just past the window.
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;

  bool operator==(const WindowPlacement&) const = default;
};

// The record, when it is usable: exactly 44 bytes, its length field 44, and its normal rectangle
// not empty. Anything else is ignored and the window opens centred at its created size.
std::optional<WindowPlacement> parseWindowPlacement(const QByteArray& record);
QByteArray encodeWindowPlacement(const WindowPlacement& placement);

// The record for a window whose normal (not maximised) geometry is NORMAL_GEOMETRY.
WindowPlacement placementOf(const QRect& normalGeometry, bool isMaximized, bool isMinimized);

// Where a saved placement opens: always as a normal window (a saved minimised or maximised state
// is not restored), each side widened to at least MINIMUM.
QRect restoredGeometry(const WindowPlacement& placement, const QSize& minimum);

// The index of the work area nearest to RECT (the one it overlaps most, else the closest); -1 for
// none.
int nearestWorkArea(const QRect& rect, const QList<QRect>& workAreas);

// A rectangle that lies on no screen is moved into the nearest work area, as Windows does when it
// applies a placement, so that a window saved on a monitor that is gone stays reachable.
QRect keptOnScreen(const QRect& rect, const QList<QRect>& screens, const QList<QRect>& workAreas);

}  // namespace halvex::host
