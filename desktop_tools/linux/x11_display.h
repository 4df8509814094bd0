#pragma once

// The tool's one connection to the X server, and the trap that turns the server's errors into
// answers: Xlib's own error handler would end the process at the first failed request.

#include <X11/Xlib.h>

#include <memory>
#include <string>
#include <vector>

namespace halvex::desktop_tools::linux_desktop {

class X11Display {
 public:
  // Null when no display can be opened.
  static std::unique_ptr<X11Display> open();
  ~X11Display();
  X11Display(const X11Display&) = delete;
  X11Display& operator=(const X11Display&) = delete;

  Display* get() const { return display_; }
  Window root() const { return DefaultRootWindow(display_); }
  int screen() const { return DefaultScreen(display_); }
  int screenWidth() const { return DisplayWidth(display_, screen()); }
  int screenHeight() const { return DisplayHeight(display_, screen()); }
  // The display's name as the lock of the pointer swap keys it: host and display number.
  std::string name() const;

  Atom atom(const char* name);

 private:
  explicit X11Display(Display* display) : display_(display) {}
  Display* display_;
  std::vector<Atom> atoms_;
};

// Collects the errors of the requests made while it lives.
class X11ErrorTrap {
 public:
  explicit X11ErrorTrap(Display* display);
  // Waits for the server to answer everything sent so far; true when any request failed.
  bool failed();

 private:
  Display* display_;
  unsigned long firstSerial_;
};

}  // namespace halvex::desktop_tools::linux_desktop
