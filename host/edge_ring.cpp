/*
 * Computes the ring's geometry and colouring as plain values. edgePieces walks the window border
 * clockwise in 8-pixel pieces and colours each one by passing its distance along the perimeter
 * through edgeIntensity and edgeColour. edgePhase turns a clock reading into the phase that moves
 * the highlights, and edgeRingRegion gives the ring's mask.
 */
#include "host/edge_ring.h"

#include <algorithm>
#include <cmath>

#include "host/control_bar_picture.h"

namespace halvex::host {

int edgeThickness(int dpi) {
  return std::max(2, scaledToDpi(4, dpi));
}

QRegion edgeRingRegion(const QRect& outer, int thickness) {
  const QRect local(QPoint(0, 0), outer.size());
  return QRegion(local).subtracted(QRegion(local.adjusted(thickness, thickness, -thickness, -thickness)));
}

double edgePhase(long long milliseconds, bool animates) {
  if (!animates) return 0.0;
  // The second modulo brings negative times into range: -1000 % 6000 is -1000, plus 6000 is 5000,
  // giving phase 0.8333.
  return static_cast<double>(((milliseconds % kEdgeCycleMs) + kEdgeCycleMs) % kEdgeCycleMs) / kEdgeCycleMs;
}

double edgeIntensity(double phase, double position, double perimeter) {
  // The 0.5 period gives two highlights per cycle, and the +1.5 keeps the argument positive. At
  // offset 0 the intensity is 1, at 0.07 it is 0.5, and from 0.14 on it is 0.
  return std::max(0.0, 1.0 - std::fmod(phase - position / perimeter + 1.5, 0.5) / 0.14);
}

QColor edgeColour(double intensity) {
  return QColor(86 + static_cast<int>(130 * intensity), 133 + static_cast<int>(104 * intensity),
                247 + static_cast<int>(8 * intensity));
}

std::vector<EdgePiece> edgePieces(int width, int height, int thickness, double phase) {
  std::vector<EdgePiece> pieces;
  if (width <= 0 || height <= 0) return pieces;
  const double perimeter = 2.0 * (width + height);
  const int w = width, h = height, t = thickness;
  int walked = 0;
  for (int side = 0; side < 4; ++side) {
    const int length = side % 2 == 0 ? w : h;
    for (int j = 0; j < length; j += kEdgePieceLength) {
      const int e = std::min(j + kEdgePieceLength, length);
      QRect rect;
      switch (side) {
        case 0: rect = QRect(QPoint(j, 0), QPoint(e - 1, t - 1)); break;
        case 1: rect = QRect(QPoint(w - t, j), QPoint(w - 1, e - 1)); break;
        // The bottom and left sides count j from the far end, so the position walked + j keeps
        // rising clockwise.
        case 2: rect = QRect(QPoint(w - e, h - t), QPoint(w - j - 1, h - 1)); break;
        default: rect = QRect(QPoint(0, h - e), QPoint(t - 1, h - j - 1)); break;
      }
      pieces.push_back({rect, edgeColour(edgeIntensity(phase, walked + j, perimeter))});
    }
    walked += length;
  }
  return pieces;
}

}  // namespace halvex::host
