#include "desktop_tools/linux/x11_display.h"

#include <iterator>


namespace halvex::desktop_tools::linux_desktop {
namespace {

// The serial of the latest failed request; the tool makes its requests from one thread.
unsigned long lastFailedSerial = 0;
bool hasFailed = false;

int noteError(Display*, XErrorEvent* error) {
  lastFailedSerial = error->serial;
  hasFailed = true;
  return 0;
}

}  // namespace

std::unique_ptr<X11Display> X11Display::open() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return nullptr;
  XSetErrorHandler(noteError);
  return std::unique_ptr<X11Display>(new X11Display(display));
}

X11Display::~X11Display() { XCloseDisplay(display_); }

std::string X11Display::name() const {
  // "host:display.screen": the screen does not matter, the pointer belongs to the server.
  std::string text = DisplayString(display_);
  const std::size_t colon = text.rfind(':');
  if (colon != std::string::npos) {
    const std::size_t dot = text.find('.', colon);
    if (dot != std::string::npos) text.resize(dot);
  }
  return text;
}

Atom X11Display::atom(const char* name) {
  if (atoms_.empty()) {
    // The names the window checks use, all in one round trip; Xlib keeps them for later calls.
    const char* names[] = {"WM_STATE", "_NET_ACTIVE_WINDOW", "_NET_SUPPORTING_WM_CHECK", "_NET_WM_PID",
                           "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN"};
    atoms_.resize(std::size(names));
    XInternAtoms(display_, const_cast<char**>(names), static_cast<int>(std::size(names)), False, atoms_.data());
  }
  return XInternAtom(display_, name, False);
}

X11ErrorTrap::X11ErrorTrap(Display* display) : display_(display), firstSerial_(NextRequest(display)) {}

bool X11ErrorTrap::failed() {
  // A request with a reply has already brought the answers to everything sent before it; only
  // requests without one need the round trip.
  if (LastKnownRequestProcessed(display_) + 1 != NextRequest(display_)) XSync(display_, False);
  // Errors of requests made before the trap are not its own.
  return hasFailed && lastFailedSerial >= firstSerial_;
}

}  // namespace halvex::desktop_tools::linux_desktop
