/*
 * Turns a message record's `file_changes` into entries for the file list and builds the service
 * address and diff query for a reply's changes. It also gives the undo button's label and whether
 * it can be pressed. Paths are split into folder and file name, and diff patches are turned into
 * coloured preview lines. appendDiffPreviewLines is the per-file step that diffPreviewLines loops
 * over, so a caller can also feed files one batch at a time.
 */
#include "app/features/chat/view/file_changes_model.h"

#include <QUrl>

#include "app/core/api/json_members.h"

namespace halvex {

// A non-array gives no entries, non-map members are skipped, and a missing or non-integer count
// reads as 0.
std::vector<FileChangeEntry> fileChangeEntries(const Json& fileChanges) {
  std::vector<FileChangeEntry> entries;
  if (!fileChanges.is_array()) return entries;
  entries.reserve(fileChanges.size());
  for (const Json& change : fileChanges) {
    if (!change.is_object()) continue;
    entries.push_back({jsonTextOrEmpty(change, "path"), jsonInteger(change, "added").value_or(0),
                       jsonInteger(change, "deleted").value_or(0)});
  }
  return entries;
}

QString fileChangesAddress(const QString& conversationId, const QString& messageId) {
  // For conversation "c1" and message "m2": "/api/v1/conversations/c1/desktop-actions/m2/changes".
  return QStringLiteral("/api/v1/conversations/") + conversationId + QStringLiteral("/desktop-actions/") + messageId +
         QStringLiteral("/changes");
}

namespace {

// application/x-www-form-urlencoded: blanks become "+", everything outside the unreserved set
// is percent-encoded.
QString formEncoded(const QString& text) {
  // The blank is excluded so it can become "+" afterwards, while a literal "+" is percent-encoded
  // and stays distinct. "a b+c" becomes "a+b%2Bc".
  QByteArray encoded = QUrl::toPercentEncoding(text, QByteArrayLiteral(" "));
  encoded.replace(' ', '+');
  return QString::fromLatin1(encoded);
}

}  // namespace

QString fileChangesQuery(const QString& address, const std::optional<QString>& path) {
  QString query = address + QStringLiteral("?patches=true");
  // With address "/x" and path "a b": "/x?patches=true&path=a+b". Without a path, the query asks
  // for every file.
  if (path) query += QStringLiteral("&path=") + formEncoded(*path);
  return query;
}

QString undoButtonLabel(const QString& status) {
  if (status == QLatin1String("done")) return QStringLiteral("已撤销");
  if (status == QLatin1String("queued")) return QStringLiteral("等待电脑");
  if (status == QLatin1String("conflict")) return QStringLiteral("重试撤销");
  // Any other status, the empty one included, gets the plain undo label.
  return QStringLiteral("撤销");
}

bool canRequestUndo(bool completed, bool busy, const QString& status) {
  // A conflict leaves the button pressable, so the undo can be asked again.
  return completed && !busy && status != QLatin1String("done") && status != QLatin1String("queued");
}

std::pair<QString, QString> splitChangedPath(const QString& path) {
  // lastIndexOf gives -1 when a separator is absent, so cut is 0 and the whole path is the name.
  // "a/b\c.txt" cuts at 4: "a/b\" and "c.txt".
  const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\'))) + 1;
  return {path.left(cut), path.mid(cut)};
}

// Unlike formEncoded, a blank here becomes %20.
QString encodeUriComponent(const QString& text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); }

void appendDiffPreviewLines(const Json& file, std::vector<DiffLine>& lines) {
  if (!file.is_object()) return;
  // The previous file's last line has no break, so one is added before this path.
  if (!lines.empty() && !lines.back().text.endsWith(QLatin1Char('\n'))) lines.back().text += QLatin1Char('\n');
  lines.push_back({jsonTextOrEmpty(file, "path") + QLatin1Char('\n'), DiffLineKind::Plain});
  const QStringList patch = jsonTextOrEmpty(file, "patch").split(QLatin1Char('\n'));
  for (qsizetype index = 0; index < patch.size(); ++index) {
    const QString& line = patch[index];
    const bool last = index == patch.size() - 1;
    // A patch ending in a break splits into a trailing empty piece, which is dropped. "+a\n-b\n"
    // gives "+a\n" as a gain line and "-b\n" as a loss line, and an empty patch adds no lines.
    if (last && line.isEmpty()) break;
    DiffLineKind kind = DiffLineKind::Plain;
    if (line.startsWith(QLatin1Char('+'))) kind = DiffLineKind::Gain;
    if (line.startsWith(QLatin1Char('-'))) kind = DiffLineKind::Loss;
    lines.push_back({last ? line : line + QLatin1Char('\n'), kind});
  }
}

std::vector<DiffLine> diffPreviewLines(const Json& result) {
  std::vector<DiffLine> lines;
  // A non-map answer, or one without `files`, gives no lines; so does a `files` that is not an
  // array.
  const Json files = result.is_object() ? result.value("files", Json::array()) : Json::array();
  if (!files.is_array()) return lines;
  for (const Json& file : files) appendDiffPreviewLines(file, lines);
  return lines;
}

}  // namespace halvex
