#include "app/features/tasks/bash_terminal_runner.h"

#include <qcoro/qcorotimer.h>
#include <signal.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <cerrno>

#include "app/core/api/local_failure.h"
#include "app/core/platform/process_tree.h"

namespace halvex::tasks {
namespace {

// True while a process of the group still runs. A zombie has ended: an orphan's zombie waits
// for a reaper that a container's first process may never be.
bool groupAlive(qint64 groupId) {
  if (::kill(-static_cast<pid_t>(groupId), 0) != 0 && errno != EPERM) return false;
  QDir proc(QStringLiteral("/proc"));
  if (!proc.exists()) return true;
  for (const QString& entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    bool isNumber = false;
    entry.toLongLong(&isNumber);
    if (!isNumber) continue;
    QFile stat(proc.filePath(entry) + QStringLiteral("/stat"));
    if (!stat.open(QIODevice::ReadOnly)) continue;
    // "pid (name) state ppid pgrp ...": the name may hold blanks and parentheses.
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() > 2 && fields[2].toLongLong() == groupId && fields[0] != "Z" && fields[0] != "X") return true;
  }
  return false;
}

QCoro::Task<bool> waitForGroupEnd(qint64 groupId, std::chrono::milliseconds limit) {
  QElapsedTimer clock;
  clock.start();
  const std::chrono::milliseconds pause(25);
  while (groupAlive(groupId)) {
    if (clock.elapsed() >= limit.count()) co_return false;
    co_await QCoro::sleepFor(pause);
  }
  co_return true;
}

}  // namespace

TerminalLaunch BashTerminalRunner::prepare(const TerminalCommand& command) const {
  QString bash = QStandardPaths::findExecutable(QStringLiteral("bash"));
  if (bash.isEmpty() && QFileInfo(QStringLiteral("/bin/bash")).isExecutable()) bash = QStringLiteral("/bin/bash");
  if (bash.isEmpty()) throw LocalFailure(QStringLiteral("无法定位 Windows 命令解释器"));

  TerminalLaunch launch;
  launch.program = bash;
  // No start-up files: the command runs the same whatever the user's shell set-up says.
  launch.arguments = {QStringLiteral("--noprofile"), QStringLiteral("--norc"), QStringLiteral("-c"), command.command};
  launch.workingFolder = command.root;
  launch.environment = QProcessEnvironment::systemEnvironment();
  launch.environment.insert(QStringLiteral("HALVEX_PROJECT_ROOT"), QDir::toNativeSeparators(command.root));
  if (command.temporaryFolder) {
    const QString temporary = QDir::toNativeSeparators(*command.temporaryFolder);
    launch.environment.insert(QStringLiteral("TEMP"), temporary);
    launch.environment.insert(QStringLiteral("TMP"), temporary);
    // What Linux programs read for the same.
    launch.environment.insert(QStringLiteral("TMPDIR"), temporary);
  }
  return launch;
}

void BashTerminalRunner::configure(QProcess& process) const {
  // Under a keeper, in a session of its own (no terminal to read; the group id is the keeper's):
  // what the command leaves running when it ends, even outside its group, ends with it.
  platform::keepProcessTree(process, stopGrace_);
}

QCoro::Task<> BashTerminalRunner::stop(QProcess&, qint64 processId) {
  // The keeper sends SIGTERM to the whole tree and SIGKILL after the grace period, and leaves the
  // group last.
  platform::endProcessTree(processId);
  const std::chrono::milliseconds margin(2000);
  if (co_await waitForGroupEnd(processId, stopGrace_ + margin)) co_return;
  platform::endProcessTreeNow(processId);
  if (co_await waitForGroupEnd(processId, margin)) co_return;
  // A keeper that no longer answers: at least its group ends.
  ::kill(-static_cast<pid_t>(processId), SIGKILL);
  co_await waitForGroupEnd(processId, margin);
}

void BashTerminalRunner::stopNow(QProcess&, qint64 processId) noexcept { platform::endProcessTreeNow(processId); }

int BashTerminalRunner::crashExitCode(const QProcess& process) const {
  // The shell's own convention for a command ended by signal N.
  return 128 + process.exitCode();
}

}  // namespace halvex::tasks
