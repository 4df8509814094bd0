#include "app/root/command_line.h"

#include "app/core/platform/launch_chat_window.h"

namespace halvex {

WindowLaunch parseCommandLine(const QStringList& arguments) {
  WindowLaunch launch;
  if (arguments.size() != 2) return launch;
  if (arguments[0] == QLatin1String("--conversation")) launch.conversationId = arguments[1];
  // Any process may start us with this option: a window for anything but a web address is refused
  // here too, and the window opens as an ordinary workspace window instead.
  if (arguments[0] == QLatin1String("--browser-window") && isWebAddress(arguments[1])) {
    launch.browserAddress = arguments[1];
  }
  return launch;
}

}  // namespace halvex
