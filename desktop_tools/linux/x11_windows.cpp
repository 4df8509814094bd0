#include "desktop_tools/linux/x11_windows.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>

#include <deque>

namespace halvex::desktop_tools::linux_desktop {
namespace {

constexpr long kIconicState = 3;  // ICCCM WM_STATE
constexpr int kMaximumTreeDepth = 64;

struct ChildList {
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  bool isRead = false;

  ChildList(Display* display, Window window) {
    isRead = XQueryTree(display, window, &root, &parent, &children, &count) != 0;
  }
  ~ChildList() {
    if (children) XFree(children);
  }
};

}  // namespace

std::optional<Window> X11Windows::toWindow(WindowHandle handle) {
  if (handle == 0 || handle > 0x1FFFFFFF) return std::nullopt;
  return static_cast<Window>(handle);
}

bool X11Windows::exists(Window window) {
  X11ErrorTrap trap(display_.get());
  XWindowAttributes attributes;
  const bool isRead = XGetWindowAttributes(display_.get(), window, &attributes) != 0;
  return !trap.failed() && isRead;
}

std::optional<long> X11Windows::cardinalProperty(Window window, Atom property, Atom type) {
  X11ErrorTrap trap(display_.get());
  Atom actualType = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  const int status = XGetWindowProperty(display_.get(), window, property, 0, 1, False, type,
                                        &actualType, &format, &count, &remaining, &data);
  std::optional<long> value;
  if (status == Success && actualType == type && format == 32 && count >= 1 && data) {
    value = reinterpret_cast<long*>(data)[0];  // Xlib hands 32-bit items out as longs
  }
  if (data) XFree(data);
  if (trap.failed()) return std::nullopt;
  return value;
}

ProcessId X11Windows::owner(Window window) {
  if (!exists(window)) return 0;
  Display* display = display_.get();

  // The server knows which client made the window and, for a local client, its process; unlike
  // _NET_WM_PID, that is not the window's own claim.
  int eventBase = 0;
  int errorBase = 0;
  if (XResQueryExtension(display, &eventBase, &errorBase)) {
    X11ErrorTrap trap(display);
    XResClientIdSpec spec{window, XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue* ids = nullptr;
    pid_t process = -1;
    if (XResQueryClientIds(display, 1, &spec, &count, &ids) == Success) {
      for (long index = 0; index < count && process <= 0; ++index) {
        process = XResGetClientPid(&ids[index]);
      }
    }
    if (ids) XResClientIdsDestroy(count, ids);
    if (!trap.failed() && process > 0) return static_cast<ProcessId>(process);
  }
  // A client the server cannot trace to a process (not local): the window's own claim.
  const std::optional<long> declared =
      cardinalProperty(window, display_.atom("_NET_WM_PID"), XA_CARDINAL);
  return declared && *declared > 0 ? static_cast<ProcessId>(*declared) : 0;
}

bool X11Windows::isMinimised(Window window) {
  const Atom wmState = display_.atom("WM_STATE");
  const std::optional<long> state = cardinalProperty(window, wmState, wmState);
  if (state == kIconicState) return true;

  X11ErrorTrap trap(display_.get());
  Atom actualType = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  bool isHidden = false;
  if (XGetWindowProperty(display_.get(), window, display_.atom("_NET_WM_STATE"), 0, 64, False,
                         XA_ATOM, &actualType, &format, &count, &remaining, &data) == Success &&
      actualType == XA_ATOM && format == 32 && data) {
    const Atom hidden = display_.atom("_NET_WM_STATE_HIDDEN");
    const auto* atoms = reinterpret_cast<Atom*>(data);
    for (unsigned long index = 0; index < count; ++index) isHidden = isHidden || atoms[index] == hidden;
  }
  if (data) XFree(data);
  return !trap.failed() && isHidden;
}

bool X11Windows::isVisible(Window window) {
  X11ErrorTrap trap(display_.get());
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display_.get(), window, &attributes) || trap.failed()) return false;
  return attributes.map_state != IsUnmapped || isMinimised(window);
}

bool X11Windows::hasWindowManager() {
  if (hasWindowManager_) return *hasWindowManager_;
  // A running manager names a window of its own on the root and on that window itself.
  const Atom check = display_.atom("_NET_SUPPORTING_WM_CHECK");
  const std::optional<long> managerWindow = cardinalProperty(display_.root(), check, XA_WINDOW);
  hasWindowManager_ =
      managerWindow && *managerWindow != 0 &&
      cardinalProperty(static_cast<Window>(*managerWindow), check, XA_WINDOW) == managerWindow;
  return *hasWindowManager_;
}

void X11Windows::requestRestore(Window window) {
  X11ErrorTrap trap(display_.get());
  if (hasWindowManager()) {
    requestForeground(window);  // activating a minimised window restores it
    XMapWindow(display_.get(), window);  // the ICCCM request for the normal state
  } else {
    XMapRaised(display_.get(), window);
  }
  XFlush(display_.get());
  trap.failed();  // not waited for; a failed request only means the window stays minimised
}

bool X11Windows::isForeground(Window window) {
  if (hasWindowManager()) {
    const std::optional<long> active =
        cardinalProperty(display_.root(), display_.atom("_NET_ACTIVE_WINDOW"), XA_WINDOW);
    if (active) return static_cast<Window>(*active) == window;
  }
  // Without a manager the window in front is the one with the keyboard focus.
  X11ErrorTrap trap(display_.get());
  Window focus = None;
  int revertTo = 0;
  XGetInputFocus(display_.get(), &focus, &revertTo);
  if (trap.failed() || focus == None || focus == PointerRoot) return false;
  const Window frame = frameOf(window);
  return frame != 0 && frameOf(focus) == frame;
}

void X11Windows::requestForeground(Window window) {
  Display* display = display_.get();
  X11ErrorTrap trap(display);
  if (hasWindowManager()) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = display_.atom("_NET_ACTIVE_WINDOW");
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // a request from a pager-like tool, which managers honour
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, display_.root(), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
  } else {
    const Window frame = frameOf(window);
    if (frame != 0) XRaiseWindow(display, frame);
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
  }
  trap.failed();  // unchecked by design: the foreground is tested again before any input
}

Window X11Windows::frameOf(Window window) {
  Display* display = display_.get();
  X11ErrorTrap trap(display);
  Window current = window;
  for (int depth = 0; depth < kMaximumTreeDepth; ++depth) {
    ChildList tree(display, current);
    if (!tree.isRead) break;
    if (tree.parent == tree.root) return trap.failed() ? 0 : current;
    if (tree.parent == 0) break;  // the root window itself
    current = tree.parent;
  }
  trap.failed();
  return 0;
}

std::optional<WindowRect> X11Windows::outerRect(Window window) {
  const Window frame = frameOf(window);
  if (frame == 0) return std::nullopt;
  X11ErrorTrap trap(display_.get());
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display_.get(), frame, &attributes) || trap.failed()) {
    return std::nullopt;
  }
  if (attributes.map_state != IsViewable) return std::nullopt;
  // The frame is a child of the root, so its position is in screen pixels; the border is outside.
  const std::int64_t border = 2 * static_cast<std::int64_t>(attributes.border_width);
  return WindowRect{attributes.x, attributes.y, attributes.x + attributes.width + border,
                    attributes.y + attributes.height + border};
}

std::string X11Windows::className(Window window) {
  X11ErrorTrap trap(display_.get());
  XClassHint hint{nullptr, nullptr};
  std::string name;
  if (XGetClassHint(display_.get(), window, &hint) && hint.res_class) name = hint.res_class;
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  return trap.failed() ? std::string() : name;
}

Window X11Windows::clientWindowOf(Window frame) {
  // The window manager marks the application window it manages with WM_STATE.
  Display* display = display_.get();
  const Atom wmState = display_.atom("WM_STATE");
  std::deque<std::pair<Window, int>> pending{{frame, 0}};
  while (!pending.empty()) {
    const auto [window, depth] = pending.front();
    pending.pop_front();
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(display, window, wmState, 0, 0, False, AnyPropertyType, &actualType,
                       &format, &count, &remaining, &data);
    if (data) XFree(data);
    if (actualType == wmState) return window;
    if (depth >= 3) continue;
    ChildList tree(display, window);
    for (unsigned int index = 0; index < tree.count; ++index) {
      pending.emplace_back(tree.children[index], depth + 1);
    }
  }
  return frame;  // unmanaged: the frame is the application window
}

std::optional<Window> X11Windows::topLevelAt(std::int64_t x, std::int64_t y) {
  // Coordinates travel as 16-bit numbers.
  if (x < -32768 || x > 32767 || y < -32768 || y > 32767) return std::nullopt;
  Display* display = display_.get();
  X11ErrorTrap trap(display);
  Window child = None;
  int rootX = 0;
  int rootY = 0;
  // The server's own walk down the stacking order; it honours input shapes, so a click-through
  // window such as the desktop edge covers nothing.
  XTranslateCoordinates(display, display_.root(), display_.root(), static_cast<int>(x),
                        static_cast<int>(y), &rootX, &rootY, &child);
  if (trap.failed() || child == None) return std::nullopt;
  if (!hasWindowManager()) return child;
  const Window client = clientWindowOf(child);
  if (trap.failed()) return std::nullopt;
  return client;
}

}  // namespace halvex::desktop_tools::linux_desktop
