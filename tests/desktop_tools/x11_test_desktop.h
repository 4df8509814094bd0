#pragma once

// Windows of the test's own on the test display. Each paints a known picture whenever it is
// exposed and records the pointer buttons and keys it receives; an event thread serves them while
// the test runs the tool, as a live application would.

#include <X11/Xlib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace halvex::desktop_tools::testing {

// The picture: four quadrants of these colours, or one colour where all are the same.
struct WindowPicture {
  unsigned long topLeft = 0xE03030;
  unsigned long topRight = 0x30C040;
  unsigned long bottomLeft = 0x3050E0;
  unsigned long bottomRight = 0xE0D030;

  static WindowPicture solid(unsigned long colour) { return {colour, colour, colour, colour}; }
};

struct ReceivedButton {
  unsigned int button = 0;
  int x = 0;
  int y = 0;
  bool isPress = false;
  friend bool operator==(const ReceivedButton&, const ReceivedButton&) = default;
};

struct ReceivedKey {
  unsigned long keysym = 0;
  char32_t character = 0;  // 0 for keys that are not characters
  bool isPress = false;
};

class TestDesktop {
 public:
  TestDesktop();
  ~TestDesktop();

  Display* display() const { return display_; }
  Window root() const { return DefaultRootWindow(display_); }

  // A mapped, painted top-level window.
  Window createWindow(int x, int y, int width, int height, WindowPicture picture = {});
  void setClass(Window window, const char* className);
  void focus(Window window);
  void raise(Window window);
  void destroy(Window window);
  void unmap(Window window);
  Window focusedWindow();

  std::vector<ReceivedButton> buttons(Window window);
  std::vector<ReceivedKey> keys(Window window);
  std::u32string typedText(Window window);  // the characters of the key presses
  int exposures(Window window);

  // Spins until DONE holds (the event thread keeps working) or the time is up.
  bool waitUntil(const std::function<bool()>& done,
                 std::chrono::milliseconds timeout = std::chrono::seconds(5));

 private:
  struct WindowState {
    WindowPicture picture;
    int width = 0;
    int height = 0;
    bool isMapped = false;
    bool isDestroyed = false;  // an Expose still queued for it must not paint it
    int exposures = 0;
    std::vector<ReceivedButton> buttons;
    std::vector<ReceivedKey> keys;
  };

  void serveEvents();
  void paint(Window window, const WindowState& state);

  Display* display_ = nullptr;
  GC gc_ = nullptr;
  std::mutex mutex_;
  std::map<Window, WindowState> windows_;
  bool isStopping_ = false;
  std::thread eventThread_;
};

}  // namespace halvex::desktop_tools::testing
