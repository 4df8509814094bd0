#include "host/desktop_control_bar.h"

#include <QBitmap>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include <cmath>

#include "host/control_bar_picture.h"
#include "host/window_icon.h"

namespace halvex::host {

namespace {

// The pill as a window shape too, so that it looks right without a compositor as well.
QBitmap pillShape(int width, int height) {
  QImage shape(width, height, QImage::Format_Mono);
  shape.fill(0);
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column) {
      if (pillAlpha(row, column, width, height) >= 128) shape.setPixel(column, row, 1);
    }
  }
  return QBitmap::fromImage(shape);
}

}  // namespace

DesktopControlBar::DesktopControlBar()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus | Qt::X11BypassWindowManagerHint) {
  setWindowTitle(QStringLiteral("Halvex"));
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_X11DoNotAcceptFocus);
  setAttribute(Qt::WA_TranslucentBackground);
  setFocusPolicy(Qt::NoFocus);
  setFixedSize(kControlBarWidth, kControlBarHeight);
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
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.fillRect(rect(), Qt::transparent);
  painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
  painter.setOpacity(kControlBarOpacity / 255.0);
  painter.drawImage(QPoint(0, 0), picture_);
}

void DesktopControlBar::mousePressEvent(QMouseEvent* event) {
  const int button = event->button() == Qt::LeftButton ? buttonAt(event->position().toPoint()) : 0;
  if (button != 0) emit buttonPressed(button);
  event->accept();
}

}  // namespace halvex::host
