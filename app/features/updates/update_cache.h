#pragma once

// The update cache: the user's private folder of packages and their companion files (".part",
// ".part.blocks", ".lock", ".sig"). Never a fixed name in a shared temporary folder: another user
// could plant a folder or a link there before us. Every file in it is opened without following
// links.

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

namespace halvex::updates {

// An open file descriptor, closed when it goes out of scope.
class OpenFile {
 public:
  OpenFile() = default;
  explicit OpenFile(int fd) : fd_(fd) {}
  ~OpenFile() { close(); }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int fd() const { return fd_; }
  bool isOpen() const { return fd_ >= 0; }
  void close();

 private:
  int fd_ = -1;
};

// Opens PATH (created with mode 0600 when FLAGS say so) without following a link. Throws
// std::system_error.
int openInCache(const QString& path, int flags);
// Writes LENGTH bytes of DATA whole. Throws std::system_error naming PATH.
void writeAll(int fd, const char* data, qsizetype length, const QString& path);

// Reads FD from where it stands to its end in pieces of 1 MiB, handing each to PIECE; false when a
// read fails.
bool readInPieces(int fd, const std::function<void(const char* data, qsizetype length)>& piece);

// The cache folder's path (not created).
QString cacheFolder();

// Creates FOLDER (private, 0700) when missing and checks that it is ours: a real folder, not a
// link, owned by this user; rights wider than the user's own are taken back. Throws
// std::system_error when it cannot be made or belongs to someone else.
void ensurePrivateFolder(const QString& folder);

// Deletes the packages and companion files of builds up to INSTALLED_BUILD; names that do not
// match the package pattern exactly are left alone, and a file that cannot be removed is passed
// over. Blocking: run it on a worker.
void cleanInstalledPackages(const QString& folder, int installedBuild);

// File helpers on the cache's files; none follows a link in the last component.
std::optional<qint64> fileLength(const QString& path);  // none when absent or not a plain file
bool removeFile(const QString& path);                   // true when it is gone
// The file's SHA-256 as 64 lowercase hexadecimal digits, read on a worker; none when it cannot be
// read.
QCoro::Task<std::optional<QString>> sha256OfFile(QString path);
// Exists with LENGTH bytes and the SHA-256 DIGEST.
QCoro::Task<bool> isValidFile(QString path, qint64 length, QString digest);
// Reads a small file whole (at most MAX_BYTES); none when absent or longer.
std::optional<QByteArray> readSmallFile(const QString& path, qint64 maxBytes);
// Writes BYTES to PATH through a temporary name, flushed to disk, then renamed over it.
void writeFileDurably(const QString& path, const QByteArray& bytes);

}  // namespace halvex::updates
