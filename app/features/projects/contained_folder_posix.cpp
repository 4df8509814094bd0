#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#if __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#endif

#include <QFile>
#include <QRandomGenerator>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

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

// What all folders opened from one root share: the root itself, and which of them have had their
// leftovers swept in this opening.
struct ContainedFolder::Root {
  std::shared_ptr<Handle> handle;
  std::mutex mutex;
  std::set<std::pair<dev_t, ino_t>> swept;
};

namespace {

const QString kLinkRefusal = QStringLiteral("路径包含链接");
const QString kOutside = QStringLiteral("路径超出工作目录");

// Off when the kernel lacks openat2 (or a sandbox forbids it), and in tests of the walk.
std::atomic<bool> kernelResolution{true};

QByteArray encoded(const QString& name) { return QFile::encodeName(name); }

// A single entry name, never a path: no lookup below may pass through a folder nobody checked.
QByteArray entryName(const QString& name, const QString& shownFolder) {
  if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.contains(QLatin1Char('/')) ||
      name.contains(QChar(u'\0'))) {
    throw FileSystemFailure(QStringLiteral("打开"), paths::join(shownFolder, name), EINVAL);
  }
  return encoded(name);
}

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
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// openat2 without any link (symbolic or /proc magic), and with BENEATH never leaving FOLDER.
// -1 with errno; the caller then walks, which tells exactly what stood in the way.
int openByKernel(int folder, const QByteArray& path, int flags, bool beneath) {
#if defined(SYS_openat2) && defined(RESOLVE_NO_SYMLINKS)
  if (!kernelResolution.load(std::memory_order_relaxed)) {
    errno = ENOSYS;
    return -1;
  }
  open_how how{};
  how.flags = static_cast<__u64>(flags | O_CLOEXEC);
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | (beneath ? RESOLVE_BENEATH : 0);
  for (;;) {
    const long fd = ::syscall(SYS_openat2, folder, path.constData(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno == EINTR) continue;
    // Kernels before 5.6 and sandboxes that filter the call: the walk serves from now on.
    if (errno == ENOSYS || errno == EPERM) kernelResolution.store(false, std::memory_order_relaxed);
    return -1;
  }
#else
  (void)folder, (void)path, (void)flags, (void)beneath;
  errno = ENOSYS;
  return -1;
#endif
}

// A folder for reading its entries, or only for passing through when it may not be listed.
int openFolderByKernel(int folder, const QByteArray& path, bool beneath) {
  int fd = openByKernel(folder, path, O_RDONLY | O_DIRECTORY, beneath);
  if (fd < 0 && errno == EACCES) fd = openByKernel(folder, path, O_PATH | O_DIRECTORY, beneath);
  return fd;
}

int openFolderAt(int folder, const QByteArray& name) {
  int fd = ::openat(folder, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == EACCES) fd = ::openat(folder, name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  return fd;
}

QByteArray joined(const QStringList& segments) {
  QByteArray path;
  for (const QString& segment : segments) {
    if (!path.isEmpty()) path += '/';
    path += encoded(segment);
  }
  return path;
}

// The folder SEGMENTS below FOLDER, never through a link: the kernel's resolution, else one
// folder at a time. -1 with errno when a folder is missing, is none or is a link.
int openBeneath(int folder, const QStringList& segments) {
  const QByteArray path = joined(segments);
  const int fd = openFolderByKernel(folder, path, /*beneath=*/true);
  if (fd >= 0) return fd;
  ScopedDescriptor current(-1);
  int at = folder;
  for (const QString& segment : segments) {
    const int next = ::openat(at, encoded(segment).constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return -1;
    current.reset(next);
    at = next;
  }
  return current.release();
}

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

// NAME is TARGET, NAMING's infix, a number below its bound without leading zeros, ".tmp".
bool isTemporaryName(const QString& name, const TemporaryName& naming) {
  const QLatin1String suffix(".tmp");
  if (!name.endsWith(suffix)) return false;
  const qsizetype end = name.size() - suffix.size();
  qsizetype start = end;
  while (start > 0 && name.at(start - 1) >= QLatin1Char('0') && name.at(start - 1) <= QLatin1Char('9')) --start;
  const qsizetype digits = end - start;
  if (digits < 1 || digits > 10 || (digits > 1 && name.at(start) == QLatin1Char('0'))) return false;
  const qsizetype infixStart = start - naming.infix.size();
  if (infixStart < 1 || QStringView(name).mid(infixStart, naming.infix.size()) != naming.infix) return false;
  bool ok = false;
  const qulonglong number = QStringView(name).mid(start, digits).toULongLong(&ok);
  return ok && number < naming.bound;
}

}  // namespace

ContainedFolder::ContainedFolder(std::shared_ptr<Handle> handle, std::shared_ptr<Root> root, QStringList below,
                                 QString path)
    : handle_(std::move(handle)), root_(std::move(root)), below_(std::move(below)), path_(std::move(path)) {}

void ContainedFolder::setKernelResolution(bool enabled) { kernelResolution.store(enabled); }

namespace {

std::function<void()>& beforeNaming() {
  static std::function<void()> hook;
  return hook;
}

}  // namespace

void ContainedFolder::setBeforeNamingForTests(std::function<void()> hook) { beforeNaming() = std::move(hook); }

ContainedFolder ContainedFolder::open(const QString& absolutePath) {
  const QString shown = paths::join(absolutePath, QString());
  const QByteArray name = encoded(absolutePath);
  int fd = openFolderByKernel(AT_FDCWD, name, /*beneath=*/false);
  if (fd < 0) {
    // Folder by folder from the file system's root; a link anywhere is refused, so a root (or a
    // folder above it) swapped for a link after it was resolved cannot lead elsewhere.
    const QStringList names = absolutePath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    ScopedDescriptor current(
        ::open(absolutePath.startsWith(QLatin1Char('/')) ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (current.get() < 0) throw FileSystemFailure(QStringLiteral("打开目录"), shown, errno);
    for (qsizetype i = 0; i < names.size(); ++i) {
      if (names.at(i) == QLatin1String(".")) continue;
      if (names.at(i) == QLatin1String("..")) throw FileSystemFailure(QStringLiteral("打开目录"), shown, EINVAL);
      const QByteArray segment = encoded(names.at(i));
      const bool last = i + 1 == names.size();
      const int next =
          last ? openFolderAt(current.get(), segment)
               : ::openat(current.get(), segment.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (next < 0) {
        const int error = errno;
        if ((error == ELOOP || error == ENOTDIR) && isLinkAt(current.get(), segment)) throw LocalFailure(kLinkRefusal);
        throw FileSystemFailure(QStringLiteral("打开目录"), shown, error);
      }
      current.reset(next);
    }
    if (names.isEmpty()) current.reset(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    fd = current.release();
  }
  auto handle = std::make_shared<Handle>();
  handle->fd = fd;
  auto root = std::make_shared<Root>();
  root->handle = handle;
  return ContainedFolder(std::move(handle), std::move(root), {}, shown);
}

namespace {

// Where the kernel says the opened folder FD is: its path with every link resolved, or empty
// without /proc (or for a folder deleted meanwhile).
QString kernelPathOf(int fd) {
  char target[4096];
  const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
  const ssize_t length = ::readlink(self.constData(), target, sizeof target);
  if (length <= 0 || static_cast<size_t>(length) >= sizeof target || target[0] != '/') return {};
  const QString path = QFile::decodeName(QByteArray(target, static_cast<qsizetype>(length)));
  if (path.endsWith(QLatin1String(" (deleted)"))) return {};
  return path;
}

bool sameEntry(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

ContainedFolder ContainedFolder::openRoot(const QString& root) {
  if (root.isEmpty()) throw FileSystemFailure(QStringLiteral("打开目录"), root, ENOENT);
  // A relative root would be found from the process's working folder, which is no project's.
  if (!root.startsWith(QLatin1Char('/'))) throw FileSystemFailure(QStringLiteral("打开目录"), root, EINVAL);
  const QByteArray name = encoded(root);
  ScopedDescriptor fd(::open(name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0 && errno == EACCES) fd.reset(::open(name.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) throw FileSystemFailure(QStringLiteral("打开目录"), root, errno);
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0) throw FileSystemFailure(QStringLiteral("打开目录"), root, errno);
  if (opened.st_nlink == 0) throw FileSystemFailure(QStringLiteral("打开目录"), root, ENOENT);
  QString real = kernelPathOf(fd.get());
  if (real.isEmpty()) {
    // Without /proc the path is found by name, and kept only when it leads to the folder opened.
    real = paths::resolveExisting(root);
    const ContainedFolder found = open(real);
    struct stat there {};
    if (::fstat(found.handle_->fd, &there) != 0 || !sameEntry(there, opened)) {
      throw FileSystemFailure(QStringLiteral("打开目录"), root, ENOENT);
    }
    return found;
  }
  auto handle = std::make_shared<Handle>();
  handle->fd = fd.release();
  auto shared = std::make_shared<Root>();
  shared->handle = handle;
  return ContainedFolder(std::move(handle), std::move(shared), {}, paths::join(real, QString()));
}

int ContainedFolder::descriptor() const { return handle_->fd; }

QString ContainedFolder::childPath(const QString& name) const { return paths::join(path_, name); }

bool ContainedFolder::isDeleted() const {
  struct stat info {};
  return ::fstat(handle_->fd, &info) == 0 && info.st_nlink == 0;
}

ContainedFolder ContainedFolder::below(std::shared_ptr<Handle> handle, const QStringList& segments) const {
  QString path = path_;
  for (const QString& segment : segments) path = paths::join(path, segment);
  return ContainedFolder(std::move(handle), root_, below_ + segments, std::move(path));
}

ContainedFolder ContainedFolder::openChild(const QString& name, bool create) const {
  const QByteArray child = entryName(name, path_);
  for (int attempt = 0;; ++attempt) {
    const int fd = openFolderAt(handle_->fd, child);
    const int error = errno;
    if (fd >= 0) {
      auto handle = std::make_shared<Handle>();
      handle->fd = fd;
      return below(std::move(handle), {name});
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
  if (segments.isEmpty()) return *this;
  for (const QString& segment : segments) entryName(segment, path_);
  const int fd = openFolderByKernel(handle_->fd, joined(segments), /*beneath=*/true);
  if (fd >= 0) {
    auto handle = std::make_shared<Handle>();
    handle->fd = fd;
    return below(std::move(handle), segments);
  }
  // One folder at a time: it makes missing folders and tells which segment stood in the way.
  ContainedFolder current = *this;
  for (const QString& segment : segments) current = current.openChild(segment, create);
  return current;
}

void ContainedFolder::confirmBelowRoot() const {
  if (below_.isEmpty()) return;
  struct stat self {};
  if (::fstat(handle_->fd, &self) != 0) throw FileSystemFailure(QStringLiteral("写入"), path_, errno);
  if (self.st_nlink == 0) throw FileSystemFailure(QStringLiteral("写入"), path_, ENOENT);
  // Moved out (or away) since it was opened: the same segments from the root no longer lead to
  // this folder, and writing through its descriptor would put the content wherever it went.
  const int fd = openBeneath(root_->handle->fd, below_);
  if (fd < 0) throw LocalFailure(kOutside);
  ScopedDescriptor found(fd);
  struct stat there {};
  if (::fstat(fd, &there) != 0 || there.st_dev != self.st_dev || there.st_ino != self.st_ino) {
    throw LocalFailure(kOutside);
  }
}

EntryStatus ContainedFolder::status(const QString& name) const {
  struct stat info {};
  if (::fstatat(handle_->fd, entryName(name, path_).constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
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
  const QByteArray file = entryName(name, path_);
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
  // A file with more than one link (st_nlink > 1) is read like any other. Refusing it would break
  // the hard-linked trees of package stores (pnpm, cp -al copies, git's local clones), and a
  // planted link gives nothing away that its planter could not read already: a link changes no
  // permission, and the kernel (protected_hardlinks, on by default) lets only the file's owner or
  // someone who may read and write it make one. Writes never go through such a link: a
  // replacement renames a new file onto this name, so the file's other names keep their content.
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
// unnamed file (O_TMPFILE) that gets a name only once it is complete, on the disk and checked, an
// instant before the rename, so a writer killed half-way leaves nothing behind. The file is
// locked for as long as it exists: a leftover sweep takes only files nobody holds.
struct Temporary {
  int folder = -1;
  QString folderPath;
  int fd = -1;
  int lock = -1;  // a duplicate of fd that outlives its close and keeps the lock until the end
  bool anonymous = false;
  QString name;  // once named

  ~Temporary() {
    if (fd >= 0) ::close(fd);
    if (!name.isEmpty()) ::unlinkat(folder, encoded(name).constData(), 0);
    if (lock >= 0) ::close(lock);
  }
  // The name stays: it was moved onto its target.
  void keep() { name.clear(); }
};

QString randomName(const QString& target, const TemporaryName& naming) {
  return target + naming.infix + QString::number(QRandomGenerator::system()->bounded(naming.bound)) +
         QStringLiteral(".tmp");
}

// Where locks are not supported the sweep cannot lock either, and so it leaves such files alone.
void lockTemporary(Temporary& temporary) {
  if (::flock(temporary.fd, LOCK_EX | LOCK_NB) == 0) temporary.lock = ::fcntl(temporary.fd, F_DUPFD_CLOEXEC, 0);
}

// Opens the content's file: unnamed when allowed and possible, else under a fresh exclusive name.
void openTemporary(Temporary& temporary, const QString& target, const TemporaryName& naming, mode_t mode,
                   bool allowAnonymous) {
#ifdef O_TMPFILE
  if (allowAnonymous) {
    temporary.fd = ::openat(temporary.folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (temporary.fd >= 0) {
      temporary.anonymous = true;
      lockTemporary(temporary);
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
      lockTemporary(temporary);
      return;
    }
    // Another writer's temporary file holds that number: draw again, a few times.
    if (errno == EEXIST && attempt < 16) continue;
    throw FileSystemFailure(QStringLiteral("创建临时文件"), paths::join(temporary.folderPath, name), errno);
  }
}

void flushTemporary(const Temporary& temporary, const QString& shown) {
  if (::fsync(temporary.fd) != 0) throw FileSystemFailure(QStringLiteral("写入"), shown, errno);
}

void fill(Temporary& temporary, const QByteArray& bytes, const QString& shownPath) {
  writeAll(temporary.fd, bytes, shownPath);
  flushTemporary(temporary, shownPath);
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
  const QByteArray file = entryName(name, path_);
  const QString shown = childPath(name);
  // Refuse before writing anything when the name is taken; the exclusive step below is what
  // keeps it so against a writer that comes in between.
  if (status(name).kind != EntryKind::Missing) throw FileSystemFailure(QStringLiteral("创建文件"), shown, EEXIST);
  sweepLeftoversOnce(naming);
  for (bool allowAnonymous = true;; allowAnonymous = false) {
    Temporary temporary;
    temporary.folder = handle_->fd;
    temporary.folderPath = path_;
    openTemporary(temporary, name, naming, 0666, allowAnonymous);
    fill(temporary, bytes, shown);
    struct stat content {};
    if (::fstat(temporary.fd, &content) != 0) throw FileSystemFailure(QStringLiteral("写入"), shown, errno);
    confirmBelowRoot();
    if (beforeNaming()) beforeNaming()();
    if (temporary.anonymous) {
      // link() never replaces: the name is taken only when it is free.
      const int error = linkAnonymous(temporary, name);
      if (error != 0 && !canNameAnonymous(error)) continue;
      if (error != 0) throw FileSystemFailure(QStringLiteral("创建文件"), shown, error);
      // The content was on the disk before it got its name: a late close error must not report
      // a file that now exists as not created.
      ::close(std::exchange(temporary.fd, -1));
    } else {
      closeTemporary(temporary, shown);
      const int error = renameWithoutReplacing(handle_->fd, encoded(temporary.name), file);
      if (error != 0) throw FileSystemFailure(QStringLiteral("创建文件"), shown, error);
      temporary.keep();
    }
    // The folder can still move out in the instant between the check and the naming, and the
    // name then landed outside: it is taken back (when it is still this content) and the create
    // fails, as one that came a moment later would.
    try {
      confirmBelowRoot();
    } catch (const LocalFailure&) {
      struct stat named {};
      if (::fstatat(handle_->fd, file.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 && sameEntry(named, content)) {
        ::unlinkat(handle_->fd, file.constData(), 0);
      }
      syncFolder(handle_->fd);
      throw;
    }
    syncFolder(handle_->fd);
    return;
  }
}

namespace {

// What a replacement keeps of the file it replaces: its mode exactly, and its owner where we may.
struct ReplacedFile {
  bool exists = false;
  bool exactMode = false;
  mode_t mode = 0666;
  uid_t owner = 0;
  gid_t group = 0;
};

ReplacedFile replacedFile(int folder, const QByteArray& file, const QString& shown,
                          std::optional<unsigned> newPermissions) {
  struct stat old {};
  ReplacedFile replaced;
  replaced.exists = ::fstatat(folder, file.constData(), &old, AT_SYMLINK_NOFOLLOW) == 0;
  if (!replaced.exists && errno != ENOENT) throw FileSystemFailure(QStringLiteral("读取"), shown, errno);
  if (replaced.exists) {
    if (S_ISLNK(old.st_mode)) throw LocalFailure(kLinkRefusal);
    if (S_ISDIR(old.st_mode)) throw FileSystemFailure(QStringLiteral("替换"), shown, EISDIR);
    if (!S_ISREG(old.st_mode)) {
      throw LocalFailure(QStringLiteral("「") + shown + QStringLiteral("」不是普通文件，无法替换。"));
    }
  }
  // A kept mode is set exactly (fchmod ignores the umask); a new file gets the umask's default
  // unless the caller asks for its own.
  replaced.exactMode = replaced.exists || newPermissions.has_value();
  replaced.mode = replaced.exists ? (old.st_mode & 07777) : static_cast<mode_t>(newPermissions.value_or(0666));
  replaced.owner = old.st_uid;
  replaced.group = old.st_gid;
  return replaced;
}

// Opens the replacement's temporary file with the kept mode and owner and writes BYTES into it;
// the content is not flushed yet.
void writeReplacement(Temporary& temporary, const ReplacedFile& replaced, const QString& name, const QByteArray& bytes,
                      const QString& shown, const TemporaryName& naming, bool allowAnonymous) {
  openTemporary(temporary, name, naming, replaced.exactMode ? 0600 : 0666, allowAnonymous);
  if (replaced.exactMode) {
    if (::fchmod(temporary.fd, replaced.mode) != 0) throw FileSystemFailure(QStringLiteral("设置权限"), shown, errno);
    // Keep the owner and group where we may (a shared project folder); failing that, the file
    // becomes ours, as any editor's save would make it.
    if (replaced.exists && (replaced.owner != ::geteuid() || replaced.group != ::getegid())) {
      if (::fchown(temporary.fd, replaced.owner, replaced.group) != 0) {
        (void)::fchown(temporary.fd, static_cast<uid_t>(-1), replaced.group);
      }
      (void)::fchmod(temporary.fd, replaced.mode);  // chown clears set-id bits
    }
  }
  writeAll(temporary.fd, bytes, shown);
}

// Renames the complete, flushed content onto FILE. False when this system cannot name an
// unnamed file, and nothing was changed: the caller writes again under a plain name.
bool moveIntoPlace(Temporary& temporary, const QString& name, const QByteArray& file, const QString& shown,
                   const TemporaryName& naming) {
  try {
    nameTemporary(temporary, name, naming, shown);
  } catch (const FileSystemFailure& failure) {
    if (!canNameAnonymous(failure.osError())) return false;
    throw;
  }
  closeTemporary(temporary, shown);
  // Within one folder a rename replaces the entry itself: a link put there meanwhile is
  // replaced, never followed.
  if (::renameat(temporary.folder, encoded(temporary.name).constData(), temporary.folder, file.constData()) != 0) {
    throw FileSystemFailure(QStringLiteral("替换"), shown, errno);
  }
  temporary.keep();
  return true;
}

}  // namespace

void ContainedFolder::replaceFile(const QString& name, const QByteArray& bytes, const std::function<void()>& lastCheck,
                                  const TemporaryName& naming, std::optional<unsigned> newPermissions) const {
  const QByteArray file = entryName(name, path_);
  const QString shown = childPath(name);
  const ReplacedFile replaced = replacedFile(handle_->fd, file, shown, newPermissions);
  sweepLeftoversOnce(naming);
  for (bool allowAnonymous = true;; allowAnonymous = false) {
    Temporary temporary;
    temporary.folder = handle_->fd;
    temporary.folderPath = path_;
    writeReplacement(temporary, replaced, name, bytes, shown, naming, allowAnonymous);
    flushTemporary(temporary, shown);
    if (lastCheck) lastCheck();
    confirmBelowRoot();
    if (!moveIntoPlace(temporary, name, file, shown, naming)) continue;
    syncFolder(handle_->fd);
    return;
  }
}

struct ReplacementBatch::Entry {
  explicit Entry(ContainedFolder in) : folder(std::move(in)) {}
  ContainedFolder folder;
  QString name;
  QByteArray file;
  QString shown;
  QByteArray bytes;
  TemporaryName naming;
  Temporary temporary;
  int flushError = -1;  // -1 until flushed, then the flush's errno (0 when it held)
};

ReplacementBatch::ReplacementBatch() = default;
ReplacementBatch::~ReplacementBatch() = default;

size_t ReplacementBatch::size() const { return entries_.size(); }

size_t ReplacementBatch::add(const ContainedFolder& folder, const QString& name, const QByteArray& bytes,
                             const TemporaryName& naming) {
  // Built in place: a Temporary owns its descriptors and is never copied.
  auto entry = std::make_unique<Entry>(folder);
  entry->name = name;
  entry->file = entryName(name, folder.path_);
  entry->shown = folder.childPath(name);
  entry->bytes = bytes;
  entry->naming = naming;
  const ReplacedFile replaced = replacedFile(folder.handle_->fd, entry->file, entry->shown, std::nullopt);
  folder.sweepLeftoversOnce(naming);
  entry->temporary.folder = folder.handle_->fd;
  entry->temporary.folderPath = folder.path_;
  writeReplacement(entry->temporary, replaced, name, bytes, entry->shown, naming, true);
  // The disk starts on this content now, so the flush below mostly waits rather than writes.
  (void)::sync_file_range(entry->temporary.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  entries_.push_back(std::move(entry));
  return entries_.size() - 1;
}

void ReplacementBatch::flush() {
  std::vector<Entry*> unflushed;
  for (const auto& entry : entries_) {
    if (entry->flushError < 0) unflushed.push_back(entry.get());
  }
  // Flushes issued together share the file system's journal commits, where one after the other
  // each waits for a commit of its own.
  const size_t threads = std::min<size_t>(unflushed.size(), 16);
  std::vector<std::thread> flushing;
  flushing.reserve(threads);
  for (size_t first = 0; first < threads; ++first) {
    flushing.emplace_back([&unflushed, first, threads] {
      for (size_t index = first; index < unflushed.size(); index += threads) {
        Entry* entry = unflushed[index];
        entry->flushError = ::fsync(entry->temporary.fd) == 0 ? 0 : errno;
      }
    });
  }
  for (std::thread& thread : flushing) thread.join();
}

void ReplacementBatch::commit(size_t index, const std::function<void()>& lastCheck) {
  Entry& entry = *entries_.at(index);
  if (entry.flushError < 0) flush();
  if (entry.flushError > 0) throw FileSystemFailure(QStringLiteral("写入"), entry.shown, entry.flushError);
  if (lastCheck) lastCheck();
  entry.folder.confirmBelowRoot();
  if (!moveIntoPlace(entry.temporary, entry.name, entry.file, entry.shown, entry.naming)) {
    // No unnamed files here: this one is written the plain way, with its own syncs.
    entry.folder.replaceFile(entry.name, entry.bytes, lastCheck, entry.naming);
    return;
  }
  touched(entry.folder);
}

void ReplacementBatch::touched(const ContainedFolder& folder) {
  const bool known = std::any_of(changedFolders_.begin(), changedFolders_.end(),
                                 [&](const ContainedFolder& other) { return other.path() == folder.path(); });
  if (!known) changedFolders_.push_back(folder);
}

void ReplacementBatch::finish() {
  for (const ContainedFolder& folder : changedFolders_) folder.syncEntries();
  changedFolders_.clear();
  entries_.clear();
}

void ContainedFolder::syncEntries() const { syncFolder(handle_->fd); }

void ContainedFolder::removeFile(const QString& name, bool sync) const {
  const QByteArray file = entryName(name, path_);
  const EntryStatus found = status(name);
  if (found.kind == EntryKind::Link) throw LocalFailure(kLinkRefusal);
  if (found.kind == EntryKind::Missing) throw FileSystemFailure(QStringLiteral("删除"), childPath(name), ENOENT);
  if (found.kind == EntryKind::Folder) throw FileSystemFailure(QStringLiteral("删除"), childPath(name), EISDIR);
  // Should a link replace the file after the check, unlink removes the link, not its target.
  if (::unlinkat(handle_->fd, file.constData(), 0) != 0) {
    throw FileSystemFailure(QStringLiteral("删除"), childPath(name), errno);
  }
  if (sync) syncFolder(handle_->fd);
}

int ContainedFolder::removeLeftoverTemporaries(const TemporaryName& naming) const {
  QStringList candidates;
  list([&](const QString& name, EntryKind kind) {
    if (kind == EntryKind::File && isTemporaryName(name, naming)) candidates.append(name);
    return true;
  });
  int removed = 0;
  for (const QString& name : std::as_const(candidates)) {
    const QByteArray file = encoded(name);
    ScopedDescriptor held(
        ::openat(handle_->fd, file.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat opened {};
    if (held.get() < 0 || ::fstat(held.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) continue;
    // Its writer is still at work.
    if (::flock(held.get(), LOCK_EX | LOCK_NB) != 0) continue;
    struct stat named {};
    if (::fstatat(handle_->fd, file.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != opened.st_dev ||
        named.st_ino != opened.st_ino) {
      continue;
    }
    if (::unlinkat(handle_->fd, file.constData(), 0) == 0) ++removed;
  }
  if (removed > 0) syncFolder(handle_->fd);
  return removed;
}

void ContainedFolder::sweepLeftoversOnce(const TemporaryName& naming) const {
  if (!naming.sweepLeftovers) return;
  struct stat self {};
  if (::fstat(handle_->fd, &self) != 0) return;
  {
    const std::lock_guard<std::mutex> guard(root_->mutex);
    if (!root_->swept.insert({self.st_dev, self.st_ino}).second) return;
  }
  try {
    removeLeftoverTemporaries(naming);
  } catch (const LocalFailure&) {
    // A folder that cannot be listed keeps its leftovers; the write itself can still succeed.
  }
}

}  // namespace halvex::projects
