#include "desktop_tools/desktop_tool.h"

#include <cmath>
#include <cstdio>
#include <exception>

#include "desktop_tools/number_readers.h"
#include "desktop_tools/tool_error.h"

namespace halvex::desktop_tools {

ToolRun runDesktopTool(const Arguments& arguments, DesktopSystem& system) {
  ToolRun run;
  try {
    if (arguments.empty()) throw ToolError("invalid_args");
    const std::string& verb = arguments.front();
    if (verb == "ice-pointer") {
      run.output = RunIcePointer(arguments, system);
    } else if (verb == "volume") {
      run.output = RunVolume(arguments, system);
    } else {
      // Unknown verbs go through the window checks too, so that a bad target is reported first.
      run.output = RunWindowCommand(arguments, system);
    }
  } catch (const std::exception& failure) {
    // ToolError carries the word; anything else (exhausted memory) its own short description.
    run.exitCode = 1;
    run.output.clear();
    run.error = failure.what();
  }
  return run;
}

std::string RunVolume(const Arguments& arguments, DesktopSystem& system) {
  if (arguments.size() != 1 && arguments.size() != 2) throw ToolError("invalid_volume");
  // The device comes before the percent: without one the answer is "audio_unavailable" whatever
  // the argument says.
  if (!system.openDefaultOutput()) throw ToolError("audio_unavailable");
  const std::optional<float> before = system.outputVolume();
  if (!before) throw ToolError("audio_read");
  if (arguments.size() == 2) {
    const std::int32_t percent = ParseIntInRange(arguments[1], 0, 100);
    if (!system.setOutputVolume(static_cast<float>(percent) / 100.0f)) {
      throw ToolError("audio_write");
    }
  }
  const std::optional<float> after = system.outputVolume();
  if (!after) throw ToolError("audio_read");

  char text[48];
  std::snprintf(text, sizeof text, "%ld %ld", std::lround(*before * 100.0f),
                std::lround(*after * 100.0f));
  return text;
}

bool IcePointerOwnerAlive(DesktopSystem& system, WatchedProcess& host, ProcessId hostProcess,
                          WindowHandle edgeWindow) {
  if (system.isStopRequested() || !host.isRunning()) return false;
  const ProcessId owner = system.windowProcessId(edgeWindow);
  if (owner == 0 || owner != hostProcess) return false;
  // The class is read into 64 units, as its longest readable name.
  std::string className = system.windowClassName(edgeWindow);
  if (className.size() > 63) className.resize(63);
  return className == kDesktopEdgeClassName;
}

std::string RunIcePointer(const Arguments& arguments, DesktopSystem& system) {
  using namespace std::chrono_literals;

  if (arguments.size() != 3) throw ToolError("invalid_pointer_args");
  const ProcessId hostProcess = readProcessId(arguments[1]);
  const WindowHandle edgeWindow = readWindowHandle(arguments[2]);

  // Every other case ends well: a gone owner simply means there is nothing to swap.
  const std::unique_ptr<WatchedProcess> host = system.watchProcess(hostProcess);
  if (!host) return {};
  std::unique_ptr<PointerOwnerLock> lock = system.openPointerOwnerLock();
  if (!lock) return {};
  const auto isOwnerAlive = [&] {
    return IcePointerOwnerAlive(system, *host, hostProcess, edgeWindow);
  };

  // A newer run waits while its own edge lives, so that it saves the arrow only after the
  // previous owner has put it back.
  std::optional<PointerOwnerLock::Wait> won;
  while (!won && isOwnerAlive()) {
    const PointerOwnerLock::Wait result = lock->wait(40ms);
    if (result == PointerOwnerLock::Wait::Failed) return {};
    if (result != PointerOwnerLock::Wait::TimedOut) won = result;
  }
  if (!won) return {};

  // A previous owner that died with the ice pointer showing never put the arrow back: restore
  // the user's arrow before taking the copy, or the ice pointer would be saved as the arrow.
  if (*won == PointerOwnerLock::Wait::AcquiredFromDeadOwner) system.restoreArrowFromTheme();

  if (!isOwnerAlive()) return {};
  std::unique_ptr<PointerShape> savedArrow = system.copyArrowPointer();
  std::unique_ptr<PointerShape> icePointer = system.loadIcePointer();
  if (!savedArrow || !icePointer) return {};

  lock->noteArrowReplaced(true);
  if (system.replaceArrowPointer(std::move(icePointer))) {
    while (isOwnerAlive()) host->waitForExit(32ms);
    if (!system.replaceArrowPointer(std::move(savedArrow))) system.restoreArrowFromTheme();
  }
  lock->noteArrowReplaced(false);
  return {};
}

}  // namespace halvex::desktop_tools
