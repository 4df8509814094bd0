/*
 * Watches a process through a Linux process file descriptor, polling it for readability to tell
 * whether the process has ended. A handler records SIGTERM, SIGINT or SIGHUP in a flag that
 * isTerminationRequested reads.
 */
#include "desktop_tools/linux/pidfd_process.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>

namespace halvex::desktop_tools::linux_desktop {
namespace {

volatile std::sig_atomic_t terminationRequested = 0;

void noteTermination(int) { terminationRequested = 1; }

}  // namespace

std::unique_ptr<PidfdProcess> PidfdProcess::open(ProcessId process) {
  // Refuses id 0 and values beyond the positive pid_t range before the cast.
  if (process == 0 || process > 0x7FFFFFFF) return nullptr;
  const long descriptor = syscall(SYS_pidfd_open, static_cast<pid_t>(process), 0);
  if (descriptor < 0) return nullptr;
  return std::unique_ptr<PidfdProcess>(new PidfdProcess(static_cast<int>(descriptor)));
}

PidfdProcess::~PidfdProcess() { close(descriptor_); }

bool PidfdProcess::isRunning() {
  pollfd watch{descriptor_, POLLIN, 0};
  // With a zero timeout, 0 means no event yet, so the process still runs. A poll error also counts
  // as not running.
  return poll(&watch, 1, 0) == 0;
}

void PidfdProcess::waitForExit(std::chrono::milliseconds timeout) {
  pollfd watch{descriptor_, POLLIN, 0};
  poll(&watch, 1, static_cast<int>(timeout.count()));  // a signal ends it early, as intended
}

void catchTerminationSignals() {
  struct sigaction action {};
  action.sa_handler = noteTermination;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no restart: a wait in progress returns
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
}

bool isTerminationRequested() { return terminationRequested != 0; }

}  // namespace halvex::desktop_tools::linux_desktop
