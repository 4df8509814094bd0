// The foreground screen and window class through Xlib, on the toolkit's own display connection.

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "host/platform/desktop_windows.h"

namespace halvex::host {

namespace {

Display* toolkitDisplay() {
  // Null without an application or off X11, and then every caller falls back.
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->display() : nullptr;
}

// _NET_ACTIVE_WINDOW of the root window, as the window manager keeps it; 0 when none.
Window activeWindow(Display* display) {
  // With True, the atom is only looked up, never created. None means no window manager has ever
  // set it.
  const Atom property = XInternAtom(display, "_NET_ACTIVE_WINDOW", True);
  if (property == None) return 0;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* data = nullptr;
  Window active = 0;
  // Exactly one 32-bit window id is accepted; any other type, format or count leaves 0.
  if (XGetWindowProperty(display, DefaultRootWindow(display), property, 0, 1, False, XA_WINDOW, &type, &format,
                         &count, &remaining, &data) == Success &&
      data && type == XA_WINDOW && format == 32 && count == 1) {
    active = *reinterpret_cast<Window*>(data);
  }
  if (data) XFree(data);
  return active;
}

// Returning 0 drops the error: a window that vanished is no reason to stop.
int ignoreErrors(Display*, XErrorEvent*) { return 0; }

}  // namespace

QScreen* foregroundScreen() {
  QScreen* primary = QGuiApplication::primaryScreen();
  Display* display = toolkitDisplay();
  if (!display) return primary;
  const Window active = activeWindow(display);
  if (active == 0) return primary;
  // The window may be gone by now; that is no error of ours.
  XSync(display, False);
  auto* previous = XSetErrorHandler(ignoreErrors);
  XWindowAttributes attributes{};
  Window child = 0;
  int x = 0, y = 0;
  // The window's centre in root coordinates; the screen containing it is chosen.
  const bool known = XGetWindowAttributes(display, active, &attributes) &&
                     XTranslateCoordinates(display, active, DefaultRootWindow(display), attributes.width / 2,
                                           attributes.height / 2, &x, &y, &child);
  // Waits for the replies, so that errors from these two calls arrive while ignoreErrors is
  // installed.
  XSync(display, False);
  XSetErrorHandler(previous);
  if (!known) return primary;
  for (QScreen* screen : QGuiApplication::screens()) {
    const qreal ratio = screen->devicePixelRatio();
    const QRect geometry = screen->geometry();
    // X works in device pixels and Qt in logical ones. A screen at 1920,0 of 1280x720 with ratio
    // 1.5 becomes 2880,0 of 1920x1080.
    const QRect native(geometry.topLeft() * ratio, geometry.size() * ratio);
    if (native.contains(x, y)) return screen;
  }
  return primary;
}

void setNativeWindowClass(QWidget* window, const char* className) {
  Display* display = toolkitDisplay();
  // winId creates the native window if it does not exist yet; without one there is nothing to
  // label.
  const WId id = window->winId();
  if (!display || id == 0) return;
  XClassHint hint;
  // XClassHint's fields are non-const char pointers, so the one name serves as both instance and
  // class.
  hint.res_name = const_cast<char*>(className);
  hint.res_class = const_cast<char*>(className);
  XSetClassHint(display, static_cast<Window>(id), &hint);
  // Sends the request without waiting for the server.
  XFlush(display);
}

}  // namespace halvex::host
