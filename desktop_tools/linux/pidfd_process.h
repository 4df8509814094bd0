#pragma once

// A process watched through a process file descriptor: it names the process itself, not its id,
// so a reused id cannot pass for it, and it becomes readable the moment the process ends.
// Termination signals to the tool are caught here too, so that a swap ends by putting the arrow
// back rather than leaving the ice pointer behind.

#include <memory>

#include "desktop_tools/desktop_system.h"

namespace halvex::desktop_tools::linux_desktop {

class PidfdProcess final : public WatchedProcess {
 public:
  // Null when the process does not run (or cannot be watched).
  static std::unique_ptr<PidfdProcess> open(ProcessId process);
  ~PidfdProcess() override;

  bool isRunning() override;
  void waitForExit(std::chrono::milliseconds timeout) override;

 private:
  explicit PidfdProcess(int descriptor) : descriptor_(descriptor) {}
  int descriptor_;
};

// Catches SIGTERM, SIGINT and SIGHUP from now on; they end waits early instead of the process.
void catchTerminationSignals();
bool isTerminationRequested();

}  // namespace halvex::desktop_tools::linux_desktop
