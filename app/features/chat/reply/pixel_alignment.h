#pragma once

// Placing the reply web view on whole device pixels, so that its text is not resampled (and
// blurred) when the window's scale is fractional.

#include <QPointF>
#include <QSizeF>

namespace halvex {

// The largest size inside BOX that is a whole number of device pixels in each axis.
QSizeF deviceAlignedSize(QSizeF box, double devicePixelRatio);
// How far a box at GLOBAL (logical pixels) must move to start on a whole device pixel (rounded to
// the nearest one, halves away from zero).
QPointF devicePixelShift(QPointF global, double devicePixelRatio);

}  // namespace halvex
