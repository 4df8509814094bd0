/*
 * Runs the built desktop tool as a child process for the tests and gathers its exit code and both
 * output streams. runTool is startTool followed at once by finishTool; tests that must act on the
 * desktop while the tool runs call the two themselves.
 */
#include "tests/desktop_tools/tool_process.h"

namespace halvex::desktop_tools::testing {

std::unique_ptr<QProcess> startTool(const QStringList& arguments) {
  auto process = std::make_unique<QProcess>();
  // systemEnvironment is read at this call, so variables a suite sets with setenv before starting
  // the tool reach it.
  process->setProcessEnvironment(QProcessEnvironment::systemEnvironment());  // DISPLAY as set now
  process->start(QStringLiteral(HALVEX_DESKTOP_TOOLS_PROGRAM), arguments);
  process->waitForStarted(5000);
  return process;
}

ToolResult finishTool(QProcess& process, int timeoutMs) {
  ToolResult result;
  result.hasFinished = process.waitForFinished(timeoutMs);
  if (!result.hasFinished) {
    // A run past its time is killed and given up to 2 s to be reaped, so its pipes can still be
    // read below.
    process.kill();
    process.waitForFinished(2000);
  }
  // A crash or the kill above gives -1 rather than whatever exitCode() holds, so a killed run
  // cannot pass as exit code 0.
  result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  result.output = process.readAllStandardOutput();
  result.error = process.readAllStandardError();
  return result;
}

ToolResult runTool(const QStringList& arguments, int timeoutMs) {
  const std::unique_ptr<QProcess> process = startTool(arguments);
  return finishTool(*process, timeoutMs);
}

std::string describe(const QStringList& arguments) { return arguments.join(' ').toStdString(); }

}  // namespace halvex::desktop_tools::testing
