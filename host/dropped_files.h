#pragma once

// What a drop becomes: local file paths for the application. Real files stay where they are;
// contents without a path of their own and pictures are saved under the private drop folder with
// a fresh name; a drag of text alone is text. Nothing is ever written outside the drop folder.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

class QMimeData;

namespace halvex::host {

// The dropped text's limit in UTF-16 units: a text this long or longer arrives empty, overflowed.
inline constexpr qsizetype kDropTextLimit = 65'536;
inline constexpr const char* kDropDiagnosticsFile = "last-drop-formats.txt";

// The extension of a source file name, dot included: from the last dot of its last component
// (either slash separates), cut at a colon or a NUL; none for names like ".profile", "." or "..".
QString dropSourceExtension(const QString& sourceName);

// Writes BYTES as a new file "{GUID}" + the source's extension in FOLDER, never replacing
// anything or following a link. The path, or none when it could not be written.
std::optional<QString> saveDroppedBytes(const QString& folder, const QString& sourceName, const QByteArray& bytes);

// Whether the drag offers something that becomes a path (files, contents, a picture).
bool offersDroppablePaths(const QMimeData* mime);
// Whether it offers text and nothing that becomes a path.
bool offersTextOnly(const QMimeData* mime);

// The paths of a drop, in the order of the kinds tried: local files; contents with a suggested
// name; a picture. FOLDER is where saved contents go (empty: none can be saved).
QStringList droppedPaths(const QMimeData* mime, const QString& folder);

struct DroppedText {
  QString text;
  bool overflow = false;
};
DroppedText droppedText(const QMimeData* mime);

// Rewrites the diagnostics file in FOLDER with what the drag offered; failures are silent.
void writeDropDiagnostics(const QMimeData* mime, const QString& folder);

}  // namespace halvex::host
