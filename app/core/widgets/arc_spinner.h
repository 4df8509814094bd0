#pragma once

// The turning three-quarter arc a view shows while it loads. It turns only while it is shown, so
// a hidden spinner costs no timer wake-ups.

#include <QPainter>
#include <QTimer>
#include <QWidget>
#include <functional>

namespace halvex {

class ArcSpinner : public QWidget {
 public:
  // DIAMETER square; the arc's pen is PEN_WIDTH wide, INSET from the edge, drawn in COLOR (asked
  // at each paint, so it follows the theme); STEP degrees every INTERVAL milliseconds.
  ArcSpinner(int diameter, double penWidth, double inset, std::function<QColor()> color, int step, int interval,
             QWidget* parent)
      : QWidget(parent), penWidth_(penWidth), inset_(inset), color_(std::move(color)), step_(step) {
    setFixedSize(diameter, diameter);
    timer_.setInterval(interval);
    connect(&timer_, &QTimer::timeout, this, [this] {
      angle_ = (angle_ + step_) % 360;
      update();
    });
  }

 protected:
  void showEvent(QShowEvent*) override { timer_.start(); }
  void hideEvent(QHideEvent*) override { timer_.stop(); }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(color_(), penWidth_);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    painter.drawArc(QRectF(rect()).adjusted(inset_, inset_, -inset_, -inset_), -angle_ * 16, 270 * 16);
  }

 private:
  double penWidth_;
  double inset_;
  std::function<QColor()> color_;
  int step_;
  QTimer timer_;
  int angle_ = 0;
};

}  // namespace halvex
