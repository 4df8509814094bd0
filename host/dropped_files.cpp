/*
 * Turns the contents of a drag into local paths, saved files or plain text. droppedPaths tries, in
 * order, the local file URLs, the contents of a suggested-name drag, a PNG image as given, and any
 * other readable image re-encoded as PNG. It stops at the first source that yields a path.
 * offersDroppablePaths and offersTextOnly judge the same contents up front without saving
 * anything. saveDroppedBytes writes each saved file under a fresh UUID name in the drop folder.
 * droppedText serves text-only drops, and writeDropDiagnostics serves drops with nothing usable.
 */
#include "host/dropped_files.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QMimeData>
#include <QMimeDatabase>
#include <QUrl>
#include <QUuid>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "channel/engine.h"

namespace halvex::host {

namespace {

// KDE's and others' name for contents dragged without a file of their own.
const QString kSuggestedNameFormat = QStringLiteral("application/x-kde-suggestedfilename");
const QByteArray kPngSignature("\x89PNG\r\n\x1a\n", 8);

bool isLocalFile(const QUrl& url) {
  // A file URL whose local path is empty is skipped.
  return url.isLocalFile() && !url.toLocalFile().isEmpty();
}

QStringList localFiles(const QMimeData* mime) {
  QStringList paths;
  if (!mime->hasUrls()) return paths;
  for (const QUrl& url : mime->urls()) {
    if (isLocalFile(url)) paths << url.toLocalFile();
  }
  return paths;
}

bool isPlainFormat(const QString& format) {
  // The formats a source adds beside its contents. In a suggested-name drag, the first format
  // outside these is taken as the contents.
  return format.startsWith(QLatin1String("text/")) || format.startsWith(QLatin1String("image/")) ||
         format.startsWith(QLatin1String("application/x-qt")) || format == kSuggestedNameFormat ||
         format == QLatin1String(kRelayedDropFormat);
}

// The one format carrying the contents of a suggested-name drag.
std::optional<QString> contentsFormat(const QMimeData* mime) {
  if (!mime->hasFormat(kSuggestedNameFormat)) return std::nullopt;
  for (const QString& format : mime->formats()) {
    // The order of formats() decides which format is taken.
    if (!isPlainFormat(format)) return format;
  }
  return std::nullopt;
}

bool isPicture(const QByteArray& bytes) {
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  // Bytes count as a picture only when a reader recognises them and reports a valid size.
  return reader.canRead() && reader.size().isValid();
}

}  // namespace

// "C:\dir\report.tar.gz:extra" loses the folder part, then everything from the colon on, which
// leaves "report.tar.gz" and returns ".gz".
QString dropSourceExtension(const QString& sourceName) {
  QString name = sourceName;
  const qsizetype nul = name.indexOf(QChar(u'\0'));
  // Anything after an embedded NUL is ignored.
  if (nul >= 0) name.truncate(nul);
  const qsizetype separator = std::max(name.lastIndexOf(u'/'), name.lastIndexOf(u'\\'));
  name = name.mid(separator + 1);
  const qsizetype colon = name.indexOf(u':');
  if (colon >= 0) name.truncate(colon);
  const qsizetype dot = name.lastIndexOf(u'.');
  // No dot, a leading dot as in ".profile", and ".." all give no extension. A trailing dot returns
  // ".".
  if (dot <= 0 || name == QLatin1String("..")) return {};
  return name.mid(dot);
}

std::optional<QString> saveDroppedBytes(const QString& folder, const QString& sourceName, const QByteArray& bytes) {
  if (folder.isEmpty() || bytes.isEmpty()) return std::nullopt;
  // The name is a new braced upper-case UUID, so the source decides at most the extension.
  const QString path = folder + u'/' + QUuid::createUuid().toString(QUuid::WithBraces).toUpper() +
                       dropSourceExtension(sourceName);
  // A new file of our own only: no replacing, no link followed, nobody else may read it.
  const int file = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (file < 0) return std::nullopt;
  qsizetype written = 0;
  while (written < bytes.size()) {
    const ssize_t step = ::write(file, bytes.constData() + written, static_cast<size_t>(bytes.size() - written));
    // An interrupted write is retried. A zero or failed write ends the loop with written short.
    if (step < 0 && errno == EINTR) continue;
    if (step <= 0) break;
    written += step;
  }
  const bool closed = ::close(file) == 0;
  // A short write or a failed close removes the file, so only complete files are returned.
  if (written != bytes.size() || !closed) {
    ::unlink(QFile::encodeName(path).constData());
    return std::nullopt;
  }
  return path;
}

bool offersDroppablePaths(const QMimeData* mime) {
  if (!mime) return false;
  // True when droppedPaths has some source to try. Nothing is read into files here.
  if (!localFiles(mime).isEmpty() || contentsFormat(mime)) return true;
  for (const QString& format : mime->formats()) {
    if (format.startsWith(QLatin1String("image/"))) return true;
  }
  return mime->hasImage();
}

bool offersTextOnly(const QMimeData* mime) {
  // Text counts only when nothing droppable is offered, so a file drag that also carries text
  // stays a file drag.
  return mime && !offersDroppablePaths(mime) && mime->hasText();
}

QStringList droppedPaths(const QMimeData* mime, const QString& folder) {
  if (!mime) return {};
  QStringList paths = localFiles(mime);
  // When local files are present, no contents are saved.
  if (!paths.isEmpty()) return paths;

  if (const auto format = contentsFormat(mime)) {
    const QString name = QString::fromUtf8(mime->data(kSuggestedNameFormat));
    // When saving fails, the image attempts still follow.
    if (const auto saved = saveDroppedBytes(folder, name, mime->data(*format))) return {*saved};
  }

  // A PNG as it is, when it is one; any other picture that can be read, saved as PNG.
  const QByteArray png = mime->data(QStringLiteral("image/png"));
  // Saved byte for byte only when the data starts with the expected signature and also reads as a
  // picture.
  if (png.startsWith(kPngSignature) && isPicture(png)) {
    if (const auto saved = saveDroppedBytes(folder, QStringLiteral("dropped-image.png"), png)) return {*saved};
  }
  for (const QString& format : mime->formats()) {
    // image/png is skipped here because it was tried above. Formats that fail to decode or encode
    // are passed over.
    if (!format.startsWith(QLatin1String("image/")) || format == QLatin1String("image/png")) continue;
    const QByteArray bytes = mime->data(format);
    QImage image;
    if (!image.loadFromData(bytes)) continue;
    QByteArray encoded;
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) continue;
    if (const auto saved = saveDroppedBytes(folder, QStringLiteral("dropped-image.png"), encoded)) return {*saved};
  }
  return {};
}

DroppedText droppedText(const QMimeData* mime) {
  if (!mime || !mime->hasText()) return {};
  QString text = mime->text();
  const qsizetype nul = text.indexOf(QChar(u'\0'));
  if (nul >= 0) text.truncate(nul);
  // Text of kDropTextLimit units or more is not cut. It comes back empty with overflow set.
  if (text.size() >= kDropTextLimit) return {QString(), true};
  return {text, false};
}

void writeDropDiagnostics(const QMimeData* mime, const QString& folder) {
  // Without a folder or contents, nothing is written.
  if (!mime || folder.isEmpty()) return;
  QFile file(folder + u'/' + QLatin1String(kDropDiagnosticsFile));
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
  QByteArray lines = "EnumFormatEtc HRESULT=0\r\n";
  // After a fixed first line, each format gets one line with a running id from 1, in formats()
  // order. The file is replaced at each call.
  int id = 1;
  for (const QString& format : mime->formats()) {
    lines += "format=" + format.toUtf8() + " id=" + QByteArray::number(id++) + " tymed=0x1 lindex=-1\r\n";
  }
  file.write(lines);
}

}  // namespace halvex::host
