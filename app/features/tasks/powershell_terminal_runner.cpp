/*
 * Builds the Windows launch for a terminal command and stops it. prepare runs Windows PowerShell
 * from under SystemRoot with a body wrapped by commandText: the install script when
 * WindowsEnvironment names a package for the command, otherwise the PATH preamble followed by the
 * command. stop ends the process tree with taskkill and falls back to killing the process itself;
 * stopNow only does the latter.
 */
#include "app/features/tasks/powershell_terminal_runner.h"

#include <qcoro/qcoroprocess.h>

#include <QDir>
#include <QProcess>

#include "app/core/api/local_failure.h"
#include "app/core/platform/paths.h"
#include "app/core/platform/process_start.h"
#include "app/features/tasks/windows_environment.h"

namespace halvex::tasks {
namespace {

// Throws when SystemRoot is unset or blank, so no program path is built from an empty root.
QString systemRoot() {
  const QString root = qEnvironmentVariable("SystemRoot");
  if (root.trimmed().isEmpty()) throw LocalFailure(QStringLiteral("无法定位 Windows 命令解释器"));
  return root;
}

QString underSystemRoot(const QString& relative) {
  return QDir::toNativeSeparators(paths::join(systemRoot(), relative));
}

}  // namespace

// Sets UTF-8 console output without a byte order mark and makes errors stop the script. It exits
// with $LASTEXITCODE when a native program set one; a caught error is written to standard error
// with exit code 1. The newline before the semicolon keeps a body that ends in a # comment from
// hiding the closing code.
QString PowerShellTerminalRunner::commandText(const QString& body) {
  return QStringLiteral(
             "[Console]::OutputEncoding = [Text.UTF8Encoding]::new($false); $ErrorActionPreference = 'Stop'; try { ") +
         body +
         QStringLiteral(
             "\n; if ($null -ne $LASTEXITCODE) { exit $LASTEXITCODE } } catch { [Console]::Error.WriteLine($_); exit 1 "
             "}");
}

// Merges the process, machine and user Path values, expanding variables and dropping empty or
// duplicate entries. It then puts every entry equal to the WindowsApps folder, ignoring a trailing
// backslash, after all the others.
QString PowerShellTerminalRunner::pathPreamble() {
  return QStringLiteral(
      "$halvexEntries = New-Object System.Collections.Generic.List[string]; "
      "foreach ($halvexPart in @($env:Path, [Environment]::GetEnvironmentVariable('Path', 'Machine'), "
      "[Environment]::GetEnvironmentVariable('Path', 'User'))) { if ($halvexPart) { "
      "foreach ($halvexEntry in $halvexPart.Split(';')) { if ($halvexEntry) { "
      "$halvexExpanded = [Environment]::ExpandEnvironmentVariables($halvexEntry); "
      "if (-not ($halvexEntries -contains $halvexExpanded)) { $halvexEntries.Add($halvexExpanded) } } } } }; "
      "$halvexAliases = (Join-Path $env:LOCALAPPDATA 'Microsoft\\WindowsApps').TrimEnd('\\'); "
      "$env:Path = (@($halvexEntries | Where-Object { $_.TrimEnd('\\') -ne $halvexAliases }) + "
      "@($halvexEntries | Where-Object { $_.TrimEnd('\\') -eq $halvexAliases })) -join ';'");
}

TerminalLaunch PowerShellTerminalRunner::prepare(const TerminalCommand& command) const {
  const std::optional<QString> package = WindowsEnvironment::packageFor(command.command);
  const QString body =
      package ? WindowsEnvironment::installScript(*package) : pathPreamble() + QLatin1Char('\n') + command.command;
  TerminalLaunch launch;
  launch.program = underSystemRoot(QStringLiteral("System32/WindowsPowerShell/v1.0/powershell.exe"));
  launch.arguments = {QStringLiteral("-NoLogo"), QStringLiteral("-NoProfile"), QStringLiteral("-NonInteractive"),
                      QStringLiteral("-Command"), commandText(body)};
  // The install script runs in System32; a command runs in the project folder.
  launch.workingFolder = package ? underSystemRoot(QStringLiteral("System32")) : QDir::toNativeSeparators(command.root);
  launch.environment = QProcessEnvironment::systemEnvironment();
  // Set even when the working folder is System32, so the script can still find the project.
  launch.environment.insert(QStringLiteral("HALVEX_PROJECT_ROOT"), QDir::toNativeSeparators(command.root));
  // Both TEMP and TMP are redirected, since programs read either one.
  if (command.temporaryFolder) {
    launch.environment.insert(QStringLiteral("TEMP"), QDir::toNativeSeparators(*command.temporaryFolder));
    launch.environment.insert(QStringLiteral("TMP"), QDir::toNativeSeparators(*command.temporaryFolder));
  }
  return launch;
}

QCoro::Task<> PowerShellTerminalRunner::stop(QProcess& process, qint64 processId) {
  QProcess taskkill;
  taskkill.setProgram(underSystemRoot(QStringLiteral("System32/taskkill.exe")));
  taskkill.setArguments(
      {QStringLiteral("/PID"), QString::number(processId), QStringLiteral("/T"), QStringLiteral("/F")});
  taskkill.start();
  const bool started = co_await processStarted(taskkill);
  bool finished = false;
  if (started) finished = co_await qCoro(taskkill).waitForFinished();
  // The direct kill is used when taskkill did not start, did not finish within the default wait,
  // crashed or exited nonzero. /T covers the process tree and /F forces it.
  if (!finished || taskkill.exitStatus() != QProcess::NormalExit || taskkill.exitCode() != 0) killFromAnyThread(process);
}

// Kills only the process itself, with no taskkill, because nothing may be waited for here.
void PowerShellTerminalRunner::stopNow(QProcess& process, qint64) noexcept { killFromAnyThread(process); }

}  // namespace halvex::tasks
