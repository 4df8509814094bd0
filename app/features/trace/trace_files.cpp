/*
 * Holds the file work shared by the step log and the shell log: checking ids, building a reply's
 * path under the support folder, appending one durable line with POSIX calls, replacing a file
 * through a temporary, and reading a whole file. Failures surface as std::system_error carrying
 * errno. appendLine and replaceFile create the parent folder first.
 */
#include "app/features/trace/trace_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <cerrno>
#include <system_error>

#include "app/core/platform/durable_files.h"
#include "app/core/platform/paths.h"
#include "app/core/platform/private_folder.h"

namespace halvex::trace_files {

namespace {

// Must run right after the failing call, before anything else can change errno.
[[noreturn]] void fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

// Loops over short writes and retries on EINTR; any other error throws.
void writeAll(int descriptor, const char* data, qsizetype size) {
  while (size > 0) {
    const ssize_t written = ::write(descriptor, data, static_cast<size_t>(size));
    if (written < 0) {
      if (errno == EINTR) continue;
      fail("write");
    }
    data += written;
    size -= written;
  }
}

// Closes the descriptor on every exit from appendLine, including a throw.
struct Descriptor {
  int value;
  ~Descriptor() {
    if (value >= 0) ::close(value);
  }
};

}  // namespace

bool isLogId(const QString& id) {
  // Anchored as a whole: "$" alone also matches before a final line feed.
  static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_-]{1,80}")));
  return pattern.match(id).hasMatch();
}

std::optional<QString> replyFile(const QString& folder, const QString& accountId, const QString& replyId,
                                 const QString& suffix) {
  if (!isLogId(accountId) || !isLogId(replyId)) return std::nullopt;
  const QString support = paths::appSupport();
  if (support.isEmpty()) return std::nullopt;
  // Folder "Shell", account "a1", reply "r9" and suffix ".jsonl" give <support>/Shell/a1/r9.jsonl.
  return paths::join(paths::join(support, folder), accountId, replyId + suffix);
}

void appendLine(const QString& file, const QByteArray& line) {
  paths::makePrivateFolder(QFileInfo(file).absolutePath());
  // With O_APPEND each write lands at the current end; the 0600 mode applies only when the file is
  // created.
  Descriptor out{::open(QFile::encodeName(file).constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600)};
  if (out.value < 0) fail("open");
  struct stat status {};
  if (::fstat(out.value, &status) != 0) fail("fstat");
  QByteArray bytes;
  bytes.reserve(line.size() + 2);
  // An empty file needs no separator; otherwise its last byte is read, and a line feed is added in
  // front unless that byte is one.
  if (status.st_size > 0) {
    char last = '\n';
    if (::pread(out.value, &last, 1, status.st_size - 1) != 1) fail("pread");
    if (last != '\n') bytes.append('\n');
  }
  bytes.append(line);
  bytes.append('\n');
  // One write: a kill between two writes could otherwise leave the line without its end.
  writeAll(out.value, bytes.constData(), bytes.size());
  // The line is flushed before returning, so a caller that was not thrown at can count it as
  // stored.
  if (::fsync(out.value) != 0) fail("fsync");
}

void replaceFile(const QString& file, const QByteArray& bytes) {
  const QString folder = QFileInfo(file).absolutePath();
  paths::makePrivateFolder(folder);
  const QString temporary = file + QStringLiteral(".tmp");
  ::unlink(QFile::encodeName(temporary).constData());
  files::writeNewFileDurably(temporary, bytes);
  files::renameReplacing(temporary, file);
  // The folder is synced after the rename so that the new name is flushed too.
  files::syncFolder(folder);
}

std::optional<QByteArray> readWhole(const QString& file) { return files::readFileIfPresent(file); }

}  // namespace halvex::trace_files
