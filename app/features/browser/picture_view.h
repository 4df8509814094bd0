#pragma once

// A picture tab: the picture fitted into the area and centred, zoomed from 0.8 to 8 times with
// the wheel and panned by dragging.

#include <QImage>
#include <QPointF>
#include <QWidget>
#include <optional>

namespace halvex::browser {

class PictureView : public QWidget {
  Q_OBJECT

 public:
  PictureView(const QByteArray& bytes, QWidget* parent = nullptr, QString name = QString());
  bool hasPicture() const { return !image_.isNull(); }
  double zoom() const { return zoom_; }
  void setZoom(double zoom);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QImage image_;
  QString name_;
  double zoom_ = 1;
  QPointF offset_;
  std::optional<QPointF> dragFrom_;
};

}  // namespace halvex::browser
