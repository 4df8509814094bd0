#pragma once

// The desktop edge's ring: its width, its shape and the two highlights running round it. Pure
// maths, so that the drawing can be checked on tables of sizes without a window.

#include <QColor>
#include <QRect>
#include <QRegion>
#include <vector>

namespace halvex::host {

inline constexpr int kEdgeOpacity = 220;     // of 255, over the whole ring
inline constexpr int kEdgeTickMs = 40;       // 25 frames a second
inline constexpr int kEdgeCycleMs = 6000;    // once round the ring
inline constexpr int kEdgePieceLength = 8;   // pixels along a side

// Ring width in pixels at DPI: 4 DIP, never less than 2 pixels.
int edgeThickness(int dpi);
// The ring's shape: OUTER minus OUTER inset by THICKNESS on every side.
QRegion edgeRingRegion(const QRect& outer, int thickness);
// The animation phase, 0 to 1, at MS milliseconds of the system's clock; 0 for a still ring.
double edgePhase(long long milliseconds, bool animates);
// Brightness, 0 to 1, at position P of a ring of length PERIMETER at PHASE.
double edgeIntensity(double phase, double position, double perimeter);
// From a clear blue at 0 to an ice white at 1.
QColor edgeColour(double intensity);

struct EdgePiece {
  QRect rect;
  QColor colour;
};
// The ring of a WIDTH x HEIGHT window in pieces of 8 pixels, walked clockwise from the top left.
std::vector<EdgePiece> edgePieces(int width, int height, int thickness, double phase);

}  // namespace halvex::host
