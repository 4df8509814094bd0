#pragma once

// What the file-changes card of a reply shows, without widgets: the changed files of a message
// record, the service address of their changes and diffs, the undo button's label and state, and
// the coloured lines of a diff preview.

#include <QString>
#include <optional>
#include <utility>
#include <vector>

#include "app/core/api/json.h"

namespace halvex {

struct FileChangeEntry {
  QString path;
  qint64 added = 0;
  qint64 deleted = 0;
  bool operator==(const FileChangeEntry&) const = default;
};

// The entries of a record's `file_changes`: maps only; a member of the wrong type reads as empty.
std::vector<FileChangeEntry> fileChangeEntries(const Json& fileChanges);

// The address of the changes of the desktop action carried by message MESSAGE_ID.
QString fileChangesAddress(const QString& conversationId, const QString& messageId);
// ADDRESS with `patches` = "true" and, for one file, `path`, form-encoded in that order.
QString fileChangesQuery(const QString& address, const std::optional<QString>& path);

// The undo button's label for STATUS, and whether it can be pressed.
QString undoButtonLabel(const QString& status);
bool canRequestUndo(bool completed, bool busy, const QString& status);

// PATH split after its last "/" or "\": the folder part with its separator, and the file name.
std::pair<QString, QString> splitChangedPath(const QString& path);
// Percent-encoding of every character outside the unreserved set, as a URI component.
QString encodeUriComponent(const QString& text);

enum class DiffLineKind { Plain, Gain, Loss };

struct DiffLine {
  QString text;  // with its line break, except for the very last line
  DiffLineKind kind = DiffLineKind::Plain;
  bool operator==(const DiffLine&) const = default;
};

// The preview's lines for an answer {files: [{path, patch}]}: each file's path, then its patch
// line by line; a patch's empty last line is left out, and every path starts on a line of its own.
std::vector<DiffLine> diffPreviewLines(const Json& result);
// The lines of one entry {path, patch} of that answer added to LINES, the lines of the entries
// before it.
void appendDiffPreviewLines(const Json& file, std::vector<DiffLine>& lines);

}  // namespace halvex
