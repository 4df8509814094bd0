/*
 * Downloads a release package into the cache, resuming a ".part" file when it can, with one
 * transfer per package path in the process and one holder across processes. downloadTo finds or
 * creates the PackageTransfer for the path in the static transfers() map and attaches the caller's
 * progress listener. It starts runTransfer only when no shared task is running. runTransfer takes
 * an exclusive flock on a ".lock" file and answers an already valid package at once. Otherwise it
 * tries assembleFromBase when a base is given and no part exists, then downloads or resumes the
 * part, checks size and SHA-256 and renames it into place. When the shared task ends, its map
 * entry is erased.
 */
#include "app/features/updates/package_download.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <cerrno>
#include <map>
#include <memory>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <qcoro/qcorotimer.h>

#include "app/core/api/local_failure.h"
#include "app/core/async/shared_task.h"
#include "app/core/platform/paths.h"
#include "app/features/updates/package_blocks.h"
#include "app/features/updates/update_cache.h"
#include "app/features/updates/update_http.h"

namespace halvex::updates {

namespace {

using namespace std::chrono_literals;

// The codes by which the supported systems report that another holder has the lock.
bool isHeldElsewhere(int error) {
  // Any other errno from flock is treated by the caller as a real failure.
  return error == EWOULDBLOCK || error == EAGAIN || error == EACCES || error == 32 || error == 33 || error == 35;
}

// State shared by every caller waiting on one package: the running task, the last reported count
// and the listeners.
class PackageTransfer {
 public:
  using Listener = std::pair<int, DownloadProgress>;

  int listen(DownloadProgress progress) {
    // Ids start at 1 and only grow, so an id is never reused while the transfer lives.
    const int id = ++lastListener_;
    listeners_.emplace_back(id, std::move(progress));
    return id;
  }
  void stopListening(int id) {
    // An unknown id is ignored.
    std::erase_if(listeners_, [id](const Listener& listener) { return listener.first == id; });
  }
  qint64 received() const { return received_; }
  // A copy is told, so that a listener may join or leave while it hears.
  void tell(qint64 count, qint64 total) {
    // Stored first, so a caller joining later is told the latest count at once.
    received_ = count;
    const std::vector<Listener> copy = listeners_;
    for (const auto& [id, progress] : copy) {
      // An empty progress function is skipped.
      if (progress) progress(count, total);
    }
  }

  // Invalid until a caller starts the transfer. All callers then await this same task.
  SharedTask<QString> running;
  std::optional<CancelToken> runningToken;

 private:
  std::vector<Listener> listeners_;
  qint64 received_ = 0;
  int lastListener_ = 0;
};

// A function-local static keyed by the full package path.
std::map<QString, std::shared_ptr<PackageTransfer>>& transfers() {
  static std::map<QString, std::shared_ptr<PackageTransfer>> running;
  return running;
}

void throwIfCancelled(const std::optional<CancelToken>& token) {
  if (token && token->isCancelled()) throw UpdateCancelled();
}

// exactRange(500, 1000) gives "bytes 500-999/1000".
QString exactRange(qint64 from, qint64 size) {
  return QStringLiteral("bytes %1-%2/%3").arg(from).arg(size - 1).arg(size);
}

QCoro::Task<QString> runTransfer(std::shared_ptr<PackageTransfer> transfer, QString package, ClientRelease release,
                                 std::optional<QString> baseInstaller, std::optional<CancelToken> token) {
  const qint64 size = release.fileSizeBytes;
  const QString part = package + QStringLiteral(".part");
  // Capturing the shared_ptr keeps the transfer alive as long as the task reports.
  const auto tell = [transfer, size](qint64 count) { transfer->tell(count, size); };

  // Opened for append so the lock file is never truncated. The flock lasts until this descriptor
  // closes.
  OpenFile lock(openInCache(package + QStringLiteral(".lock"), O_WRONLY | O_APPEND | O_CREAT));
  auto network = makeDownloadNetwork();

  for (;;) {
    throwIfCancelled(token);
    // Non-blocking, so the wait becomes a loop that can notice cancellation.
    if (::flock(lock.fd(), LOCK_EX | LOCK_NB) == 0) break;
    const int error = errno;
    if (!isHeldElsewhere(error)) throw std::system_error(error, std::generic_category(), "update lock");
    // While another process holds the lock, its part length is reported as progress here.
    if (const auto length = fileLength(part)) tell(*length);
    co_await QCoro::sleepFor(std::chrono::milliseconds(kLockPollMilliseconds));
  }

  auto checkingPackage = isValidFile(package, size, release.sha256);
  // A package already finished and valid, for example by the other process, is answered without
  // any network use.
  if (co_await std::move(checkingPackage)) {
    tell(size);
    co_return package;
  }
  if (fileLength(package)) removeFile(package);

  // The delta runs only when no part exists, so a partial plain download is resumed rather than
  // rebuilt. On success, assembleFromBase leaves a complete part behind.
  if (baseInstaller && !fileLength(part)) {
    auto assembling = assembleFromBase(*network, release.downloadUrl, release.sha256, size, *baseInstaller, part, token,
                                       [tell](qint64 assembled) { tell(assembled); });
    co_await std::move(assembling);
  }

  // A second attempt happens only after a resumed attempt fails: a refused range or a checksum
  // mismatch.
  for (int attempt = 1; attempt <= 2; ++attempt) {
    qint64 have = fileLength(part).value_or(0);
    // A part of full length or more is verified. If it is wrong, it is removed and the download
    // starts from zero.
    if (have >= size) {
      auto checking = isValidFile(part, size, release.sha256);
      if (co_await std::move(checking)) break;
      removeFile(part);
      have = 0;
    }
    StreamRequest request{.url = release.downloadUrl, .receiveTimeout = 600s, .cancelToken = token};
    request.headers.append(qMakePair(QByteArray("Accept-Encoding"), QByteArray("identity")));
    // The open-ended range asks only for the bytes after those already held.
    if (have > 0) request.headers.append(qMakePair(QByteArray("Range"), QByteArray(QStringLiteral("bytes=%1-").arg(have).toLatin1())));
    auto opening = HttpStream::open(*network, request);
    auto answer = co_await std::move(opening);
    const int status = answer->status();
    if (status != 200 && status != 206 && status != 416) {
      throw UpdateNetworkError("HTTP status " + std::to_string(status));
    }
    // A 416, or a 206 whose span is not exactly have..size-1, discards the part. A resume gets one
    // retry from zero, while a fresh request fails outright.
    if (status == 416 || (status == 206 && QString::fromLatin1(answer->header("Content-Range")) != exactRange(have, size))) {
      answer->discard();
      removeFile(part);
      if (attempt == 1 && have > 0) continue;
      throw FormatFailure(QStringLiteral("Invalid update content range"));
    }
    const bool resumes = status == 206 && have > 0;
    // A 200 sends the whole body even when a range was asked for, so the part is rewritten from
    // byte 0.
    if (!resumes) have = 0;
    OpenFile file(openInCache(part, O_WRONLY | O_CREAT | (resumes ? O_APPEND : O_TRUNC)));
    tell(have);
    while (auto piece = co_await answer->nextPiece()) {
      throwIfCancelled(token);
      have += piece->size();
      // The size is checked before writing, so the part never grows past the release size.
      if (have > size) throw FormatFailure(QStringLiteral("Update exceeds expected size"));
      writeAll(file.fd(), piece->constData(), piece->size(), part);
      tell(have);
    }
    file.close();
    // The part is kept, so a later call can resume from it.
    if (have < size) throw UpdateNetworkError("Incomplete update package");
    auto checking = isValidFile(part, size, release.sha256);
    if (co_await std::move(checking)) break;
    removeFile(part);
    // A mismatch after a fresh download fails. After a resumed one, the removed part lets the loop
    // retry once from zero.
    if (!resumes || attempt == 2) throw FormatFailure(QStringLiteral("Update checksum mismatch"));
  }

  // The rename happens while the lock is still held, so waiting processes find the finished
  // package when they get the lock.
  if (::rename(QFile::encodeName(part).constData(), QFile::encodeName(package).constData()) != 0) {
    throw std::system_error(errno, std::generic_category(), package.toStdString());
  }
  tell(size);
  co_return package;
}

}  // namespace

QCoro::Task<QString> downloadTo(QString folder, ClientRelease release, DownloadProgress progress,
                                std::optional<QString> baseInstaller, std::optional<CancelToken> cancelToken) {
  for (;;) {
    // The folder is checked again on each pass, including after a restart.
    ensurePrivateFolder(folder);
    const QString package = paths::join(folder, release.packageName());
    auto& running = transfers();
    std::shared_ptr<PackageTransfer> transfer;
    if (auto found = running.find(package); found != running.end()) {
      transfer = found->second;
    } else {
      transfer = std::make_shared<PackageTransfer>();
      running.emplace(package, transfer);
    }
    const int listener = transfer->listen(progress);
    // A new listener hears the progress so far at once, before the next piece arrives.
    if (progress) progress(transfer->received(), release.fileSizeBytes);
    if (!transfer->running.isValid()) {
      transfer->runningToken = cancelToken;
      std::weak_ptr<PackageTransfer> weak = transfer;
      transfer->running = SharedTask<QString>(runTransfer(transfer, package, release, baseInstaller, cancelToken),
                                              [package, weak] {
                                                auto& map = transfers();
                                                auto found = map.find(package);
                                                if (found != map.end() && found->second == weak.lock()) map.erase(found);
                                              });
    }
    const SharedTask<QString> shared = transfer->running;
    try {
      QString path = co_await shared.result();
      transfer->stopListening(listener);
      co_return path;
    } catch (const UpdateCancelled&) {
      transfer->stopListening(listener);
      // Another caller's token stopped the shared download: a caller without a token of its own
      // starts it again.
      if (cancelToken) throw;
      continue;
    } catch (...) {
      // Any other failure detaches the listener and reaches every caller of the shared task.
      transfer->stopListening(listener);
      throw;
    }
  }
}

}  // namespace halvex::updates
