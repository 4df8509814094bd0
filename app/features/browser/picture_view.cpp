/*
 * Decodes the given bytes into an image once, applying the orientation stored in the file.
 * Painting scales the image to fit the widget with its aspect ratio kept, multiplies it by the
 * zoom, and shifts it from the centre by the pan offset. The wheel multiplies the zoom and a
 * left-button drag moves the offset. Bytes that do not decode leave only the background.
 */
#include "app/features/browser/picture_view.h"

#include <QImageReader>
#include <QBuffer>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>

#include "app/core/theme/app_theme.h"

namespace halvex::browser {

PictureView::PictureView(const QByteArray& bytes, QWidget* parent, QString name) : QWidget(parent), name_(std::move(name)) {
  setObjectName(QStringLiteral("browserPicture"));
  setAccessibleName(name_);
  QBuffer buffer;
  buffer.setData(bytes);
  QImageReader reader(&buffer);
  reader.setAutoTransform(true);
  image_ = reader.read();
}

void PictureView::setZoom(double zoom) {
  // Clamped to 0.8 to 8. The pan offset is kept across zoom changes.
  zoom_ = std::clamp(zoom, 0.8, 8.0);
  update();
}

void PictureView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), AppTheme::of(this).colorScheme.surface());
  if (image_.isNull() || width() <= 0 || height() <= 0) return;
  // For example, a 400×200 image in a 300×300 view fits to 300×150. At zoom 2 it is drawn 600×300
  // with its top left at (−150, 0) before the offset.
  const QSizeF fitted = QSizeF(image_.size()).scaled(size(), Qt::KeepAspectRatio) * zoom_;
  const QPointF topLeft((width() - fitted.width()) / 2 + offset_.x(), (height() - fitted.height()) / 2 + offset_.y());
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(QRectF(topLeft, fitted), image_);
}

void PictureView::wheelEvent(QWheelEvent* event) {
  // One notch (120) multiplies the zoom by 1.15 and two notches down divide it by about 1.32.
  // Finer wheels give fractional steps.
  const double steps = event->angleDelta().y() / 120.0;
  setZoom(zoom_ * std::pow(1.15, steps));
  event->accept();
}

// Only the left button pans; the right one goes on to the image menu around the view.
void PictureView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  // The press point minus the current offset is stored, so the drag continues from where the
  // picture already sits.
  dragFrom_ = event->position() - offset_;
}

void PictureView::mouseMoveEvent(QMouseEvent* event) {
  if (!dragFrom_) return;
  offset_ = event->position() - *dragFrom_;
  update();
}

void PictureView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  dragFrom_.reset();
}

}  // namespace halvex::browser
