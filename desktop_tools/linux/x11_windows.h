#pragma once

// What the target checks ask of X11 windows. A handle names the application's own top-level
// window (the client window); its outer rectangle is that of the frame a window manager put around
// it, which is the window itself where no window manager runs.

#include <X11/Xlib.h>

#include <optional>
#include <string>

#include "desktop_tools/desktop_system.h"
#include "desktop_tools/linux/x11_display.h"

namespace halvex::desktop_tools::linux_desktop {

class X11Windows {
 public:
  explicit X11Windows(X11Display& display) : display_(display) {}

  // X resource ids have 29 bits; a larger handle names no window rather than a truncated one.
  static std::optional<Window> toWindow(WindowHandle handle);

  bool exists(Window window);
  ProcessId owner(Window window);  // 0 for no window or no known process
  bool isVisible(Window window);   // mapped, or minimised (which unmaps it)
  bool isMinimised(Window window);
  void requestRestore(Window window);
  bool isForeground(Window window);
  void requestForeground(Window window);
  std::optional<WindowRect> outerRect(Window window);  // only while viewable
  std::string className(Window window);

  // The ancestor that is a child of the root window: the frame. 0 when the window is gone.
  Window frameOf(Window window);
  // The application window of the top-level frame under a root point.
  std::optional<Window> topLevelAt(std::int64_t x, std::int64_t y);

 private:
  bool hasWindowManager();
  std::optional<long> cardinalProperty(Window window, Atom property, Atom type);
  Window clientWindowOf(Window frame);

  X11Display& display_;
  std::optional<bool> hasWindowManager_;
};

}  // namespace halvex::desktop_tools::linux_desktop
