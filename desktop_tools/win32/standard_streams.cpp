#include "desktop_tools/standard_streams.h"

#include <windows.h>

namespace halvex::desktop_tools {
namespace {

// The handles as the caller gave them; the C runtime's text mode would turn the header's line
// feed and every 0x0A byte of the picture into CR LF.
HANDLE outputHandle = GetStdHandle(STD_OUTPUT_HANDLE);
HANDLE errorHandle = GetStdHandle(STD_ERROR_HANDLE);

bool writeAll(HANDLE handle, const std::string& bytes) {
  if (bytes.empty()) return true;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
  std::size_t written = 0;
  while (written < bytes.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, 1 << 20));
    DWORD count = 0;
    if (!WriteFile(handle, bytes.data() + written, chunk, &count, nullptr) || count == 0) return false;
    written += count;
  }
  return true;
}

}  // namespace

void divertLibraryOutput() {
  // The system libraries the tool uses write nothing to the standard handles; the C runtime's
  // streams are not used, so there is nothing to divert.
}

bool writeStandardOutput(const std::string& bytes) { return writeAll(outputHandle, bytes); }

void writeStandardError(const std::string& text) { writeAll(errorHandle, text); }

}  // namespace halvex::desktop_tools
