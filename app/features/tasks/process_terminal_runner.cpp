#include "app/features/tasks/process_terminal_runner.h"

#include <qcoro/qcorotask.h>


#include <QCoreApplication>
#include <QEventLoop>
#include <QMutex>
#include <QSemaphore>
#include <QProcess>
#include <QStringDecoder>
#include <QThread>
#include <QTimer>
#include <memory>
#include <optional>

#include "app/core/api/local_failure.h"
#include "app/core/async/one_shot_signal.h"

namespace halvex::tasks {

void ProcessTerminalRunner::configure(QProcess&) const {}

int ProcessTerminalRunner::crashExitCode(const QProcess& process) const { return process.exitCode(); }

void ProcessTerminalRunner::killFromAnyThread(QProcess& process) {
  // The process lives on the reading thread; the kill runs there, in its event loop.
  QMetaObject::invokeMethod(&process, [&process] { process.kill(); });
}

namespace {

// What the reading thread and the UI thread share. The output is guarded by the mutex; the
// start and end figures are written by the reader before it signals them and read afterwards.
struct CommandPump {
  QMutex mutex;
  TerminalOutput output;
  // Guarded too: the process while it runs, and whether the UI gave up on it.
  qint64 processId = 0;
  QProcess* process = nullptr;
  bool ended = false;
  bool abandoned = false;
  // The reader keeps the process object until the UI thread is done with it (a stop may still
  // name it after the command ended).
  QSemaphore released;

  std::optional<QString> startFailure;
  int exitCode = 0;
  OneShotSignal started;
  OneShotSignal finished;
};

// Completes SIGNAL on the UI thread.
void signalFromReader(OneShotSignal signal) {
  QMetaObject::invokeMethod(QCoreApplication::instance(), [signal]() mutable { signal.complete(); },
                            Qt::QueuedConnection);
}

}  // namespace

QCoro::Task<QString> ProcessTerminalRunner::run(TerminalCommand command, TerminalOutputCallback onOutput,
                                                TerminalStopTest shouldStop) {
  const TerminalLaunch launch = prepare(command);
  auto pump = std::make_shared<CommandPump>();

  // The command's output is read, decoded and capped on a thread of its own: a command that
  // prints as fast as it can would otherwise cost the UI thread a read and a decode for every
  // pipe-full, tens of thousands of them for a chatty build. The UI thread only takes the capped
  // output every 150 ms.
  std::unique_ptr<QThread> reader(QThread::create([this, launch, pump] {
    QProcess process;
    process.setProgram(launch.program);
    process.setArguments(launch.arguments);
    process.setWorkingDirectory(launch.workingFolder);
    process.setProcessEnvironment(launch.environment);
    // Nothing answers a command that asks for input; it reads end of file instead of hanging.
    process.setStandardInputFile(QProcess::nullDevice());
    configure(process);
    // One decoder per stream keeps a character split between two chunks whole; malformed bytes
    // become replacement characters.
    QStringDecoder outputDecoder(QStringDecoder::Utf8);
    QStringDecoder errorDecoder(QStringDecoder::Utf8);
    const auto readOutput = [&] {
      const QString chunk = outputDecoder.decode(process.readAllStandardOutput());
      const QMutexLocker locked(&pump->mutex);
      pump->output.append(chunk, false);
    };
    const auto readErrors = [&] {
      const QString chunk = errorDecoder.decode(process.readAllStandardError());
      const QMutexLocker locked(&pump->mutex);
      pump->output.append(chunk, true);
    };
    QObject::connect(&process, &QProcess::readyReadStandardOutput, readOutput);
    QObject::connect(&process, &QProcess::readyReadStandardError, readErrors);

    process.start();
    if (!process.waitForStarted(30000)) {
      pump->startFailure = QStringLiteral("无法启动命令解释器 ") + launch.program + QStringLiteral("：") +
                           process.errorString() + QStringLiteral("。");
      signalFromReader(pump->started);
      return;
    }
    bool abandoned = false;
    {
      const QMutexLocker locked(&pump->mutex);
      pump->processId = process.processId();
      pump->process = &process;
      abandoned = pump->abandoned;
    }
    if (abandoned) stopNow(process, process.processId());
    signalFromReader(pump->started);

    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    if (process.state() != QProcess::NotRunning) loop.exec();
    readOutput();
    readErrors();
    pump->exitCode = process.exitStatus() == QProcess::CrashExit ? crashExitCode(process) : process.exitCode();
    {
      const QMutexLocker locked(&pump->mutex);
      pump->ended = true;
    }
    signalFromReader(pump->finished);
    pump->released.acquire();
  }));
  reader->start();

  // Should this frame be destroyed while the command runs, the command does not live on, and
  // neither does its reader.
  struct Abandon {
    ProcessTerminalRunner* runner;
    CommandPump& pump;
    QThread& reader;
    ~Abandon() {
      {
        const QMutexLocker locked(&pump.mutex);
        pump.abandoned = true;
        if (pump.process && !pump.ended) runner->stopNow(*pump.process, pump.processId);
      }
      pump.released.release();
      reader.wait();
    }
  } abandon{this, *pump, *reader};

  co_await pump->started.wait();
  if (pump->startFailure) throw LocalFailure(*pump->startFailure);
  const qint64 processId = pump->processId;

  // The latest output, taken when it changed since the last look.
  const auto takeOutput = [&pump]() -> std::optional<QString> {
    const QMutexLocker locked(&pump->mutex);
    if (!pump->output.takeChanged()) return std::nullopt;
    return pump->output.text();
  };
  bool stopping = false;
  std::optional<QCoro::Task<>> stopped;
  QTimer reporter;
  reporter.setInterval(reportInterval_);
  QObject::connect(&reporter, &QTimer::timeout, [&] {
    if (stopping) return;
    if (shouldStop && shouldStop()) {
      stopping = true;
      // The process object lives until this frame releases it, whether or not it still runs.
      QProcess* process = nullptr;
      {
        const QMutexLocker locked(&pump->mutex);
        process = pump->process;
      }
      stopped.emplace(stop(*process, processId));
      return;
    }
    if (const std::optional<QString> output = takeOutput(); output && onOutput) onOutput(*output);
  });
  reporter.start();
  co_await pump->finished.wait();
  reporter.stop();
  // The stop also waits for what the command started, which may outlive it.
  if (stopped) co_await std::move(*stopped);

  if (const std::optional<QString> output = takeOutput(); output && onOutput) onOutput(*output);
  if (stopping) throw LocalFailure(QStringLiteral("用户已停止终端命令"));
  const QMutexLocker locked(&pump->mutex);
  co_return pump->output.result(pump->exitCode);
}

}  // namespace halvex::tasks
