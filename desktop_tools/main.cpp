// halvex_desktop_tools: one desktop action per run. Success: exit code 0 and the verb's output on
// standard output. Failure: exit code 1, nothing on standard output and one error text on
// standard error without a line end, which callers compare as a whole.

#include <exception>

#include "desktop_tools/desktop_tool.h"
#include "desktop_tools/standard_streams.h"

#if defined(_WIN32)
#include "desktop_tools/win32/wide_arguments.h"
#endif

namespace {

int runTool(const halvex::desktop_tools::Arguments& arguments) {
  using namespace halvex::desktop_tools;

  ToolRun run;
  try {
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

}  // namespace

#if defined(_WIN32)
int wmain(int argc, wchar_t** argv) {
  using namespace halvex::desktop_tools;
  win32_desktop::prepareProcess();
  Arguments arguments;
  try {
    arguments = win32_desktop::argumentsFromWide(argc, argv);
  } catch (const std::exception& failure) {
    writeStandardError(failure.what());
    return 1;
  }
  return runTool(arguments);
}
#else
int main(int argc, char** argv) {
  halvex::desktop_tools::divertLibraryOutput();
  return runTool(halvex::desktop_tools::Arguments(argv + 1, argv + argc));
}
#endif
