#include "app/features/chat/reply/pixel_alignment.h"

#include <cmath>

namespace halvex {

QSizeF deviceAlignedSize(QSizeF box, double ratio) {
  if (!(ratio > 0) || !std::isfinite(ratio)) return box;
  return {std::floor(box.width() * ratio) / ratio, std::floor(box.height() * ratio) / ratio};
}

QPointF devicePixelShift(QPointF global, double ratio) {
  if (!(ratio > 0) || !std::isfinite(ratio)) return {};
  const auto shift = [ratio](double value) { return (std::round(value * ratio) - value * ratio) / ratio; };
  return {shift(global.x()), shift(global.y())};
}

}  // namespace halvex
