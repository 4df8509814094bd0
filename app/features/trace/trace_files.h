#pragma once

// What the steps log and the shell log share: the rule for the ids in their names, where they
// live, and appending one whole line.

#include <QByteArray>
#include <QString>
#include <optional>

namespace halvex::trace_files {

// 1 to 80 ASCII letters, digits, '_' or '-': an id that can name a file and nothing else.
bool isLogId(const QString& id);

// FOLDER/ACCOUNT_ID/REPLY_ID + SUFFIX under the application's support folder; none for an id
// that isIsLogId refuses or when no data folder is known.
std::optional<QString> replyFile(const QString& folder, const QString& accountId, const QString& replyId,
                                 const QString& suffix);

// Appends LINE and a line feed to FILE, flushed to the disk, creating its folders (private to the
// user). When a crash cut the file's last line short, a line feed goes first, so the new line
// stays whole instead of being glued to the broken one. Throws std::system_error.
void appendLine(const QString& file, const QByteArray& line);

// Replaces FILE's content with BYTES through a temporary file. Throws std::system_error.
void replaceFile(const QString& file, const QByteArray& bytes);

// FILE's whole content; none when it does not exist. Throws std::system_error on other errors.
std::optional<QByteArray> readWhole(const QString& file);

}  // namespace halvex::trace_files
