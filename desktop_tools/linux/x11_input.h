#pragma once

// Synthetic input through XTest, one batch per verb. A click repeats the pointer move in the
// same batch as its buttons, so that a mouse moved by the user in between cannot send it
// elsewhere. Text is typed key by key: a character the keyboard has is typed on its own key, any
// other on a spare key code that is mapped to it for the moment and given back afterwards.

#include <X11/Xlib.h>

#include <optional>
#include <utility>
#include <vector>

#include "desktop_tools/desktop_system.h"
#include "desktop_tools/linux/x11_display.h"

namespace halvex::desktop_tools::linux_desktop {

class X11Input {
 public:
  explicit X11Input(X11Display& display) : display_(display) {}

  bool movePointer(std::int64_t x, std::int64_t y);
  std::size_t send(const std::vector<InputEvent>& events);

 private:
  X11Display& display_;
  std::optional<std::pair<int, int>> pointer_;
};

}  // namespace halvex::desktop_tools::linux_desktop
