/*
 * Turns a text into a QR image with one pixel per module, using libqrencode at error-correction
 * level M, and paints it without smoothing in the widget's largest centred square less the quiet
 * zone on each side. The image is encoded once, in the constructor, and reused on every paint.
 */
#include "app/features/account/qr_code_view.h"

#include <QPainter>
#include <qrencode.h>

namespace halvex {

QImage encodeQrCode(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  QRcode* code = QRcode_encodeData(bytes.size(), reinterpret_cast<const unsigned char*>(bytes.constData()), 0, QR_ECLEVEL_M);
  if (!code) return {};
  QImage image(code->width, code->width, QImage::Format_RGB32);
  for (int y = 0; y < code->width; ++y) {
    for (int x = 0; x < code->width; ++x) {
      // Bit 0 of each libqrencode byte marks a dark module; the other bits are ignored here.
      const bool dark = code->data[y * code->width + x] & 1;
      image.setPixel(x, y, dark ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
    }
  }
  QRcode_free(code);
  return image;
}

QrCodeView::QrCodeView(QString content, int quietZone, QWidget* parent)
    : QWidget(parent), content_(std::move(content)), modules_(encodeQrCode(content_)), quietZone_(quietZone) {}

void QrCodeView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::white);
  if (modules_.isNull()) return;
  // Example: a 200 x 150 widget with quiet zone 10 gives a 130-pixel square drawn at (35, 10).
  const int side = std::min(width(), height()) - 2 * quietZone_;
  const QRect target((width() - side) / 2, (height() - side) / 2, side, side);
  // Nearest-neighbour scaling keeps each module a sharp block.
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  painter.drawImage(target, modules_);
}

}  // namespace halvex
