#include "desktop_tools/desktop_system.h"

#if defined(__linux__)
#include "desktop_tools/linux/x11_desktop_system.h"
#elif defined(_WIN32)
#include "desktop_tools/win32/win32_desktop_system.h"
#else
#include "desktop_tools/unavailable_desktop_system.h"
#endif

namespace halvex::desktop_tools {

std::unique_ptr<DesktopSystem> makeDesktopSystem() {
#if defined(__linux__)
  return std::make_unique<linux_desktop::X11DesktopSystem>();
#elif defined(_WIN32)
  return std::make_unique<win32_desktop::Win32DesktopSystem>();
#else
  return std::make_unique<UnavailableDesktopSystem>();
#endif
}

}  // namespace halvex::desktop_tools
