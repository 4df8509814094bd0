#include "desktop_tools/desktop_system.h"

#include "desktop_tools/unavailable_desktop_system.h"

namespace halvex::desktop_tools {

// No desktop backend is built in yet; the X11 one in linux/ takes this place.
std::unique_ptr<DesktopSystem> makeDesktopSystem() {
  return std::make_unique<UnavailableDesktopSystem>();
}

}  // namespace halvex::desktop_tools
