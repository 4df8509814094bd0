#pragma once

// The part of a terminal runner that every platform shares: start the interpreter as a child
// process, collect its two output streams as UTF-8 into the capped output (on a reading thread
// of the command's own), report it every 150 ms on the UI thread, and when the run stops, hand
// the stop to the platform and wait until it is done. configure, stopNow and crashExitCode run
// on the reading thread or may; stop runs on the UI thread, with the process owned by the
// reader.

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <chrono>

#include "app/features/tasks/terminal_runner.h"

class QProcess;

namespace halvex::tasks {

struct TerminalLaunch {
  QString program;
  QStringList arguments;
  QString workingFolder;
  QProcessEnvironment environment;
};

class ProcessTerminalRunner : public TerminalRunner {
 public:
  QCoro::Task<QString> run(TerminalCommand command, TerminalOutputCallback onOutput,
                           TerminalStopTest shouldStop) override;

 protected:
  // The interpreter, its arguments, folder and environment for COMMAND, or a refusal.
  virtual TerminalLaunch prepare(const TerminalCommand& command) const = 0;
  // Child set-up before the start (its own process group, for instance).
  virtual void configure(QProcess& process) const;
  // Ends the process with everything it started; done when they are gone.
  virtual QCoro::Task<> stop(QProcess& process, qint64 processId) = 0;
  // The same at once, without waiting: the run was abandoned while the command ran.
  virtual void stopNow(QProcess& process, qint64 processId) noexcept = 0;
  // The exit code to report for a process that a signal ended.
  virtual int crashExitCode(const QProcess& process) const;
  // Kills PROCESS, which lives on the thread that reads its output, from any thread.
  static void killFromAnyThread(QProcess& process);

  std::chrono::milliseconds reportInterval_{150};
};

}  // namespace halvex::tasks
