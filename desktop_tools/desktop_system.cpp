#include "desktop_tools/desktop_system.h"

#if defined(__linux__)
#include "desktop_tools/linux/x11_desktop_system.h"
#else
#include "desktop_tools/unavailable_desktop_system.h"
#endif

namespace halvex::desktop_tools {

std::unique_ptr<DesktopSystem> makeDesktopSystem() {
#if defined(__linux__)
  return std::make_unique<linux_desktop::X11DesktopSystem>();
#else
  return std::make_unique<UnavailableDesktopSystem>();
#endif
}

}  // namespace halvex::desktop_tools
