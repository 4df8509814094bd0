/*
 * File helpers for the update cache, written on raw POSIX descriptors. Most files opened here
 * refuse symbolic links and are closed on exec. The cache folder must be a directory owned by the
 * effective user, with group and other bits cleared. Hashing runs on the global thread pool and
 * reads 1 MiB pieces through readInPieces, which indexBase also uses. isValidFile pairs a length
 * check with SHA-256, cleanInstalledPackages deletes files of builds no newer than the installed
 * one, and writeFileDurably replaces a file through a synced temporary file and a rename.
 */
#include "app/features/updates/update_cache.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QThreadPool>
#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/core/platform/background_work.h"
#include "app/core/platform/paths.h"
#include "app/core/platform/private_folder.h"
#include "app/features/updates/client_updates.h"

namespace halvex::updates {

namespace {

QByteArray encoded(const QString& path) { return QFile::encodeName(path); }

std::optional<QString> hashFile(const QString& path) {
  OpenFile file(::open(encoded(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!file.isOpen()) return std::nullopt;
  struct stat info {};
  // fstat on the open descriptor checks the same file that is then read, refusing directories and
  // devices.
  if (::fstat(file.fd(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  QCryptographicHash hash(QCryptographicHash::Sha256);
  const bool isRead = readInPieces(file.fd(), [&hash](const char* data, qsizetype length) {
    hash.addData(QByteArrayView(data, length));
  });
  if (!isRead) return std::nullopt;
  // Lowercase hex. isValidFile compares it as an exact string.
  return QString::fromLatin1(hash.result().toHex());
}

}  // namespace

bool readInPieces(int fd, const std::function<void(const char* data, qsizetype length)>& piece) {
  // One buffer is reused for every piece, so the callback must not keep the pointer after it
  // returns.
  QByteArray buffer(1 << 20, Qt::Uninitialized);
  for (;;) {
    const ssize_t count = ::read(fd, buffer.data(), static_cast<size_t>(buffer.size()));
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return false;
    // A zero-byte read is end of file, which counts as success. EINTR is retried above.
    if (count == 0) return true;
    piece(buffer.constData(), count);
  }
}

void OpenFile::close() {
  if (fd_ >= 0) ::close(fd_);
  // Resetting to -1 makes a second close, or the destructor, a no-op.
  fd_ = -1;
}

int openInCache(const QString& path, int flags) {
  // New files get mode 0600. Failures throw with the path in the message.
  const int fd = ::open(encoded(path).constData(), flags | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), path.toStdString());
  return fd;
}

void writeAll(int fd, const char* data, qsizetype length, const QString& path) {
  qsizetype done = 0;
  while (done < length) {
    // write may accept fewer bytes than asked, so the loop continues from where it stopped.
    const ssize_t count = ::write(fd, data + done, static_cast<size_t>(length - done));
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) throw std::system_error(errno, std::generic_category(), path.toStdString());
    done += count;
  }
}

QString cacheFolder() { return paths::join(paths::userCache(), QStringLiteral("halvex-client-updates")); }

void ensurePrivateFolder(const QString& folder) {
  paths::makePrivateFolder(folder);
  const QByteArray name = encoded(folder);
  struct stat info {};
  // lstat does not follow links, so a symlinked folder fails the directory check.
  if (::lstat(name.constData(), &info) != 0) throw std::system_error(errno, std::generic_category(), name.toStdString());
  if (!S_ISDIR(info.st_mode)) throw std::system_error(ENOTDIR, std::generic_category(), name.toStdString());
  if (info.st_uid != ::geteuid()) throw std::system_error(EPERM, std::generic_category(), name.toStdString());
  // A folder with mode 0755 is tightened to 0700. One with mode 0700 is left alone.
  if ((info.st_mode & 077) != 0 && ::chmod(name.constData(), 0700) != 0) {
    throw std::system_error(errno, std::generic_category(), name.toStdString());
  }
}

void cleanInstalledPackages(const QString& folder, int installedBuild) {
  QDir dir(folder);
  if (!dir.exists()) return;
  // Matches build number, 64-hex digest and package type, with an optional ".sig", ".part",
  // ".part.blocks" or ".lock" suffix. These are the lock, part and work files the download code
  // creates.
  const QRegularExpression pattern(
      QStringLiteral("^halvex-update-(\\d+)-[a-f0-9]{64}\\.%1(?:\\.sig|\\.part(?:\\.blocks)?|\\.lock)?$")
          .arg(QRegularExpression::escape(updateBuild().packageType)));
  for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
    const QRegularExpressionMatch match = pattern.match(name);
    if (!match.hasMatch()) continue;
    bool isNumber = false;
    // Another package type, or any name that does not match, is never removed.
    const qlonglong build = match.captured(1).toLongLong(&isNumber);
    // A build too large for a number is newer than any installed one.
    if (!isNumber || build > installedBuild) continue;
    // A file that cannot go (held by another process) waits for a later start.
    ::unlink(encoded(dir.filePath(name)).constData());
  }
}

std::optional<qint64> fileLength(const QString& path) {
  struct stat info {};
  // Symbolic links and non-regular files count as absent.
  if (::lstat(encoded(path).constData(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return static_cast<qint64>(info.st_size);
}

// A missing file counts as removed. errno is read only when unlink has failed.
bool removeFile(const QString& path) { return ::unlink(encoded(path).constData()) == 0 || errno == ENOENT; }

QCoro::Task<std::optional<QString>> sha256OfFile(QString path) {
  auto hashing = inBackground(QThreadPool::globalInstance(), [path] { return hashFile(path); });
  co_return co_await std::move(hashing);
}

QCoro::Task<bool> isValidFile(QString path, qint64 length, QString digest) {
  // A length mismatch, including a missing file, answers false without hashing anything.
  if (fileLength(path) != length) co_return false;
  auto hashing = sha256OfFile(path);
  const std::optional<QString> actual = co_await std::move(hashing);
  // An unreadable file gives none and so fails.
  co_return actual && *actual == digest;
}

std::optional<QByteArray> readSmallFile(const QString& path, qint64 maxBytes) {
  OpenFile file(::open(encoded(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!file.isOpen()) return std::nullopt;
  struct stat info {};
  // The size limit is checked before allocating, so an oversized file is never read.
  if (::fstat(file.fd(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > maxBytes) return std::nullopt;
  QByteArray bytes(static_cast<qsizetype>(info.st_size), Qt::Uninitialized);
  qsizetype done = 0;
  while (done < bytes.size()) {
    const ssize_t count = ::read(file.fd(), bytes.data() + done, static_cast<size_t>(bytes.size() - done));
    if (count < 0 && errno == EINTR) continue;
    // A file that shrinks after fstat gives none, not a short result.
    if (count <= 0) return std::nullopt;
    done += count;
  }
  return bytes;
}

void writeFileDurably(const QString& path, const QByteArray& bytes) {
  const QString temporary = path + QStringLiteral(".new");
  ::unlink(encoded(temporary).constData());
  // Removing any stale temporary first lets O_EXCL create a fresh one.
  OpenFile file(openInCache(temporary, O_WRONLY | O_CREAT | O_EXCL));
  writeAll(file.fd(), bytes.constData(), bytes.size(), temporary);
  // Syncing before the rename means the new name never points at data not yet on disk.
  if (::fsync(file.fd()) != 0) throw std::system_error(errno, std::generic_category(), temporary.toStdString());
  if (::rename(encoded(temporary).constData(), encoded(path).constData()) != 0) {
    throw std::system_error(errno, std::generic_category(), path.toStdString());
  }
}

}  // namespace halvex::updates
