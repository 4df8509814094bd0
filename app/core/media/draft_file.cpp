/*
 * Turns a held file into JSON, hands out one shared empty attachment list, and picks the video
 * MIME type an attachment plays under, from its declared type or else its name's extension.
 */
#include "app/core/media/draft_file.h"

#include <QRegularExpression>

namespace halvex {

Json DraftFile::toJson() const {
  return Json{{"name", name.toStdString()}, {"bytes", bytes.toBase64().toStdString()}};
}

DraftFiles noDraftFiles() {
  // Built once, so every caller gets the same pointer and two empty lists compare identical.
  static const DraftFiles empty = std::make_shared<const std::vector<DraftFile>>();
  return empty;
}

std::optional<QString> chatVideoType(const QString& name, const std::optional<QString>& mediaType) {
  if (mediaType) {
    static const QRegularExpression videoType(QStringLiteral("^video/[a-z0-9.+-]+$"));
    // Parameters are dropped and case lowered: "Video/MP4; codecs=avc1" gives "video/mp4". A
    // declared type that does not match falls through to the extension.
    const QString type = mediaType->section(QLatin1Char(';'), 0, 0).trimmed().toLower();
    if (videoType.match(type).hasMatch()) return type;
  }
  const QString lower = name.toLower();
  // A name without a dot gives -1 + 1 = 0, so the whole name counts as the extension.
  const QString extension = lower.mid(lower.lastIndexOf(QLatin1Char('.')) + 1);
  if (extension == QLatin1String("mp4") || extension == QLatin1String("m4v")) return QStringLiteral("video/mp4");
  if (extension == QLatin1String("webm")) return QStringLiteral("video/webm");
  if (extension == QLatin1String("mov")) return QStringLiteral("video/quicktime");
  if (extension == QLatin1String("3gp")) return QStringLiteral("video/3gpp");
  return std::nullopt;
}

}  // namespace halvex
