#pragma once

// The real desktop tool, run as its callers run it.

#include <QByteArray>
#include <QProcess>
#include <QStringList>

#include <memory>
#include <string>

namespace halvex::desktop_tools::testing {

struct ToolResult {
  bool hasFinished = false;
  int exitCode = -1;
  QByteArray output;
  QByteArray error;
};

// Runs to the end (at most the callers' 8 s).
ToolResult runTool(const QStringList& arguments, int timeoutMs = 8000);

// A run that the test lets go on while it watches the desktop.
std::unique_ptr<QProcess> startTool(const QStringList& arguments);
ToolResult finishTool(QProcess& process, int timeoutMs = 8000);

// "click 12 34 ..." for failure messages.
std::string describe(const QStringList& arguments);

}  // namespace halvex::desktop_tools::testing
