/*
 * Decodes image bytes with QImageReader after choosing a scaled size from the header's size, so
 * formats that support it decode straight at the target size. Two sizing rules share decodeScaled.
 * The Task versions run the same work on a private pool of two threads, and every form gives a
 * null image on failure.
 */
#include "app/features/attachments/picture_decoding.h"

#include <QBuffer>
#include <QImageReader>
#include <QThreadPool>

#include "app/core/platform/background_work.h"

namespace halvex::media {

namespace {

// Decodes with READER's scaled size chosen by TARGET from the picture's own size.
template <typename Target>
QImage decodeScaled(const QByteArray& bytes, Target target) {
  QByteArray held = bytes;
  QBuffer buffer(&held);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setAutoTransform(true);
  const QSize size = reader.size();
  // When the header gives no size, the picture is decoded at full size.
  if (size.isValid() && !size.isEmpty()) {
    const QSize scaled = target(size);
    // No scaled size is set when the target equals the picture's own size.
    if (scaled.isValid() && !scaled.isEmpty() && scaled != size) reader.setScaledSize(scaled);
  }
  QImage image = reader.read();
  if (image.isNull() || image.width() <= 0 || image.height() <= 0) return QImage();
  return image;
}

QThreadPool* decodingWorkers() {
  // The pool is created on first use and kept for the life of the process; at most two decodes run
  // at once.
  static QThreadPool* pool = [] {
    auto* workers = new QThreadPool;
    workers->setMaxThreadCount(2);
    return workers;
  }();
  return pool;
}

}  // namespace

QImage decodePictureNow(const QByteArray& bytes, int width) {
  return decodeScaled(bytes, [width](QSize size) {
    // Example: 1000 x 500 at width 200 gives 200 x 100; the height is at least 1.
    const int height = qMax(1, qRound(double(size.height()) * width / size.width()));
    return QSize(width, height);
  });
}

QImage decodePictureWithinNow(const QByteArray& bytes, QSize bound) {
  return decodeScaled(bytes, [bound](QSize size) {
    // A picture within the bound keeps its size, so it is never enlarged. Example: 8000 x 2000 in
    // 4096 x 4096 gives 4096 x 1024.
    if (size.width() <= bound.width() && size.height() <= bound.height()) return size;
    return size.scaled(bound, Qt::KeepAspectRatio);
  });
}

QCoro::Task<QImage> decodePicture(QByteArray bytes, int width) {
  return inBackground(decodingWorkers(), [bytes = std::move(bytes), width] { return decodePictureNow(bytes, width); });
}

QCoro::Task<QImage> decodePictureWithin(QByteArray bytes, QSize bound) {
  return inBackground(decodingWorkers(),
                      [bytes = std::move(bytes), bound] { return decodePictureWithinNow(bytes, bound); });
}

}  // namespace halvex::media
