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

std::optional<QImage> imageToCopy(const channel::EncodableValue& argument) {
  const auto* list = argument.as<channel::EncodableList>();
  if (!list || list->size() != 3) return std::nullopt;
  const auto* width = (*list)[0].as<std::int32_t>();
  const auto* height = (*list)[1].as<std::int32_t>();
  const auto* pixels = (*list)[2].as<std::vector<std::uint8_t>>();
  if (!width || !height || !pixels || *width <= 0 || *height <= 0) return std::nullopt;
  // In 64 bits: the product of two large sides must not wrap to the byte count.
  if (static_cast<std::uint64_t>(*width) * static_cast<std::uint64_t>(*height) * 4u != pixels->size()) {
    return std::nullopt;
  }
  const QImage view(pixels->data(), *width, *height, *width * 4, QImage::Format_RGBA8888);
  QImage image = view.copy();
  if (image.isNull()) return std::nullopt;
  return image;
}

}  // namespace halvex::host
