/*
 * Keeps one main window per user and instance name, using a Unix stream socket in the user's
 * private runtime folder. acquireStartLock serialises start-up with flock on a ".lock" file beside
 * the socket. askRunningMainToShow sends the activation request and expects a one-byte answer.
 * markAsMain unlinks whatever socket sits at the name and listens on a fresh one, so it relies on
 * the start-up lock being held. The listening side accepts only this user's connections, reads the
 * request under a timeout, runs the handler and answers '1' or '0'.
 */
#include "host/platform/linux/linux_single_instance.h"

#include <QFile>
#include <QLocalSocket>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <memory>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "host/platform/linux/runtime_folder.h"

namespace halvex::host::linux_platform {

namespace {

// A connection that has not sent its request by then is dropped.
constexpr int kRequestTimeoutMs = 5000;

// Reads errno as it is now, which is why callers save this text before a close can change errno.
QString systemError() { return QString::fromLocal8Bit(std::strerror(errno)); }

// Fails when the encoded path plus its terminating zero does not fit sun_path. On Linux that array
// has 108 bytes, so a 107-byte path fits and a 108-byte one does not.
bool socketAddress(const QString& path, sockaddr_un& address) {
  const QByteArray encoded = QFile::encodeName(path);
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (encoded.size() >= static_cast<qsizetype>(sizeof address.sun_path)) return false;
  std::memcpy(address.sun_path, encoded.constData(), encoded.size());
  return true;
}

int remainingMs(std::chrono::steady_clock::time_point deadline) {
  // Clamped at 0 because poll waits forever on a negative timeout.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

LinuxSingleInstance::LinuxSingleInstance(QString instanceName) : instanceName_(std::move(instanceName)) {}

LinuxSingleInstance::~LinuxSingleInstance() {
  // The notifier is deleted before its descriptor is closed.
  delete notifier_;
  if (listenFd_ >= 0) {
    ::close(listenFd_);
    // A later main may have replaced the socket after this one stopped answering; leave its own.
    struct stat status {};
    // The device and inode recorded at bind time identify the socket file this process created.
    const QByteArray path = QFile::encodeName(socketPath_);
    if (::lstat(path.constData(), &status) == 0 && status.st_dev == socketDevice_ &&
        status.st_ino == socketInode_) {
      ::unlink(path.constData());
    }
  }
  // Runs last, and does nothing if the lock was already released.
  releaseStartLock();
}

// Stores the message for errorText_ and returns false, so callers can write "return fail(...)".
bool LinuxSingleInstance::fail(const QString& what) {
  errorText_ = what;
  return false;
}

// Resolves the folder and socket path once. The length check here lets later callers ignore the
// result of socketAddress.
bool LinuxSingleInstance::ensureFolder() {
  if (!folder_.isEmpty()) return true;
  QString whyNot;
  folder_ = userRuntimeFolder(&whyNot);
  if (folder_.isEmpty()) return fail(QStringLiteral("no private runtime folder: ") + whyNot);
  socketPath_ = folder_ + u'/' + instanceName_;
  sockaddr_un address;
  if (!socketAddress(socketPath_, address)) return fail(QStringLiteral("the runtime folder's path is too long: ") + folder_);
  return true;
}

bool LinuxSingleInstance::acquireStartLock() {
  // A lock already held returns true without calling flock again.
  if (lockFd_ >= 0) return true;
  if (!ensureFolder()) return false;
  const QString lockPath = socketPath_ + QStringLiteral(".lock");
  // Close-on-exec: windows the application starts must not inherit the lock.
  const int fd = ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(QStringLiteral("cannot open the start-up lock %1: %2").arg(lockPath, systemError()));
  // Blocks until the holder releases the lock or exits; EINTR retries.
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    const QString why = systemError();
    ::close(fd);
    return fail(QStringLiteral("cannot take the start-up lock %1: %2").arg(lockPath, why));
  }
  lockFd_ = fd;
  return true;
}

void LinuxSingleInstance::releaseStartLock() {
  // Does nothing when the lock is not held, so both an explicit release and the destructor can
  // call it.
  if (lockFd_ < 0) return;
  ::flock(lockFd_, LOCK_UN);
  ::close(lockFd_);
  lockFd_ = -1;
}

bool LinuxSingleInstance::askRunningMainToShow(std::chrono::milliseconds timeout) {
  if (!ensureFolder()) return false;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  sockaddr_un address;
  // The result is ignored because ensureFolder already checked that the path fits.
  socketAddress(socketPath_, address);

  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  const auto answered = [&]() -> bool {
    // No socket, or one nobody listens on (a main that crashed): no running main window.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return false;
    // sizeof counts the literal's terminating zero, which is not sent.
    const std::size_t requestSize = sizeof kActivationRequest - 1;
    if (::send(fd, kActivationRequest, requestSize, MSG_NOSIGNAL) != static_cast<ssize_t>(requestSize)) return false;
    for (;;) {
      pollfd waiting{fd, POLLIN, 0};
      // Waits only for the time left; after EINTR the remaining time is recomputed.
      const int ready = ::poll(&waiting, 1, remainingMs(deadline));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return false;  // no answer in time: hung, or busy for too long
      char answer = 0;
      const ssize_t got = ::recv(fd, &answer, 1, 0);
      // A readiness report may still find no byte (EAGAIN); the loop then polls again with the
      // time left.
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      // Only '1' means shown. A '0', meaning the handler declined, or a closed connection (got 0)
      // gives false.
      return got == 1 && answer == '1';
    }
  }();
  ::close(fd);
  return answered;
}

bool LinuxSingleInstance::markAsMain(ActivationHandler onActivate) {
  if (!ensureFolder()) return false;
  sockaddr_un address;
  socketAddress(socketPath_, address);
  const QByteArray path = QFile::encodeName(socketPath_);

  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail(QStringLiteral("cannot make the instance socket: ") + systemError());
  // Holding the start-up lock, whatever is at the name is a dead or unanswering main's socket.
  ::unlink(path.constData());
  // Up to 16 pending connections can queue before they are accepted.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
    const QString why = systemError();
    ::close(fd);
    return fail(QStringLiteral("cannot listen on %1: %2").arg(socketPath_, why));
  }
  struct stat status {};
  // The identity of the file just bound, compared by the destructor before it unlinks the socket.
  if (::lstat(path.constData(), &status) == 0) {
    socketDevice_ = status.st_dev;
    socketInode_ = status.st_ino;
  }
  listenFd_ = fd;
  onActivate_ = std::move(onActivate);
  // Fires when connections are waiting; acceptConnections drains all of them at each firing.
  notifier_ = new QSocketNotifier(fd, QSocketNotifier::Read);
  connect(notifier_, &QSocketNotifier::activated, this, [this] { acceptConnections(); });
  return true;
}

void LinuxSingleInstance::acceptConnections() {
  for (;;) {
    // Accepted connections are non-blocking and close-on-exec; the loop continues until accept
    // reports none left.
    const int connection = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (connection < 0) {
      if (errno == EINTR) continue;
      return;  // EAGAIN: none left; anything else: the next one may fare better
    }
    // The folder admits only this user; the peer's credentials say so once more.
    ucred peer{};
    socklen_t peerSize = sizeof peer;
    // A connection that fails this check is closed without any answer.
    if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &peerSize) != 0 || peer.uid != ::geteuid()) {
      ::close(connection);
      continue;
    }
    serve(connection);
  }
}

void LinuxSingleInstance::serve(int connection) {
  // The QLocalSocket takes over the descriptor and is owned by this object until deleteLater runs.
  auto* socket = new QLocalSocket(this);
  if (!socket->setSocketDescriptor(connection)) {
    ::close(connection);
    delete socket;
    return;
  }
  // Shared by the timeout and by a wrong request: the connection is cut and its socket deleted.
  const auto drop = [socket] {
    socket->abort();
    socket->deleteLater();
  };
  // The timer's context is the socket, so the timer is dropped if the socket goes first.
  QTimer::singleShot(kRequestTimeoutMs, socket, drop);
  connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
  // The buffer outlives each readyRead call because a request may arrive in pieces.
  auto received = std::make_shared<QByteArray>();
  connect(socket, &QLocalSocket::readyRead, socket, [this, socket, received, drop] {
    const QByteArray expected(kActivationRequest);
    if (received->size() >= expected.size()) return;  // answered already; anything more is noise
    // Reads no more than is still missing: with 3 bytes of an N-byte request received, at most N−3
    // more are read.
    received->append(socket->read(expected.size() - received->size()));
    // A wrong byte drops the connection at once instead of waiting for the timeout.
    if (!expected.startsWith(*received)) return drop();
    if (received->size() < expected.size()) return;
    // Runs once per complete request; without a handler the answer is '0'.
    const bool shown = onActivate_ && onActivate_();
    socket->write(shown ? "1" : "0");
    socket->disconnectFromServer();  // after the answer is written
  });
}

}  // namespace halvex::host::linux_platform
