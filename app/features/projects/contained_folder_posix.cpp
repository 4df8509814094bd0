#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QRandomGenerator>
#include <cerrno>
#include <cstdio>

#include "app/core/api/local_failure.h"
#include "app/core/platform/paths.h"
#include "app/features/projects/contained_folder.h"
#include "app/features/projects/file_system_failure.h"

namespace halvex::projects {

struct ContainedFolder::Handle {
  int fd = -1;
  ~Handle() {
    if (fd >= 0) ::close(fd);
  }
};

namespace {

const QString kLinkRefusal = QStringLiteral("路径包含链接");

QByteArray encoded(const QString& name) { return QFile::encodeName(name); }

bool isLinkAt(int folder, const QByteArray& name) {
  struct stat info {};
  return ::fstatat(folder, name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

// Closes a descriptor at the end of a scope unless it was handed on.
class ScopedDescriptor {
 public:
  explicit ScopedDescriptor(int fd) : fd_(fd) {}
  ~ScopedDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  ScopedDescriptor(const ScopedDescriptor&) = delete;
  ScopedDescriptor& operator=(const ScopedDescriptor&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

void writeAll(int fd, const QByteArray& bytes, const QString& path) {
  const char* data = bytes.constData();
  qsizetype left = bytes.size();
  while (left > 0) {
    const ssize_t written = ::write(fd, data, static_cast<size_t>(left));
    if (written < 0) {
      if (errno == EINTR) continue;
      throw FileSystemFailure(QStringLiteral("写入"), path, errno);
    }
    data += written;
    left -= written;
  }
}

// Syncs the folder's entries so a rename survives a power cut. A folder opened only for passing
// through (no read permission) cannot be synced; the rename itself has still happened.
void syncFolder(int folder) {
  const int readable = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (readable < 0) return;
  ::fsync(readable);
  ::close(readable);
}

}  // namespace

ContainedFolder::ContainedFolder(std::shared_ptr<Handle> handle, QString path)
    : handle_(std::move(handle)), path_(std::move(path)) {}

ContainedFolder ContainedFolder::open(const QString& absolutePath) {
  const QByteArray name = encoded(absolutePath);
  int fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A folder that may be passed through but not listed still leads to what lies below it.
  if (fd < 0 && errno == EACCES) fd = ::open(name.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw FileSystemFailure(QStringLiteral("打开目录"), absolutePath, errno);
  auto handle = std::make_shared<Handle>();
  handle->fd = fd;
  return ContainedFolder(std::move(handle), paths::join(absolutePath, QString()));
}

QString ContainedFolder::childPath(const QString& name) const { return paths::join(path_, name); }

ContainedFolder ContainedFolder::openChild(const QString& name, bool create) const {
  const QByteArray child = encoded(name);
  for (int attempt = 0;; ++attempt) {
    int fd = ::openat(handle_->fd, child.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int error = errno;
    if (fd < 0 && error == EACCES) {
      fd = ::openat(handle_->fd, child.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) error = errno;
    }
    if (fd >= 0) {
      auto handle = std::make_shared<Handle>();
      handle->fd = fd;
      return ContainedFolder(std::move(handle), childPath(name));
    }
    if (error == ENOENT && create && attempt == 0) {
      if (::mkdirat(handle_->fd, child.constData(), 0777) == 0 || errno == EEXIST) continue;
      throw FileSystemFailure(QStringLiteral("创建目录"), childPath(name), errno);
    }
    if ((error == ELOOP || error == ENOTDIR) && isLinkAt(handle_->fd, child)) throw LocalFailure(kLinkRefusal);
    throw FileSystemFailure(QStringLiteral("打开目录"), childPath(name), error);
  }
}

ContainedFolder ContainedFolder::openFolder(const QStringList& segments, bool create) const {
  ContainedFolder current = *this;
  for (const QString& segment : segments) current = current.openChild(segment, create);
  return current;
}

EntryStatus ContainedFolder::status(const QString& name) const {
  struct stat info {};
  if (::fstatat(handle_->fd, encoded(name).constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {};
    throw FileSystemFailure(QStringLiteral("读取"), childPath(name), errno);
  }
  EntryStatus status;
  if (S_ISLNK(info.st_mode)) {
    status.kind = EntryKind::Link;
  } else if (S_ISDIR(info.st_mode)) {
    status.kind = EntryKind::Folder;
  } else if (S_ISREG(info.st_mode)) {
    status.kind = EntryKind::File;
    status.size = info.st_size;
  } else {
    status.kind = EntryKind::Other;
  }
  status.permissions = info.st_mode & 07777;
  return status;
}

void ContainedFolder::list(const std::function<bool(const QString& name, EntryKind kind)>& visit) const {
  // A fresh descriptor for the listing: fdopendir takes it over, and each listing has its own
  // position.
  const int fd = ::openat(handle_->fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw FileSystemFailure(QStringLiteral("列出目录"), path_, errno);
  DIR* listing = ::fdopendir(fd);
  if (!listing) {
    const int error = errno;
    ::close(fd);
    throw FileSystemFailure(QStringLiteral("列出目录"), path_, error);
  }
  struct Release {
    DIR* listing;
    ~Release() { ::closedir(listing); }
  } release{listing};
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (!entry) {
      if (errno != 0) throw FileSystemFailure(QStringLiteral("列出目录"), path_, errno);
      return;
    }
    const char* raw = entry->d_name;
    if (raw[0] == '.' && (raw[1] == '\0' || (raw[1] == '.' && raw[2] == '\0'))) continue;
    const QString name = QFile::decodeName(raw);
    EntryKind kind;
    switch (entry->d_type) {
      case DT_DIR:
        kind = EntryKind::Folder;
        break;
      case DT_REG:
        kind = EntryKind::File;
        break;
      case DT_LNK:
        kind = EntryKind::Link;
        break;
      case DT_UNKNOWN:
        kind = status(name).kind;
        break;
      default:
        kind = EntryKind::Other;
        break;
    }
    if (!visit(name, kind)) return;
  }
}

qint64 ContainedFolder::readFileInto(const QString& name, std::vector<char>& buffer, qint64 limit) const {
  const QByteArray file = encoded(name);
  const int fd = ::openat(handle_->fd, file.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    if (error == ELOOP && isLinkAt(handle_->fd, file)) throw LocalFailure(kLinkRefusal);
    throw FileSystemFailure(QStringLiteral("打开"), childPath(name), error);
  }
  ScopedDescriptor descriptor(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) throw FileSystemFailure(QStringLiteral("读取"), childPath(name), errno);
  if (S_ISDIR(info.st_mode)) throw FileSystemFailure(QStringLiteral("读取"), childPath(name), EISDIR);
  // Pipes and devices could block or never end; only plain files are content.
  if (!S_ISREG(info.st_mode)) {
    throw LocalFailure(QStringLiteral("「") + childPath(name) + QStringLiteral("」不是普通文件，无法读取。"));
  }
  if (info.st_size > limit) return -1;
  // One byte more than the limit tells a file that grew since fstat.
  const size_t capacity = static_cast<size_t>(std::min<qint64>(info.st_size, limit)) + 1;
  if (buffer.size() < capacity) buffer.resize(capacity);
  size_t total = 0;
  for (;;) {
    if (total == buffer.size()) {
      if (static_cast<qint64>(total) > limit) return -1;
      buffer.resize(std::min<size_t>(buffer.size() * 2, static_cast<size_t>(limit) + 1));
    }
    const ssize_t got = ::read(fd, buffer.data() + total, buffer.size() - total);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw FileSystemFailure(QStringLiteral("读取"), childPath(name), errno);
    }
    if (got == 0) break;
    total += static_cast<size_t>(got);
    if (static_cast<qint64>(total) > limit) return -1;
    // A plain file answers short only at its end: no further call is needed to see it.
    if (static_cast<size_t>(got) < buffer.size() - (total - static_cast<size_t>(got))) break;
  }
  return static_cast<qint64>(total);
}

std::optional<QByteArray> ContainedFolder::readFile(const QString& name, qint64 limit) const {
  std::vector<char> buffer;
  const qint64 size = readFileInto(name, buffer, limit);
  if (size < 0) return std::nullopt;
  return QByteArray(buffer.data(), size);
}

namespace {

// The new content on its way to its name. Where the file system allows it, it is written to an
// unnamed file (O_TMPFILE) that gets a name only once it is complete and on the disk, so a writer
// killed half-way leaves nothing behind, not even a partial temporary file.
struct Temporary {
  int folder = -1;
  QString folderPath;
  int fd = -1;
  bool anonymous = false;
  QString name;  // once named

  ~Temporary() {
    if (fd >= 0) ::close(fd);
    if (!name.isEmpty()) ::unlinkat(folder, encoded(name).constData(), 0);
  }
  // The name stays: it was moved onto its target.
  void keep() { name.clear(); }
};

QString randomName(const QString& target, const TemporaryName& naming) {
  return target + naming.infix + QString::number(QRandomGenerator::system()->bounded(naming.bound)) +
         QStringLiteral(".tmp");
}

// Opens the content's file: unnamed when allowed and possible, else under a fresh exclusive name.
void openTemporary(Temporary& temporary, const QString& target, const TemporaryName& naming, mode_t mode,
                   bool allowAnonymous) {
#ifdef O_TMPFILE
  if (allowAnonymous) {
    temporary.fd = ::openat(temporary.folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (temporary.fd >= 0) {
      temporary.anonymous = true;
      return;
    }
  }
#endif
  for (int attempt = 0;; ++attempt) {
    const QString name = randomName(target, naming);
    temporary.fd = ::openat(temporary.folder, encoded(name).constData(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (temporary.fd >= 0) {
      temporary.name = name;
      return;
    }
    // Another writer's temporary file holds that number: draw again, a few times.
    if (errno == EEXIST && attempt < 16) continue;
    throw FileSystemFailure(QStringLiteral("创建临时文件"), paths::join(temporary.folderPath, name), errno);
  }
}

void fill(Temporary& temporary, const QByteArray& bytes, const QString& shownPath) {
  writeAll(temporary.fd, bytes, shownPath);
  if (::fsync(temporary.fd) != 0) throw FileSystemFailure(QStringLiteral("写入"), shownPath, errno);
}

// Gives the unnamed file the name NAME; never replaces an existing entry. Answers errno.
int linkAnonymous(const Temporary& temporary, const QString& name) {
  const QByteArray self = "/proc/self/fd/" + QByteArray::number(temporary.fd);
  if (::linkat(AT_FDCWD, self.constData(), temporary.folder, encoded(name).constData(), AT_SYMLINK_FOLLOW) == 0)
    return 0;
  return errno;
}

// Closes the written file, reporting what the close says (late write errors on some file
// systems).
void closeTemporary(Temporary& temporary, const QString& shownPath) {
  const int fd = std::exchange(temporary.fd, -1);
  if (::close(fd) != 0) throw FileSystemFailure(QStringLiteral("写入"), shownPath, errno);
}

// Names the complete content beside TARGET so it can be renamed onto it.
void nameTemporary(Temporary& temporary, const QString& target, const TemporaryName& naming, const QString& shownPath) {
  if (!temporary.anonymous) return;
  for (int attempt = 0;; ++attempt) {
    const QString name = randomName(target, naming);
    const int error = linkAnonymous(temporary, name);
    if (error == 0) {
      temporary.name = name;
      return;
    }
    if (error == EEXIST && attempt < 16) continue;
    throw FileSystemFailure(QStringLiteral("创建临时文件"), shownPath, error);
  }
}

// Moves FROM onto TO only when TO does not exist. Without RENAME_NOREPLACE (some file systems)
// a hard link does the same: link() never replaces.
int renameWithoutReplacing(int folder, const QByteArray& from, const QByteArray& to) {
#ifdef RENAME_NOREPLACE
  if (::renameat2(folder, from.constData(), folder, to.constData(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
#endif
  if (::linkat(folder, from.constData(), folder, to.constData(), 0) != 0) return errno;
  ::unlinkat(folder, from.constData(), 0);
  return 0;
}

// Without /proc an unnamed file cannot be named: such systems get a named temporary file.
bool canNameAnonymous(int error) { return error != ENOENT && error != ENOTDIR && error != EACCES && error != EPERM; }

}  // namespace

void ContainedFolder::createFile(const QString& name, const QByteArray& bytes, const TemporaryName& naming) const {
  const QString shown = childPath(name);
  // Refuse before writing anything when the name is taken; the exclusive step below is what
  // keeps it so against a writer that comes in between.
  if (status(name).kind != EntryKind::Missing) throw FileSystemFailure(QStringLiteral("创建文件"), shown, EEXIST);
  for (bool allowAnonymous = true;; allowAnonymous = false) {
    Temporary temporary;
    temporary.folder = handle_->fd;
    temporary.folderPath = path_;
    openTemporary(temporary, name, naming, 0666, allowAnonymous);
    fill(temporary, bytes, shown);
    if (temporary.anonymous) {
      // link() never replaces: the name is taken only when it is free.
      const int error = linkAnonymous(temporary, name);
      if (error != 0 && !canNameAnonymous(error)) continue;
      if (error != 0) throw FileSystemFailure(QStringLiteral("创建文件"), shown, error);
      closeTemporary(temporary, shown);
    } else {
      closeTemporary(temporary, shown);
      const int error = renameWithoutReplacing(handle_->fd, encoded(temporary.name), encoded(name));
      if (error != 0) throw FileSystemFailure(QStringLiteral("创建文件"), shown, error);
      temporary.keep();
    }
    syncFolder(handle_->fd);
    return;
  }
}

void ContainedFolder::replaceFile(const QString& name, const QByteArray& bytes, const std::function<void()>& lastCheck,
                                  const TemporaryName& naming, std::optional<unsigned> newPermissions) const {
  const QString shown = childPath(name);
  struct stat old {};
  const bool exists = ::fstatat(handle_->fd, encoded(name).constData(), &old, AT_SYMLINK_NOFOLLOW) == 0;
  if (!exists && errno != ENOENT) throw FileSystemFailure(QStringLiteral("读取"), shown, errno);
  if (exists) {
    if (S_ISLNK(old.st_mode)) throw LocalFailure(kLinkRefusal);
    if (S_ISDIR(old.st_mode)) throw FileSystemFailure(QStringLiteral("替换"), shown, EISDIR);
    if (!S_ISREG(old.st_mode)) {
      throw LocalFailure(QStringLiteral("「") + shown + QStringLiteral("」不是普通文件，无法替换。"));
    }
  }
  // A kept mode is set exactly (fchmod ignores the umask); a new file gets the umask's default
  // unless the caller asks for its own.
  const bool exactMode = exists || newPermissions.has_value();
  const mode_t mode = exists ? (old.st_mode & 07777) : static_cast<mode_t>(newPermissions.value_or(0666));
  for (bool allowAnonymous = true;; allowAnonymous = false) {
    Temporary temporary;
    temporary.folder = handle_->fd;
    temporary.folderPath = path_;
    openTemporary(temporary, name, naming, exactMode ? 0600 : 0666, allowAnonymous);
    if (exactMode) {
      if (::fchmod(temporary.fd, mode) != 0) throw FileSystemFailure(QStringLiteral("设置权限"), shown, errno);
      // Keep the owner and group where we may (a shared project folder); failing that, the file
      // becomes ours, as any editor's save would make it.
      if (exists && (old.st_uid != ::geteuid() || old.st_gid != ::getegid())) {
        if (::fchown(temporary.fd, old.st_uid, old.st_gid) != 0) {
          (void)::fchown(temporary.fd, static_cast<uid_t>(-1), old.st_gid);
        }
        (void)::fchmod(temporary.fd, mode);  // chown clears set-id bits
      }
    }
    fill(temporary, bytes, shown);
    if (temporary.anonymous) {
      try {
        nameTemporary(temporary, name, naming, shown);
      } catch (const FileSystemFailure& failure) {
        if (!canNameAnonymous(failure.osError())) continue;
        throw;
      }
    }
    closeTemporary(temporary, shown);
    if (lastCheck) lastCheck();
    // Within one folder a rename replaces the entry itself: a link put there meanwhile is
    // replaced, never followed.
    if (::renameat(handle_->fd, encoded(temporary.name).constData(), handle_->fd, encoded(name).constData()) != 0) {
      throw FileSystemFailure(QStringLiteral("替换"), shown, errno);
    }
    temporary.keep();
    syncFolder(handle_->fd);
    return;
  }
}

void ContainedFolder::removeFile(const QString& name) const {
  const EntryStatus found = status(name);
  if (found.kind == EntryKind::Link) throw LocalFailure(kLinkRefusal);
  if (found.kind == EntryKind::Missing) throw FileSystemFailure(QStringLiteral("删除"), childPath(name), ENOENT);
  if (found.kind == EntryKind::Folder) throw FileSystemFailure(QStringLiteral("删除"), childPath(name), EISDIR);
  // Should a link replace the file after the check, unlink removes the link, not its target.
  if (::unlinkat(handle_->fd, encoded(name).constData(), 0) != 0) {
    throw FileSystemFailure(QStringLiteral("删除"), childPath(name), errno);
  }
  syncFolder(handle_->fd);
}

}  // namespace halvex::projects
