// halvex_desktop_tools: one desktop action per run. Success: exit code 0 and the verb's output on
// standard output. Failure: exit code 1, nothing on standard output and one error text on
// standard error without a line end, which callers compare as a whole.

#include <exception>

#include "desktop_tools/desktop_tool.h"
#include "desktop_tools/standard_streams.h"

int main(int argc, char** argv) {
  using namespace halvex::desktop_tools;

  divertLibraryOutput();
  ToolRun run;
  try {
    const Arguments arguments(argv + 1, argv + argc);
    const auto system = makeDesktopSystem();
    run = runDesktopTool(arguments, *system);
  } catch (const std::exception& failure) {
    run = ToolRun{1, {}, failure.what()};
  }

  if (run.exitCode == 0) {
    // An output the caller did not receive in full is no success.
    return writeStandardOutput(run.output) ? 0 : 1;
  }
  writeStandardError(run.error);
  return run.exitCode;
}
