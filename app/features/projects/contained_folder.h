#pragma once

// File operations below a project root that never follow a link. Every folder is opened relative
// to the one above it, refusing links at each step, so a link swapped in after a path was checked
// cannot redirect an operation: the operation meets the link itself and refuses. Writes go to an
// exclusively created temporary file beside the target, are flushed to the disk and then renamed
// within the same folder, so a write that is cut off leaves the old file or the new one, never
// half of either, and a rename can never land outside.
//
// The operations block (reads are small; writes wait for the disk) and are safe to call from a
// worker thread: a ContainedFolder is an open handle that copies share.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace halvex::projects {

enum class EntryKind { Missing, File, Folder, Link, Other };

struct EntryStatus {
  EntryKind kind = EntryKind::Missing;
  qint64 size = 0;
  unsigned permissions = 0;  // the mode bits of a file (07777)
};

// How the temporary file of a replacement is named: the target's name, INFIX, a secure random
// number below BOUND, ".tmp".
struct TemporaryName {
  QString infix = QStringLiteral(".halvex-");
  quint32 bound = 2147483647u;
};

class ContainedFolder {
 public:
  // Opens a folder given by its absolute, link-resolved path (a project root, the journal
  // folder). Throws FileSystemFailure.
  static ContainedFolder open(const QString& absolutePath);

  // The folder reached through SEGMENTS, one at a time, refusing links ("路径包含链接"). With
  // CREATE, missing folders are made on the way.
  ContainedFolder openFolder(const QStringList& segments, bool create = false) const;
  ContainedFolder openChild(const QString& name, bool create = false) const;

  const QString& path() const { return path_; }
  QString childPath(const QString& name) const;

  // What NAME is, without following a link.
  EntryStatus status(const QString& name) const;

  // Calls VISIT with each direct entry in the order the file system gives them, until it answers
  // false. A link is reported as a link, whatever it points to.
  void list(const std::function<bool(const QString& name, EntryKind kind)>& visit) const;

  // The bytes of the file NAME, or none when it is larger than LIMIT. A folder, a link or any
  // other kind of entry is refused.
  std::optional<QByteArray> readFile(const QString& name, qint64 limit) const;
  // The same into BUFFER (grown as needed): the byte count, or -1 when larger than LIMIT.
  qint64 readFileInto(const QString& name, std::vector<char>& buffer, qint64 limit) const;

  // Puts BYTES in place as a new file NAME; fails with "file exists" (and writes nothing there)
  // when NAME exists, even when another writer creates it meanwhile.
  void createFile(const QString& name, const QByteArray& bytes, const TemporaryName& temporary = {}) const;

  // Replaces the file NAME (or creates it) with BYTES. The new file keeps the old one's
  // permissions (NEW_PERMISSIONS when there was none). LAST_CHECK runs after the new content is on
  // the disk and just before the rename; when it throws, nothing is replaced.
  void replaceFile(const QString& name, const QByteArray& bytes, const std::function<void()>& lastCheck = {},
                   const TemporaryName& temporary = {}, std::optional<unsigned> newPermissions = {}) const;

  // Deletes the file NAME (not a folder; a link is refused).
  void removeFile(const QString& name) const;

 private:
  struct Handle;
  ContainedFolder(std::shared_ptr<Handle> handle, QString path);

  std::shared_ptr<Handle> handle_;
  QString path_;
};

}  // namespace halvex::projects
