#pragma once

// Terminal commands on Linux: bash in the project folder, under a keeper in a session and process
// group of its own, so that a stop, the command's end and the client's end reach everything the
// command started, also what left the group: SIGTERM to all of it, then, after a grace period,
// SIGKILL to whatever ignored it.

#include <chrono>

#include "app/features/tasks/process_terminal_runner.h"

namespace halvex::tasks {

class BashTerminalRunner : public ProcessTerminalRunner {
 public:
  explicit BashTerminalRunner(std::chrono::milliseconds stopGrace = std::chrono::milliseconds(2000))
      : stopGrace_(stopGrace) {}

 protected:
  TerminalLaunch prepare(const TerminalCommand& command) const override;
  void configure(QProcess& process) const override;
  QCoro::Task<> stop(QProcess& process, qint64 processId) override;
  void stopNow(QProcess& process, qint64 processId) noexcept override;
  int crashExitCode(const QProcess& process) const override;

 private:
  std::chrono::milliseconds stopGrace_;
};

}  // namespace halvex::tasks
