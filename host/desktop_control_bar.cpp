#include "host/desktop_control_bar.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include <cmath>
#include <utility>

#include "host/control_bar_picture.h"
#include "host/window_icon.h"

namespace halvex::host {

namespace {

// The pill as the window's shape, one run of pixels a row: it shows without a compositor too.
QRegion pillShape(int width, int height) {
  QRegion shape;
  for (int row = 0; row < height; ++row) {
    int first = 0;
    while (first < width && pillAlpha(row, first, width, height) < 128) ++first;
    if (first < width) shape += QRect(first, row, width - 2 * first, 1);
  }
  return shape;
}

}  // namespace

DesktopControlBar::DesktopControlBar()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus | Qt::X11BypassWindowManagerHint) {
  setWindowTitle(QStringLiteral("Halvex"));
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_X11DoNotAcceptFocus);
  // Shaped by the mask rather than by per-pixel alpha, which needs a compositor to show.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::NoFocus);
  setFixedSize(kControlBarWidth, kControlBarHeight);
  setWindowOpacity(kControlBarOpacity / 255.0);
  setMask(pillShape(kControlBarWidth, kControlBarHeight));
}

bool DesktopControlBar::present(const QString& label, bool paused) {
  const qreal ratio = devicePixelRatioF();
  const int dpi = static_cast<int>(std::lround(96 * ratio));
  const QString status = controlBarStatusText(label, paused);
  QImage picture = renderControlBarPicture(dpi, paused, status, applicationMark());
  if (picture.isNull()) return false;
  picture.setDevicePixelRatio(ratio);
  picture_ = std::move(picture);
  statusText_ = status;
  paused_ = paused;
  setProperty("Paused", paused);
  update();
  return true;
}

int DesktopControlBar::buttonAt(const QPoint& point) {
  if (kControlBarPauseButton.contains(point)) return kControlBarPauseButtonId;
  if (kControlBarStopButton.contains(point)) return kControlBarStopButtonId;
  return 0;
}

QString DesktopControlBar::buttonTextAt(const QPoint& point) const {
  switch (buttonAt(point)) {
    case kControlBarPauseButtonId: return controlBarPauseButtonText(paused_);
    case kControlBarStopButtonId: return QStringLiteral("停止");
    default: return {};
  }
}

bool DesktopControlBar::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const QString text = buttonTextAt(help->pos());
    if (text.isEmpty()) {
      QToolTip::hideText();
    } else {
      QToolTip::showText(help->globalPos(), text, this);
    }
    return true;
  }
  return QWidget::event(event);
}

void DesktopControlBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The soft rim blends into what the mask keeps of the bar; the desktop shows through the bar
  // itself only where a compositor applies the window's opacity.
  painter.fillRect(rect(), QColor::fromRgba(0xFFF5F7F6));
  painter.drawImage(QPoint(0, 0), picture_);
}

// A button acts as a push button does: on a click, the press and the release both on it, so a
// press slid off the button before release is taken back.
void DesktopControlBar::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) pressedButton_ = buttonAt(event->position().toPoint());
  event->accept();
}

void DesktopControlBar::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    const int pressed = std::exchange(pressedButton_, 0);
    if (pressed != 0 && buttonAt(event->position().toPoint()) == pressed) emit buttonClicked(pressed);
  }
  event->accept();
}

}  // namespace halvex::host
