#include "app/features/settings/wallpaper_file.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QThreadPool>

#include "app/core/api/local_failure.h"
#include "app/core/media/media_cache.h"
#include "app/core/platform/background_work.h"

namespace halvex {

namespace {

// Decodes the first frame at a width of at most 128, without enlarging it; the reader and the
// frame go at once. A picture whose full frame exceeds the reader's allocation limit fails here
// too, which is what keeps an enormous picture from reaching the backdrop.
bool decodesAsPicture(const QByteArray& bytes) {
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  const QSize size = reader.size();
  if (!size.isValid() || size.isEmpty()) return false;
  if (size.width() > 128) reader.setScaledSize(QSize(128, qMax(1, size.height() * 128 / size.width())));
  return !reader.read().isNull();
}

}  // namespace

QCoro::Task<QByteArray> readCheckedWallpaper(QString path) {
  const QFileInfo info(path);
  if (info.size() > kWallpaperMaxBytes) throw LocalFailure(QStringLiteral("请选择 16 MB 以内的图片"));
  // The work is named: GCC 12 destroys a lambda built inside the awaited expression twice.
  auto read = [path] {
    QFile file(path);
    // Read no further than the limit: the file may have grown since it was measured.
    if (!file.open(QIODevice::ReadOnly)) throw LocalFailure(QStringLiteral("无法读取这张图片，请重新选择"));
    return file.read(kWallpaperMaxBytes + 1);
  };
  QByteArray bytes = co_await inBackground(QThreadPool::globalInstance(), std::move(read));
  if (bytes.size() > kWallpaperMaxBytes) throw LocalFailure(QStringLiteral("请选择 16 MB 以内的图片"));
  const auto kind = media::imageExtension(bytes);
  if (!kind || !(*kind == QStringLiteral("png") || *kind == QStringLiteral("jpg") || *kind == QStringLiteral("webp"))) {
    throw LocalFailure(QStringLiteral("请选择 JPG、PNG 或 WebP 图片"));
  }
  auto decode = [bytes] { return decodesAsPicture(bytes); };
  const bool decodes = co_await inBackground(QThreadPool::globalInstance(), std::move(decode));
  if (!decodes) throw LocalFailure(QStringLiteral("无法读取这张图片，请重新选择"));
  co_return bytes;
}

}  // namespace halvex
