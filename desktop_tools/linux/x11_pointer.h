#pragma once

// The arrow pointer on X11. Applications load their pointers by name from the user's cursor
// theme, and the server keeps that name with each pointer; XFixes replaces the picture of every
// pointer of a name at once. The arrow goes by several names, so each one the theme has is
// replaced, and put back with the theme's own picture for it.

#include <X11/Xlib.h>

#include <memory>
#include <string>
#include <vector>

#include "desktop_tools/desktop_system.h"
#include "desktop_tools/linux/x11_display.h"

namespace halvex::desktop_tools::linux_desktop {

class X11Pointer {
 public:
  explicit X11Pointer(X11Display& display) : display_(display) {}

  std::unique_ptr<PointerShape> copyArrow();
  std::unique_ptr<PointerShape> loadIce();
  bool replaceArrow(std::unique_ptr<PointerShape> shape);
  void restoreArrowFromTheme();

 private:
  bool canReplaceByName();

  X11Display& display_;
  std::vector<std::unique_ptr<PointerShape>> shown_;  // kept for as long as the tool runs
};

}  // namespace halvex::desktop_tools::linux_desktop
