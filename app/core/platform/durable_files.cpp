/*
 * Wraps POSIX file calls so that each failure throws std::system_error carrying errno and the path
 * involved. Writes reach the disk through fsync before close. Renames then sync the target's
 * parent folder, so that the new name lasts too. copyReplacing chains these steps: it makes a
 * temporary beside the target, copies into it, flushes and closes it, then hands it to
 * renameReplacing, and it unlinks the temporary on any exception. Descriptor owns each raw
 * descriptor, so a throw part-way never leaks one.
 */
#include "app/core/platform/durable_files.h"

#include <QFile>
#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>  // renameat2
#include <stdlib.h>  // mkdtemp
#include <sys/stat.h>
#include <unistd.h>

namespace halvex::files {
namespace {

QByteArray encoded(const QString& path) { return QFile::encodeName(path); }

// Callers pass errno as an argument, so it is read before the message string is built, and
// building the string cannot change the reported code.
[[noreturn]] void failWith(int error, const char* what, const QString& path) {
  throw std::system_error(error, std::generic_category(), std::string(what) + " " + path.toStdString());
}

// A descriptor closed on every way out.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closing reports the last write errors on some file systems; they count.
  int close() { return ::close(std::exchange(fd_, -1)); }

 private:
  // This is -1 once close() has run; the destructor then skips ::close, so a descriptor is never
  // closed twice.
  int fd_;
};

// Examples: "a/b/c" gives "a/b", "name" gives "." and "/name" gives "/"; a trailing slash counts,
// so "dir/" gives "dir".
QString parentOf(const QString& path) {
  const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
  if (slash < 0) return QStringLiteral(".");
  if (slash == 0) return QStringLiteral("/");
  return path.left(slash);
}

}  // namespace

// lstat does not follow links, so a dangling link still counts as an existing name.
bool entryExists(const QString& path) {
  struct stat info {};
  return ::lstat(encoded(path).constData(), &info) == 0;
}

void writeNewFileDurably(const QString& path, const QByteArray& bytes) {
  // O_EXCL with O_NOFOLLOW fails with EEXIST when anything, even a link, already has the name; the
  // file is created with mode 0600.
  Descriptor file(::open(encoded(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (file.get() < 0) failWith(errno, "cannot create", path);
  const char* data = bytes.constData();
  qsizetype left = bytes.size();
  // write may take fewer bytes than asked: for 10 bytes, a first call returning 4 leaves 6 for the
  // next pass.
  while (left > 0) {
    const ssize_t written = ::write(file.get(), data, static_cast<size_t>(left));
    if (written < 0) {
      if (errno == EINTR) continue;
      failWith(errno, "cannot write", path);
    }
    data += written;
    left -= written;
  }
  if (::fsync(file.get()) != 0) failWith(errno, "cannot flush", path);
  if (file.close() != 0) failWith(errno, "cannot close", path);
}

void syncFile(const QString& path) {
  // A read-only descriptor is enough for fsync here.
  Descriptor file(::open(encoded(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (file.get() < 0) failWith(errno, "cannot open", path);
  if (::fsync(file.get()) != 0) failWith(errno, "cannot flush", path);
}

void syncFolder(const QString& path) {
  Descriptor folder(::open(encoded(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) failWith(errno, "cannot open the folder", path);
  // Some file systems cannot sync a folder; the rename itself has happened all the same.
  if (::fsync(folder.get()) != 0 && errno != EINVAL && errno != EROFS) failWith(errno, "cannot flush the folder", path);
}

bool renameWithoutReplacing(const QString& from, const QString& to) {
  const QByteArray source = encoded(from);
  const QByteArray target = encoded(to);
  // RENAME_NOREPLACE makes the existence check and the rename one step, so a target created
  // meanwhile gives EEXIST instead of being replaced.
  if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0) {
    syncFolder(parentOf(to));
    return true;
  }
  if (errno == EEXIST) return false;
  // EINVAL and ENOSYS mean the flag or the call is unsupported; only these fall through to the
  // link path.
  if (errno != EINVAL && errno != ENOSYS) failWith(errno, "cannot rename to", to);
  // File systems without RENAME_NOREPLACE: a hard link cannot replace either; the source name
  // goes once the target has its name.
  if (::link(source.constData(), target.constData()) != 0) {
    // link also fails with EEXIST when the target has appeared, leaving the source as it was.
    if (errno == EEXIST) return false;
    failWith(errno, "cannot link to", to);
  }
  ::unlink(source.constData());
  syncFolder(parentOf(to));
  return true;
}

void renameReplacing(const QString& from, const QString& to) {
  // rename replaces an existing TO in one step; both names must be on the same file system.
  if (::rename(encoded(from).constData(), encoded(to).constData()) != 0) failWith(errno, "cannot rename to", to);
  syncFolder(parentOf(to));
}

void copyReplacing(const QString& from, const QString& to) {
  QFile source(from);
  // The error is EACCES when the entry exists and ENOENT when it does not.
  if (!source.open(QIODevice::ReadOnly)) failWith(entryExists(from) ? EACCES : ENOENT, "cannot read", from);
  // mkstemp gives a name beside TO (so the rename stays on one file system) that nobody else has.
  QByteArray pattern = encoded(to + QStringLiteral(".partXXXXXX"));
  // mkstemp overwrites the XXXXXX in pattern in place, so pattern then holds the real name that
  // the catch block unlinks.
  Descriptor out(::mkstemp(pattern.data()));
  if (out.get() < 0) failWith(errno, "cannot create a file beside", to);
  const QString temporary = QFile::decodeName(pattern);
  try {
    char buffer[64 * 1024];
    for (;;) {
      const qint64 read = source.read(buffer, sizeof buffer);
      if (read < 0) failWith(EIO, "cannot read", from);
      if (read == 0) break;
      for (qint64 written = 0; written < read;) {
        const ssize_t step = ::write(out.get(), buffer + written, static_cast<size_t>(read - written));
        if (step < 0) {
          if (errno == EINTR) continue;
          failWith(errno, "cannot write", temporary);
        }
        written += step;
      }
    }
    // The copy keeps the permission bits of the file it copies (mkstemp made it private).
    struct stat status {};
    // Only the low nine permission bits are copied; setuid, setgid and sticky bits are masked
    // away.
    if (::fstat(source.handle(), &status) == 0) ::fchmod(out.get(), status.st_mode & 0777);
    if (::fsync(out.get()) != 0) failWith(errno, "cannot flush", temporary);
    if (out.close() != 0) failWith(errno, "cannot close", temporary);
    // When this rename or its folder sync throws, the catch below still removes the temporary.
    renameReplacing(temporary, to);
  } catch (...) {
    ::unlink(pattern.constData());
    throw;
  }
}

std::optional<QByteArray> readFileIfPresent(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    // A missing entry answers nullopt; a file that exists but cannot be opened throws EIO.
    if (!entryExists(path)) return std::nullopt;
    failWith(EIO, "cannot read", path);
  }
  QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) failWith(EIO, "cannot read", path);
  return bytes;
}

QByteArray readFileStart(const QString& path, qsizetype count) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) failWith(entryExists(path) ? EACCES : ENOENT, "cannot read", path);
  // A file shorter than count yields only the bytes it has.
  QByteArray bytes = file.read(count);
  if (file.error() != QFileDevice::NoError) failWith(EIO, "cannot read", path);
  return bytes;
}

QString makeUniqueFolder(const QString& folder, const QString& prefix) {
  // mkdtemp creates the folder with mode 0700 and a name nobody else can have taken.
  QByteArray pattern = encoded(folder + QLatin1Char('/') + prefix + QStringLiteral("XXXXXX"));
  // mkdtemp writes the chosen suffix into pattern, which is then decoded as the result.
  if (!::mkdtemp(pattern.data())) failWith(errno, "cannot create a folder in", folder);
  return QFile::decodeName(pattern);
}

void removeTree(const QString& path) {
  ::nftw(
      encoded(path).constData(),
      [](const char* entry, const struct stat*, int, struct FTW*) {
        ::remove(entry);
        // Returning 0 continues the walk. FTW_DEPTH visits entries before their folder, so remove
        // finds each folder empty, and FTW_PHYS removes links without following them. 16 caps the
        // descriptors nftw keeps open.
        return 0;
      },
      16, FTW_DEPTH | FTW_PHYS);
}

}  // namespace halvex::files
