#include "app/root/command_line.h"

namespace halvex {

WindowLaunch parseCommandLine(const QStringList& arguments) {
  WindowLaunch launch;
  if (arguments.size() != 2) return launch;
  if (arguments[0] == QLatin1String("--conversation")) launch.conversationId = arguments[1];
  if (arguments[0] == QLatin1String("--browser-window")) launch.browserAddress = arguments[1];
  return launch;
}

}  // namespace halvex
