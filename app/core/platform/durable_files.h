#pragma once

// File operations that survive a crash or a power cut and never rewrite what another writer
// put in place: data flushed to the disk before it gets its final name, renames that refuse to
// replace, and the folder synced so that the new name itself is on the disk.
// All of them block; call them from background work. Failures throw std::system_error.

#include <QByteArray>
#include <QString>
#include <optional>

namespace halvex::files {

// True when something (a file, a folder, even a dangling link) has this name.
bool entryExists(const QString& path);

// Creates PATH (which must not exist), writes BYTES, flushes them to the disk and closes it.
void writeNewFileDurably(const QString& path, const QByteArray& bytes);

// Flushes the content of an existing file to the disk.
void syncFile(const QString& path);

// Flushes a folder's entries (names created, renamed or deleted in it) to the disk.
void syncFolder(const QString& path);

// Gives FROM the name TO unless TO exists; answers false, leaving both untouched, when it does.
// Never replaces TO, even when another writer creates it at the same moment.
bool renameWithoutReplacing(const QString& from, const QString& to);

// Gives FROM the name TO in one step, replacing an older TO.
void renameReplacing(const QString& from, const QString& to);

// Replaces TO with a copy of FROM: the copy is written beside TO under a temporary name and
// renamed over it, so a copy that fails part-way leaves an older TO as it was.
void copyReplacing(const QString& from, const QString& to);

// The whole content of a file, or nothing when no file has that name.
std::optional<QByteArray> readFileIfPresent(const QString& path);

// At most COUNT leading bytes of a file.
QByteArray readFileStart(const QString& path, qsizetype count);

// A new folder named PREFIX followed by a unique suffix inside FOLDER, private to the user.
QString makeUniqueFolder(const QString& folder, const QString& prefix);

// Deletes PATH with everything below it; links are removed, never followed. Errors are ignored:
// callers use it for clean-up after the work has already succeeded or failed.
void removeTree(const QString& path);

}  // namespace halvex::files
