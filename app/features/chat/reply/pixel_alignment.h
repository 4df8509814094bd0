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
// For a widget, whose geometry is in whole logical pixels: the largest whole logical length up to
// LENGTH that also covers a whole number of device pixels, looked for within a few pixels below
// deviceAlignedSize's; LENGTH itself when no such length is that close (a ratio such as 1.1).
int deviceAlignedLength(int length, double devicePixelRatio);

}  // namespace halvex
