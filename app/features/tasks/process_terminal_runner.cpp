#include "app/features/tasks/process_terminal_runner.h"

#include <qcoro/qcoroprocess.h>
#include <qcoro/qcorosignal.h>

#include <QProcess>
#include <QStringDecoder>
#include <QTimer>
#include <optional>

#include "app/core/api/local_failure.h"

namespace halvex::tasks {

void ProcessTerminalRunner::configure(QProcess&) const {}

int ProcessTerminalRunner::crashExitCode(const QProcess& process) const { return process.exitCode(); }

QCoro::Task<QString> ProcessTerminalRunner::run(TerminalCommand command, TerminalOutputCallback onOutput,
                                                TerminalStopTest shouldStop) {
  const TerminalLaunch launch = prepare(command);
  QProcess process;
  process.setProgram(launch.program);
  process.setArguments(launch.arguments);
  process.setWorkingDirectory(launch.workingFolder);
  process.setProcessEnvironment(launch.environment);
  // Nothing answers a command that asks for input; it reads end of file instead of hanging.
  process.setStandardInputFile(QProcess::nullDevice());
  configure(process);

  TerminalOutput output;
  // One decoder per stream keeps a character split between two chunks whole; malformed bytes
  // become replacement characters.
  QStringDecoder outputDecoder(QStringDecoder::Utf8);
  QStringDecoder errorDecoder(QStringDecoder::Utf8);
  auto drain = [&] {
    output.append(outputDecoder.decode(process.readAllStandardOutput()), false);
    output.append(errorDecoder.decode(process.readAllStandardError()), true);
  };
  QObject::connect(&process, &QProcess::readyReadStandardOutput, &process,
                   [&] { output.append(outputDecoder.decode(process.readAllStandardOutput()), false); });
  QObject::connect(&process, &QProcess::readyReadStandardError, &process,
                   [&] { output.append(errorDecoder.decode(process.readAllStandardError()), true); });

  process.start();
  const std::chrono::milliseconds startLimit(30000);
  const bool started = co_await qCoro(process).waitForStarted(startLimit);
  if (!started) {
    throw LocalFailure(QStringLiteral("无法启动命令解释器 ") + launch.program + QStringLiteral("：") +
                       process.errorString() + QStringLiteral("。"));
  }
  const qint64 processId = process.processId();

  // Should this frame be destroyed while the command runs, the command does not live on.
  struct Abandon {
    ProcessTerminalRunner* runner;
    QProcess* process;
    qint64 processId;
    bool done = false;
    ~Abandon() {
      if (!done && process->state() != QProcess::NotRunning) runner->stopNow(*process, processId);
    }
  } abandon{this, &process, processId};

  bool stopping = false;
  std::optional<QCoro::Task<>> stopped;
  QTimer reporter;
  reporter.setInterval(reportInterval_);
  QObject::connect(&reporter, &QTimer::timeout, &process, [&] {
    if (stopping) return;
    if (shouldStop && shouldStop()) {
      stopping = true;
      stopped.emplace(stop(process, processId));
      return;
    }
    if (output.takeChanged() && onOutput) onOutput(output.text());
  });
  reporter.start();
  if (process.state() != QProcess::NotRunning) co_await qCoro(&process, &QProcess::finished);
  reporter.stop();
  drain();
  // The stop also waits for what the command started, which may outlive it.
  if (stopped) co_await std::move(*stopped);
  abandon.done = true;

  if (output.takeChanged() && onOutput) onOutput(output.text());
  if (stopping) throw LocalFailure(QStringLiteral("用户已停止终端命令"));
  const int exitCode = process.exitStatus() == QProcess::CrashExit ? crashExitCode(process) : process.exitCode();
  co_return output.result(exitCode);
}

}  // namespace halvex::tasks
