#pragma once

// Terminal commands on Windows: Windows PowerShell 5 in the project folder with UTF-8 output,
// errors that stop the script, the exit code of the last native program, and a PATH on which
// real installations come before the Windows Store aliases. A stop ends the process tree with
// taskkill, or the process itself when taskkill cannot.

#include "app/features/tasks/process_terminal_runner.h"

namespace halvex::tasks {

class PowerShellTerminalRunner : public ProcessTerminalRunner {
 public:
  // The -Command text that runs BODY.
  static QString commandText(const QString& body);
  // The script part that puts the Windows Store alias folder last on PATH.
  static QString pathPreamble();

 protected:
  TerminalLaunch prepare(const TerminalCommand& command) const override;
  QCoro::Task<> stop(QProcess& process, qint64 processId) override;
  void stopNow(QProcess& process, qint64 processId) noexcept override;
};

}  // namespace halvex::tasks
