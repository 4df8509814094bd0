#pragma once

// The large preview of a picture: a modal dialog over the whole window, the picture fitted inside
// margins of 24 (12 in a window under 600 wide), zoomed with the wheel between 0.8 and 2.5 times
// and panned by dragging, with the image menu on a right click and, when asked, the close button
// "关闭预览" on its top-right corner. Esc and a click beside the picture close it too.

#include <QByteArray>
#include <QImage>
#include <QPointF>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

class QDialog;

namespace halvex {

// The largest picture a large preview decodes: enough for the whole window at the largest zoom.
inline constexpr QSize kLargePictureBound(4096, 4096);

// The visible dialog named NAME over CONTEXT's window, or null.
QDialog* shownDialogNamed(const QWidget* context, const char* name);

// The picture fitted into the widget, scaled by the zoom and moved by the pan.
class ImagePanView : public QWidget {
  Q_OBJECT

 public:
  static constexpr double kMinimumZoom = 0.8;
  static constexpr double kMaximumZoom = 2.5;

  explicit ImagePanView(QImage image, QString name, QWidget* parent = nullptr);

  double zoom() const { return zoom_; }
  // Zooms by FACTOR around AT (widget coordinates), within the limits.
  void zoomBy(double factor, QPointF at);
  // Where the picture is drawn now.
  QRectF pictureRect() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QRectF fittedRect() const;

  QImage image_;
  double zoom_ = 1.0;
  QPointF pan_;
  std::optional<QPointF> dragFrom_;
};

// Opens the preview of BYTES over CONTEXT's window and completes when it is closed. Bytes that
// are no picture show "无法显示这张图片".
QCoro::Task<> showImagePreview(QWidget* context, QByteArray bytes, QString name, bool showClose = true);

// The preview shown now over CONTEXT's window, or null (for tests).
QDialog* shownImagePreview(const QWidget* context);

}  // namespace halvex
