/*
 * Starts and stops a private Xvfb server for XvfbServer. start forks Xvfb with -displayfd pointing
 * at an inherited pipe, reads the display number it reports, and polls its Unix socket until a
 * connect succeeds. Only then does it set DISPLAY, remembering any previous value. Every failing
 * path goes through stop, so no half-started server is left behind. stop sends SIGTERM, waits up
 * to five seconds before SIGKILL, and restores or unsets DISPLAY.
 */
#include "tests/support/xvfb_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace halvex::testing {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// One deadline covers both the wait for the display number and the wait for connections.
constexpr auto kStartLimit = 15s;

// Xvfb listens on /tmp/.X11-unix/X followed by the display number; for number 99 the probe
// connects to /tmp/.X11-unix/X99. A successful connect shows that it serves clients, and the probe
// socket is closed at once.
bool acceptsConnections(const std::string& displayNumber) {
  const int socketDescriptor = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socketDescriptor < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = "/tmp/.X11-unix/X" + displayNumber;
  // The address is zero-initialised and at most size minus one bytes are copied, so sun_path stays
  // terminated.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  const bool isConnected =
      connect(socketDescriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(socketDescriptor);
  return isConnected;
}

}  // namespace

XvfbServer::XvfbServer(std::string screen, std::vector<std::string> extra)
    : screen_(std::move(screen)), extra_(std::move(extra)) {}

XvfbServer::~XvfbServer() { stop(); }

bool XvfbServer::start(std::string* failure) {
  const auto fail = [&](const std::string& reason) {
    if (failure) *failure = reason;
    stop();
    return false;
  };
  // A second start on a running server does nothing and keeps its DISPLAY.
  if (isRunning()) return true;

  int pipeDescriptors[2];
  if (pipe2(pipeDescriptors, O_CLOEXEC) != 0) return fail("no pipe");
  const int readEnd = pipeDescriptors[0];
  // Above 3, so that the duplicate below is a real one that drops close-on-exec.
  const int writeEnd = fcntl(pipeDescriptors[1], F_DUPFD_CLOEXEC, 10);
  // Only the duplicate at 10 or above is kept, so the original write descriptor is closed here.
  close(pipeDescriptors[1]);
  if (writeEnd < 0) {
    close(readEnd);
    return fail("no pipe");
  }

  // Xvfb writes the display number it chose to descriptor 3 once it is ready. It is ended with
  // this process too, so that a test that crashes leaves no server behind.
  std::vector<std::string> arguments{"Xvfb", "-displayfd", "3", "-screen", "0", screen_,
                                     "-nolisten", "tcp", "-noreset"};
  arguments.insert(arguments.end(), extra_.begin(), extra_.end());
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  // The parent's id is taken before the fork so the child can check it after prctl.
  const pid_t parent = getpid();
  process_ = fork();
  if (process_ == 0) {
    // PR_SET_PDEATHSIG only covers a parent that dies after this call; the getppid check catches a
    // parent that died between the fork and the prctl.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    const int discard = open("/dev/null", O_RDWR);
    dup2(discard, STDIN_FILENO);
    dup2(discard, STDOUT_FILENO);
    dup2(discard, STDERR_FILENO);
    // dup2 does not copy close-on-exec, so descriptor 3 survives the exec while writeEnd itself is
    // closed by it.
    dup2(writeEnd, 3);  // without close-on-exec
    execvp("Xvfb", argv.data());
    // If the exec fails, the child exits with 127 and the pipe closes, so the parent reads
    // end-of-file and fails with an empty number.
    _exit(127);
  }
  // The parent drops its write end, so once the child's copy closes, read returns 0 instead of
  // blocking.
  close(writeEnd);
  if (process_ < 0) {
    close(readEnd);
    process_ = -1;
    return fail("Xvfb cannot be started");
  }

  std::string number;
  const Clock::time_point deadline = Clock::now() + kStartLimit;
  // Reads until a newline ends the number, or until the deadline, end-of-file or an error; a
  // number split across reads is joined, for example "9" then "9\n".
  while (number.empty() || number.back() != '\n') {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd readable{readEnd, POLLIN, 0};
    if (left.count() <= 0 || poll(&readable, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[32];
    const ssize_t count = read(readEnd, buffer, sizeof buffer);
    if (count <= 0) break;
    number.append(buffer, static_cast<std::size_t>(count));
  }
  close(readEnd);
  while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
  if (number.empty()) return fail("Xvfb did not report its display");

  // Xvfb reports its number before it accepts clients, so the socket is polled every 10 ms within
  // what is left of the same deadline.
  while (!acceptsConnections(number)) {
    if (Clock::now() >= deadline) return fail("Xvfb does not accept connections");
    std::this_thread::sleep_for(10ms);
  }
  display_ = ":" + number;
  // The previous DISPLAY is kept only once the server works, so stop can put it back.
  if (const char* previous = std::getenv("DISPLAY")) {
    hadDisplay_ = true;
    previousDisplay_ = previous;
  }
  setenv("DISPLAY", display_.c_str(), 1);
  return true;
}

void XvfbServer::stop() {
  if (process_ > 0) {
    kill(process_, SIGTERM);
    const Clock::time_point deadline = Clock::now() + 5s;
    int status = 0;
    // Polls with WNOHANG every 5 ms; after five seconds SIGKILL and a blocking waitpid reap the
    // process.
    while (waitpid(process_, &status, WNOHANG) == 0) {
      if (Clock::now() >= deadline) {
        kill(process_, SIGKILL);
        waitpid(process_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(5ms);
    }
    process_ = -1;
  }
  // DISPLAY is only changed after a successful start, so a start that failed earlier leaves the
  // environment as it was.
  if (!display_.empty()) {
    if (hadDisplay_) {
      setenv("DISPLAY", previousDisplay_.c_str(), 1);
    } else {
      unsetenv("DISPLAY");
    }
    display_.clear();
  }
}

}  // namespace halvex::testing
