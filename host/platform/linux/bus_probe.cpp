/*
 * Checks that a D-Bus address will answer before the D-Bus library is allowed to connect to it.
 * busAnswers splits the address into its semicolon-separated entries and builds a Unix socket
 * address from each entry's path or abstract key. socketAnswers then connects without blocking,
 * sends the credentials byte and an AUTH EXTERNAL line, and waits for any reply. A single
 * deadline, shared through waitFor and remainingMs, covers every entry, so the whole probe stays
 * within the timeout.
 */
#include "host/platform/linux/bus_probe.h"

#include <QByteArray>
#include <QStringList>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace halvex::host::linux_platform {

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll waits forever on a negative timeout. For example, 120 ms left gives
// 120, and a deadline already past gives 0, so poll returns at once.
int remainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// EINTR restarts the poll with the time left recomputed. The result is true only when one of the
// requested events is set; a timeout, an error, or only POLLERR or POLLHUP gives false.
bool waitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd waiting{fd, events, 0};
    const int ready = ::poll(&waiting, 1, remainingMs(deadline));
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0 && (waiting.revents & events);
  }
}

// Connects to the socket at ADDRESS and asks to authenticate; any line back is an answer.
bool socketAnswers(const sockaddr_un& address, socklen_t addressSize, Clock::time_point deadline) {
  // Non-blocking, so neither connect nor a silent peer can hold the thread past the deadline.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  const bool answered = [&] {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), addressSize) != 0) {
      // A non-blocking connect may report EINPROGRESS or EAGAIN. Either way the code waits for
      // writability, and SO_ERROR then tells whether the connection was actually made.
      if (errno != EINPROGRESS && errno != EAGAIN) return false;
      if (!waitFor(fd, POLLOUT, deadline)) return false;
      int error = 0;
      socklen_t size = sizeof error;
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) return false;
    }
    // The credentials byte, then the first authentication line, as every client begins.
    QByteArray hello(1, '\0');
    // The effective uid is written as decimal digits and then hex-encoded: uid 1000 becomes
    // "1000", then "31303030".
    hello += "AUTH EXTERNAL " + QByteArray::number(::geteuid()).toHex() + "\r\n";
    // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE. A short send counts as no
    // answer.
    if (::send(fd, hello.constData(), hello.size(), MSG_NOSIGNAL) != hello.size()) return false;
    if (!waitFor(fd, POLLIN, deadline)) return false;
    char answer[64];
    // Any byte back counts, whether the server accepts or rejects. A closed connection (0) or an
    // error counts as silence.
    return ::recv(fd, answer, sizeof answer, 0) > 0;
  }();
  ::close(fd);
  // The lambda returns early on failure, so this is where the descriptor gets closed on every
  // path.
  return answered;
}

// Address values are percent-escaped; for example, "%2f" becomes "/".
QByteArray unescaped(const QString& value) { return QByteArray::fromPercentEncoding(value.toUtf8()); }

}  // namespace

QString systemBusAddress() {
  const QString address = qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS");
  return address.isEmpty() ? QStringLiteral("unix:path=/var/run/dbus/system_bus_socket") : address;
}

bool busAnswers(const QString& address, std::chrono::milliseconds timeout) {
  // One deadline for all entries, so later entries get only the time the earlier ones left.
  const Clock::time_point deadline = Clock::now() + timeout;
  for (const QString& entry : address.split(u';', Qt::SkipEmptyParts)) {
    // The first entry of another transport returns true, even after earlier unix entries failed.
    if (!entry.startsWith(QLatin1String("unix:"))) return true;
    sockaddr_un socketAddress{};
    socketAddress.sun_family = AF_UNIX;
    socklen_t addressSize = 0;
    // mid(5) drops "unix:", leaving comma-separated key=value pairs such as
    // "path=/run/dbus/system_bus_socket".
    for (const QString& pair : entry.mid(5).split(u',', Qt::SkipEmptyParts)) {
      const QByteArray value = unescaped(pair.section(u'=', 1));
      const QString key = pair.section(u'=', 0, 0);
      // Values longer than sun_path minus one are skipped. The spare byte holds the terminating
      // zero of a path, or the leading zero of an abstract name.
      if (value.size() >= static_cast<qsizetype>(sizeof socketAddress.sun_path) - 1) continue;
      if (key == QLatin1String("path")) {
        // sun_path was zeroed by the {} initialiser, so the copied path stays terminated and the
        // full structure size can be passed.
        std::memcpy(socketAddress.sun_path, value.constData(), value.size());
        addressSize = sizeof socketAddress;
      } else if (key == QLatin1String("abstract")) {
        std::memcpy(socketAddress.sun_path + 1, value.constData(), value.size());
        // An abstract name is a zero byte followed by unterminated name bytes, so the length
        // counts exactly those bytes: the name "x" gives offset + 2.
        addressSize = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + value.size());
      }
    }
    if (addressSize == 0) return true;  // another kind of local address: left to the library
    // One reachable entry is enough; otherwise the next entry is tried.
    if (socketAnswers(socketAddress, addressSize, deadline)) return true;
  }
  // Reached when every unix entry stayed silent, or when the address held no entries at all.
  return false;
}

}  // namespace halvex::host::linux_platform
