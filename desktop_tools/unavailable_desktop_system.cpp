#include "desktop_tools/unavailable_desktop_system.h"

#include "desktop_tools/tool_error.h"

namespace halvex::desktop_tools {

std::vector<std::uint8_t> UnavailableDesktopSystem::captureWindow(WindowHandle, int, int, int,
                                                                  int) {
  throw ToolError("capture_failed");
}

}  // namespace halvex::desktop_tools
