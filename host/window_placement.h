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

#include "host/placement_record.h"

namespace halvex::host {

// The record's checks and layout are those of parsePlacementRecord and encodePlacementRecord.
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
