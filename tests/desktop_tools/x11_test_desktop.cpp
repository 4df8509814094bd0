/*
 * A small X client for tests whose one display connection is shared by the test thread and an
 * event thread. createWindow records a window's state in windows_ under mutex_, maps it, and waits
 * until the event thread has seen its MapNotify and painted an Expose. The event thread paints on
 * each Expose series and appends button and key events, which the accessors copy out under the
 * same lock. destroy marks a window before destroying it so a queued Expose skips it. The
 * destructor stops and joins the thread before freeing the GC and closing the display.
 */
#include "tests/desktop_tools/x11_test_desktop.h"

#include <X11/Xutil.h>
#include <poll.h>

#include <stdexcept>

namespace halvex::desktop_tools::testing {

TestDesktop::TestDesktop() {
  // Xlib needs XInitThreads before any other call when two threads share a Display. The static
  // runs it once per process.
  static const bool isThreaded = XInitThreads() != 0;
  if (!isThreaded) throw std::runtime_error("Xlib without threads");
  display_ = XOpenDisplay(nullptr);
  if (!display_) throw std::runtime_error("no test display");
  gc_ = XCreateGC(display_, root(), 0, nullptr);
  // Started last because the thread uses display_ and gc_ from its first round.
  eventThread_ = std::thread([this] { serveEvents(); });
}

TestDesktop::~TestDesktop() {
  {
    std::lock_guard lock(mutex_);
    isStopping_ = true;
  }
  // The loop sees the flag within one 10 ms poll plus the events already queued. Only then are the
  // GC and display it uses freed.
  eventThread_.join();
  XFreeGC(display_, gc_);
  XCloseDisplay(display_);
}

Window TestDesktop::createWindow(int x, int y, int width, int height, WindowPicture picture) {
  XSetWindowAttributes attributes{};
  attributes.background_pixel = 0;
  // Expose drives painting, key and button masks feed the recorded input, and StructureNotify
  // brings the MapNotify and UnmapNotify that isMapped follows.
  attributes.event_mask = ExposureMask | KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                          StructureNotifyMask;
  // Placed exactly where asked: no manager runs, and override-redirect is not needed for that.
  const Window window = XCreateWindow(display_, root(), x, y, static_cast<unsigned>(width),
                                      static_cast<unsigned>(height), 0, CopyFromParent, InputOutput,
                                      CopyFromParent, CWBackPixel | CWEventMask, &attributes);
  {
    std::lock_guard lock(mutex_);
    // The entry exists before XMapWindow, because serveEvents drops events for windows not in
    // windows_.
    WindowState& state = windows_[window];
    state.picture = picture;
    state.width = width;
    state.height = height;
  }
  XStoreName(display_, window, "halvex test window");
  XMapWindow(display_, window);
  XFlush(display_);
  // Up to the default 5 s, until the window is mapped and painted once, so callers see its picture
  // on screen.
  waitUntil([&] {
    std::lock_guard lock(mutex_);
    return windows_[window].isMapped && windows_[window].exposures > 0;
  });
  XSync(display_, False);
  return window;
}

void TestDesktop::setClass(Window window, const char* className) {
  // Sets the instance name to "halvex" and the class to className, which the ice pointer tests
  // vary.
  XClassHint hint{const_cast<char*>("halvex"), const_cast<char*>(className)};
  XSetClassHint(display_, window, &hint);
  XSync(display_, False);
}

void TestDesktop::focus(Window window) {
  // RevertToParent sends focus to the parent, the root, if this window is later unmapped.
  XSetInputFocus(display_, window, RevertToParent, CurrentTime);
  XSync(display_, False);
}

void TestDesktop::raise(Window window) {
  XRaiseWindow(display_, window);
  XSync(display_, False);
}

void TestDesktop::destroy(Window window) {
  {
    // The event thread paints under this lock: a paint either went out before the destruction or
    // sees the mark and leaves the window alone (painting it would be a fatal BadDrawable).
    std::lock_guard lock(mutex_);
    windows_[window].isDestroyed = true;
  }
  XDestroyWindow(display_, window);
  XSync(display_, False);
}

void TestDesktop::unmap(Window window) {
  XUnmapWindow(display_, window);
  XSync(display_, False);
}

Window TestDesktop::focusedWindow() {
  Window focus = None;
  int revertTo = 0;
  XGetInputFocus(display_, &focus, &revertTo);
  return focus;
}

std::vector<ReceivedButton> TestDesktop::buttons(Window window) {
  // Returns a copy taken under the lock, so the caller can read it while the event thread keeps
  // appending.
  std::lock_guard lock(mutex_);
  return windows_[window].buttons;
}

std::vector<ReceivedKey> TestDesktop::keys(Window window) {
  std::lock_guard lock(mutex_);
  return windows_[window].keys;
}

std::u32string TestDesktop::typedText(Window window) {
  std::u32string text;
  for (const ReceivedKey& key : keys(window)) {
    // Releases and keys without a character are left out, so each typed character counts once.
    if (key.isPress && key.character != 0) text += key.character;
  }
  return text;
}

int TestDesktop::exposures(Window window) {
  std::lock_guard lock(mutex_);
  return windows_[window].exposures;
}

// done runs on the calling thread every 5 ms while the event thread works on. A 1000 ms timeout
// gives about 200 checks, and false comes back only once the deadline passes with done still
// false.
bool TestDesktop::waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void TestDesktop::paint(Window window, const WindowState& state) {
  // Odd sizes give the extra column or row to the right and bottom: a width of 5 splits 2 and 3.
  const int halfWidth = state.width / 2;
  const int halfHeight = state.height / 2;
  const auto fill = [&](unsigned long colour, int x, int y, int width, int height) {
    // Skips empty rectangles, such as the left half of a window one pixel wide.
    if (width <= 0 || height <= 0) return;
    XSetForeground(display_, gc_, colour);
    XFillRectangle(display_, window, gc_, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height));
  };
  fill(state.picture.topLeft, 0, 0, halfWidth, halfHeight);
  fill(state.picture.topRight, halfWidth, 0, state.width - halfWidth, halfHeight);
  fill(state.picture.bottomLeft, 0, halfHeight, halfWidth, state.height - halfHeight);
  fill(state.picture.bottomRight, halfWidth, halfHeight, state.width - halfWidth, state.height - halfHeight);
  // A one-row window still shows its left and right halves.
  if (state.height == 1) {
    fill(state.picture.topLeft, 0, 0, halfWidth, 1);
    fill(state.picture.topRight, halfWidth, 0, state.width - halfWidth, 1);
  }
  // Sends the fill requests now rather than when some later call flushes.
  XFlush(display_);
}

namespace {

char32_t characterOf(KeySym keysym) {
  // Printable ASCII and Latin-1 keysyms equal their code points.
  if ((keysym >= 0x20 && keysym <= 0x7E) || (keysym >= 0xA0 && keysym <= 0xFF)) return static_cast<char32_t>(keysym);
  // Unicode keysyms carry the code point under the 0x01000000 marker: 0x010020AC gives U+20AC.
  if ((keysym & 0xFF000000) == 0x01000000) return static_cast<char32_t>(keysym & 0x00FFFFFF);
  return 0;
}

}  // namespace

void TestDesktop::serveEvents() {
  const int connection = ConnectionNumber(display_);
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (isStopping_) return;
    }
    pollfd readable{connection, POLLIN, 0};
    // The 10 ms timeout keeps isStopping_ checked even when no events come.
    poll(&readable, 1, 10);
    // Drains every queued event before polling again.
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == MappingNotify) {
        // The type verb remaps keycodes, so the mapping is refreshed for XLookupString to
        // translate the new codes.
        XRefreshKeyboardMapping(&event.xmapping);
        continue;
      }
      std::lock_guard lock(mutex_);
      const auto found = windows_.find(event.xany.window);
      if (found == windows_.end()) continue;
      WindowState& state = found->second;
      switch (event.type) {
        case MapNotify:
          state.isMapped = true;
          break;
        case UnmapNotify:
          state.isMapped = false;
          break;
        case Expose:
          // count 0 marks the last Expose of a series, so a window is painted once per series and
          // never after destroy has marked it.
          if (event.xexpose.count == 0 && !state.isDestroyed) {
            paint(event.xany.window, state);
            ++state.exposures;
          }
          break;
        case ButtonPress:
        case ButtonRelease:
          state.buttons.push_back({event.xbutton.button, event.xbutton.x, event.xbutton.y,
                                   event.type == ButtonPress});
          break;
        case KeyPress:
        case KeyRelease: {
          KeySym keysym = NoSymbol;
          char text[16];
          // Only the keysym is used, resolved through the current keyboard mapping; the text
          // buffer is discarded.
          XLookupString(&event.xkey, text, sizeof text, &keysym, nullptr);
          state.keys.push_back({keysym, characterOf(keysym), event.type == KeyPress});
          break;
        }
        default:
          break;
      }
    }
  }
}

}  // namespace halvex::desktop_tools::testing
