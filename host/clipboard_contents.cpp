#include "host/clipboard_contents.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QMimeData>
#include <QUrl>

namespace halvex::host {

std::optional<std::vector<QString>> clipboardFilePaths(const QMimeData* data) {
  if (!data || !data->hasUrls()) return std::nullopt;
  std::vector<QString> paths;
  for (const QUrl& url : data->urls()) {
    // Only files on this computer: the application reads the path from disk.
    if (!url.isLocalFile()) continue;
    const QString path = QDir::toNativeSeparators(url.toLocalFile());
    if (!path.isEmpty()) paths.push_back(path);
  }
  if (paths.empty()) return std::nullopt;
  return paths;
}

std::optional<QByteArray> clipboardPng(const QMimeData* data) {
  if (!data) return std::nullopt;
  const QByteArray png = data->data(QStringLiteral("image/png"));
  if (!png.isEmpty()) return png;
  if (!data->hasImage()) return std::nullopt;
  const QImage image = qvariant_cast<QImage>(data->imageData());
  if (image.isNull()) return std::nullopt;
  QByteArray encoded;
  QBuffer buffer(&encoded);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, "PNG") || encoded.isEmpty()) return std::nullopt;
  return encoded;
}

}  // namespace halvex::host
