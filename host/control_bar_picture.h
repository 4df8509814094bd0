#pragma once

// The desktop control bar's picture: a light pill naming what is operated, with the state dot,
// the take-over (or continue) button and the stop button. Pure drawing, so that sizes and the
// soft pill edge can be checked without a window.

#include <QIcon>
#include <QImage>
#include <QRect>
#include <QString>

namespace halvex::host {

// In device-independent pixels.
inline constexpr int kControlBarWidth = 254;
inline constexpr int kControlBarHeight = 40;
inline constexpr QRect kControlBarStatusRect{50, 0, 124, 40};
inline constexpr QRect kControlBarPauseButton{187, 5, 30, 30};
inline constexpr QRect kControlBarStopButton{219, 5, 30, 30};
// The bar's whole-window opacity, of 255.
inline constexpr int kControlBarOpacity = 233;

// VALUE DIP in pixels at DPI, rounded as Windows' MulDiv does (half away from zero).
int scaledToDpi(int value, int dpi);

// The bar's status line: "正在操作 " or, while the user has taken over, "你正在操作 ", then LABEL.
QString controlBarStatusText(const QString& label, bool paused);
// The pause button's text and tooltip.
QString controlBarPauseButtonText(bool paused);

// Coverage of pixel (ROW, COLUMN) by a pill of WIDTH x HEIGHT pixels with a one-pixel soft
// edge, as alpha 0 to 255.
int pillAlpha(int row, int column, int width, int height);

// The bar at DPI: MulDiv(254) x MulDiv(40) pixels, premultiplied, the pill mask applied. MARK is
// the program icon at the left.
QImage renderControlBarPicture(int dpi, bool paused, const QString& statusText, const QIcon& mark);

}  // namespace halvex::host
