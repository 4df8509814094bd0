#pragma once

// File operations below a project root that never follow a link. The root is opened once and
// every folder is reached from it without following links (the kernel's beneath-only resolution
// where it has one, else one folder at a time, each opened relative to the one above it), so a
// link swapped in after a path was checked cannot redirect an operation: the operation meets the
// link itself and refuses. Writes go to a temporary file beside the target (unnamed until it is
// complete where the file system allows), are flushed to the disk and then renamed within the
// same folder after confirming that the folder still lies below the root, so a write that is cut
// off leaves the old file or the new one, never half of either, and a rename never lands outside.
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
  // Whether the first write into a folder (per opened root) removes the temporaries that writers
  // killed before their rename left there. Off for callers that sweep on their own schedule.
  bool sweepLeftovers = true;
};

class ContainedFolder {
 public:
  // Opens a folder given by its absolute, link-resolved path (a project root, the journal
  // folder) without following a link anywhere on the way: a path swapped for a link since it was
  // resolved is refused ("路径包含链接"). Folders opened from it are contained in it. Throws
  // FileSystemFailure.
  static ContainedFolder open(const QString& absolutePath);
  // Opens the folder ROOT names at this moment, following its links once, in the one call that
  // opens it: its path is where the opened folder really is, with no second look by name that a
  // link renamed meanwhile could send elsewhere. An empty or relative ROOT names no folder and is
  // refused. Throws FileSystemFailure.
  static ContainedFolder openRoot(const QString& root);

  // The folder reached through SEGMENTS, refusing links ("路径包含链接"). With CREATE, missing
  // folders are made on the way.
  ContainedFolder openFolder(const QStringList& segments, bool create = false) const;
  ContainedFolder openChild(const QString& name, bool create = false) const;

  const QString& path() const { return path_; }
  // The open folder's descriptor, valid while a copy of this folder lives: for a child process
  // that works below it (given across its start) instead of finding it again by name.
  int descriptor() const;
  QString childPath(const QString& name) const;

  // True once the folder itself was deleted (a root removed while it was open).
  bool isDeleted() const;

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
  // when NAME exists, even when another writer creates it meanwhile. A folder moved out of the
  // root meanwhile fails the create ("路径超出工作目录"), also when it moved in the instant
  // between the last check and the naming: the name it got there is taken back.
  void createFile(const QString& name, const QByteArray& bytes, const TemporaryName& temporary = {}) const;

  // Replaces the file NAME (or creates it) with BYTES. The new file keeps the old one's
  // permissions (NEW_PERMISSIONS when there was none). LAST_CHECK runs after the new content is on
  // the disk and just before the rename; when it throws, nothing is replaced. A folder that was
  // moved out of the root meanwhile fails the write ("路径超出工作目录") and keeps its old file.
  void replaceFile(const QString& name, const QByteArray& bytes, const std::function<void()>& lastCheck = {},
                   const TemporaryName& temporary = {}, std::optional<unsigned> newPermissions = {}) const;

  // Deletes the file NAME (not a folder; a link is refused). Without SYNC the folder's entries
  // are left for the caller to sync (syncEntries), as a batch of many removals does once.
  void removeFile(const QString& name, bool sync = true) const;
  // Syncs the folder's entries, so renames and removals made in it survive a power cut.
  void syncEntries() const;

  // Deletes the temporary files named by NAMING that writers killed between naming and renaming
  // them left in this folder. A temporary file is locked by its writer for as long as it exists,
  // so one still being written is never taken. Answers how many were removed.
  int removeLeftoverTemporaries(const TemporaryName& naming = {}) const;
  // The same once per folder for all folders opened from one root; writes do it themselves.
  void sweepLeftoversOnce(const TemporaryName& naming = {}) const;

  // Tests switch the kernel's beneath-only resolution off to run the folder-by-folder walk that
  // kernels without it use.
  static void setKernelResolution(bool enabled);
  // Tests move a folder in the instant between a create's last check and the naming of its file.
  static void setBeforeNamingForTests(std::function<void()> hook);

 private:
  friend class ReplacementBatch;
  struct Handle;
  struct Root;
  ContainedFolder(std::shared_ptr<Handle> handle, std::shared_ptr<Root> root, QStringList below, QString path);

  ContainedFolder below(std::shared_ptr<Handle> handle, const QStringList& segments) const;
  void confirmBelowRoot() const;

  std::shared_ptr<Handle> handle_;
  std::shared_ptr<Root> root_;
  QStringList below_;  // the segments from the root to this folder
  QString path_;
};

// Replacements of many files made durable together, for an undo of a whole reply: each new
// content is written beside its file, then all of them are flushed to the disk in one pass, then
// each is renamed onto its file after its own last check, and each folder is synced once at the
// end. A crash anywhere leaves every file whole, old or new, as replaceFile does, at the cost of a
// few flushes for the batch instead of two per file. Entries not committed keep their old file.
class ReplacementBatch {
 public:
  ReplacementBatch();
  ~ReplacementBatch();
  ReplacementBatch(const ReplacementBatch&) = delete;
  ReplacementBatch& operator=(const ReplacementBatch&) = delete;

  // Writes BYTES as the coming content of FOLDER's file NAME (refused as replaceFile refuses);
  // answers the entry's number.
  size_t add(const ContainedFolder& folder, const QString& name, const QByteArray& bytes,
             const TemporaryName& temporary = {});
  // Puts every added content on the disk.
  void flush();
  // Renames entry INDEX onto its file once LAST_CHECK passes (flush first); throws as
  // replaceFile, and a throw leaves that file as it was.
  void commit(size_t index, const std::function<void()>& lastCheck);
  // Notes that FOLDER's entries changed (a removal without its own sync) for finish.
  void touched(const ContainedFolder& folder);
  // Syncs each folder that a commit or a noted removal changed, once, and starts the batch
  // afresh; entries not committed keep their old file.
  void finish();
  size_t size() const;

 private:
  struct Entry;
  std::vector<std::unique_ptr<Entry>> entries_;
  std::vector<ContainedFolder> changedFolders_;
};

}  // namespace halvex::projects
