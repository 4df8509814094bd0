/*
 * Maps bundle names to resource paths and decodes pictures: full images on the calling thread with
 * a per-process cache, thumbnails on the global thread pool through BackgroundPictures, whose
 * results reach the application's thread by a queued call.
 */
#include "app/core/theme/assets.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QImageReader>
#include <QThreadPool>

namespace halvex::assets {

// For example "assets/icons/x.svg" is read from ":/assets/icons/x.svg".
QString path(const QString& relative) { return QStringLiteral(":/") + relative; }

bool exists(const QString& relative) { return QFile::exists(path(relative)); }

QImage image(const QString& relative) {
  // Only the few theme pictures pass here; each stays decoded once shown.
  static QHash<QString, QImage> decoded;
  if (auto it = decoded.constFind(relative); it != decoded.constEnd()) return *it;
  QImage result(path(relative));
  // A failed load is cached as a null image too, so a missing file is looked up once.
  decoded.insert(relative, result);
  return result;
}

namespace {

QImage decodeThumbnail(const QString& file) {
  QImageReader reader(file);
  const QSize full = reader.size();
  // Reduced while decoding: the JPEG decoder then skips most of the work.
  if (full.isValid() && (full.width() > kThumbnailBound.width() || full.height() > kThumbnailBound.height())) {
    reader.setScaledSize(full.scaled(kThumbnailBound, Qt::KeepAspectRatio));
  }
  const QImage read = reader.read();
  return read.isNull() ? read : read.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

}  // namespace

// The first request for a key starts one job; later requests before it ends only join waiting_, so
// each key is made once. The worker hands its picture to the application object's thread by a
// queued call, which stores it and repaints the waiters.
std::optional<QImage> BackgroundPictures::get(const QString& key, std::function<QImage()> make,
                                              QPointer<QWidget> waiting) {
  if (auto it = made_.constFind(key); it != made_.constEnd()) return *it;
  const bool started = waiting_.contains(key);
  // A null QPointer is appended too; the delivery loop skips it.
  waiting_[key].append(waiting);
  if (started) return std::nullopt;
  QThreadPool::globalInstance()->start([this, key, make = std::move(make)] {
    const QImage picture = make();
    QCoreApplication* app = QCoreApplication::instance();
    // Without an application there is no thread to deliver to: the picture is dropped and the
    // waiters stay queued.
    if (!app) return;
    QMetaObject::invokeMethod(
        app,
        [this, key, picture] {
          // With limit 2, the third picture clears both earlier ones before it is inserted,
          // leaving one.
          if (limit_ > 0 && made_.size() >= limit_) made_.clear();
          made_.insert(key, picture);
          for (const QPointer<QWidget>& widget : waiting_.take(key)) {
            if (widget) widget->update();
          }
        },
        Qt::QueuedConnection);
  });
  return std::nullopt;
}

std::optional<QImage> thumbnail(const QString& relative, QPointer<QWidget> waiting) {
  // One store, without a limit, for every thumbnail; the path resolved and captured by value is
  // all the worker reads.
  static BackgroundPictures thumbnails;
  return thumbnails.get(relative, [file = path(relative)] { return decodeThumbnail(file); }, std::move(waiting));
}

}  // namespace halvex::assets
