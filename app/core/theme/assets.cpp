#include "app/core/theme/assets.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QImageReader>
#include <QThreadPool>

namespace halvex::assets {

QString path(const QString& relative) { return QStringLiteral(":/") + relative; }

bool exists(const QString& relative) { return QFile::exists(path(relative)); }

QImage image(const QString& relative) {
  // Only the few theme pictures pass here; each stays decoded once shown.
  static QHash<QString, QImage> decoded;
  if (auto it = decoded.constFind(relative); it != decoded.constEnd()) return *it;
  QImage result(path(relative));
  decoded.insert(relative, result);
  return result;
}

namespace {

struct Thumbnails {
  QHash<QString, QImage> decoded;
  QHash<QString, QList<QPointer<QWidget>>> waiting;  // by picture, while it is being decoded
};

Thumbnails& thumbnails() {
  static Thumbnails store;
  return store;
}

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

std::optional<QImage> thumbnail(const QString& relative, QPointer<QWidget> waiting) {
  Thumbnails& store = thumbnails();
  if (auto it = store.decoded.constFind(relative); it != store.decoded.constEnd()) return *it;
  const bool started = store.waiting.contains(relative);
  store.waiting[relative].append(waiting);
  if (started) return std::nullopt;
  QThreadPool::globalInstance()->start([relative, file = path(relative)] {
    const QImage decoded = decodeThumbnail(file);
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    QMetaObject::invokeMethod(
        app,
        [relative, decoded] {
          Thumbnails& store = thumbnails();
          store.decoded.insert(relative, decoded);
          for (const QPointer<QWidget>& widget : store.waiting.take(relative)) {
            if (widget) widget->update();
          }
        },
        Qt::QueuedConnection);
  });
  return std::nullopt;
}

}  // namespace halvex::assets
