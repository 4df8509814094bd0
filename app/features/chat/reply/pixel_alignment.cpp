/*
 * Snaps sizes, offsets and lengths to whole device pixels. A ratio that is zero, negative, NaN or
 * infinite leaves the input unchanged, or gives a zero shift.
 */
#include "app/features/chat/reply/pixel_alignment.h"

#include <cmath>

namespace halvex {

QSizeF deviceAlignedSize(QSizeF box, double ratio) {
  if (!(ratio > 0) || !std::isfinite(ratio)) return box;
  // At ratio 1.5, a width of 100.3 becomes 150.45 device pixels, floors to 150 and gives back 100.
  return {std::floor(box.width() * ratio) / ratio, std::floor(box.height() * ratio) / ratio};
}

QPointF devicePixelShift(QPointF global, double ratio) {
  if (!(ratio > 0) || !std::isfinite(ratio)) return {};
  // At ratio 1.5, x 10.3 is 15.45 device pixels, which round to 15, giving a shift of -0.3.
  const auto shift = [ratio](double value) { return (std::round(value * ratio) - value * ratio) / ratio; };
  return {shift(global.x()), shift(global.y())};
}

int deviceAlignedLength(int length, double ratio) {
  if (!(ratio > 0) || !std::isfinite(ratio) || length <= 0) return length;
  // Common scales (1.25, 1.5, 1.75) land on a whole device pixel every 4 logical pixels at most.
  constexpr int kLookBelow = 4;
  const int start = static_cast<int>(std::floor(deviceAlignedSize(QSizeF(length, 0), ratio).width()));
  // At ratio 1.25, length 101 starts at 100, since 126.25 floors to 126 and 126/1.25 is 100.8. 100
  // × 1.25 = 125 is whole, so 100 is returned.
  for (int candidate = start; candidate > 0 && candidate >= start - kLookBelow; --candidate) {
    const double device = candidate * ratio;
    if (std::abs(device - std::round(device)) < 1e-6) return candidate;
  }
  return length;
}

}  // namespace halvex
