#pragma once

// The operating-system side of the desktop tool. The command line, the order of the target checks,
// the pointer-swap sequence and the error words live in the tool itself; everything that asks or
// changes the desktop goes through this interface, so that the X11 and the Win32 implementations
// stand side by side. Coordinates and sizes are physical screen pixels.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace halvex::desktop_tools {

using WindowHandle = std::uint64_t;
using ProcessId = std::uint32_t;

// The window's outer rectangle, frame and title bar included.
struct WindowRect {
  std::int64_t left = 0;
  std::int64_t top = 0;
  std::int64_t right = 0;
  std::int64_t bottom = 0;
};

// One synthetic input event. Mouse events carry no movement: the pointer is placed beforehand.
struct InputEvent {
  enum class Kind {
    LeftButtonDown,
    LeftButtonUp,
    Wheel,    // value: wheel data, 120 per step, positive away from the user
    KeyDown,  // value: virtual-key code
    KeyUp,
    TextUnitDown,  // value: one UTF-16 code unit (surrogate halves arrive one at a time)
    TextUnitUp,
  };

  Kind kind = Kind::LeftButtonDown;
  std::int32_t value = 0;

  friend bool operator==(const InputEvent&, const InputEvent&) = default;
};

// A process watched by the pointer swap, opened while it ran, so that its id cannot be reused
// under the watcher.
class WatchedProcess {
 public:
  virtual ~WatchedProcess() = default;
  virtual bool isRunning() = 0;
  // Returns after the time-out, or at once when the process ends.
  virtual void waitForExit(std::chrono::milliseconds timeout) = 0;
};

// The lock that makes pointer swaps follow one another. Whoever holds it has replaced the arrow
// (or is about to) and will put it back; the system releases it when its holder dies. Destroying
// the lock releases it.
class PointerOwnerLock {
 public:
  enum class Wait {
    Acquired,
    AcquiredFromDeadOwner,  // the previous holder died, possibly with the ice pointer showing
    TimedOut,
    Failed,
  };

  virtual ~PointerOwnerLock() = default;
  virtual Wait wait(std::chrono::milliseconds slice) = 0;
  // Held only: records whether the arrow is replaced right now, so that the next holder can tell
  // that a holder died with the ice pointer showing.
  virtual void noteArrowReplaced(bool isReplaced) = 0;
};

// A pointer shape loaded by the system: a saved arrow or the ice pointer.
class PointerShape {
 public:
  virtual ~PointerShape() = default;
};

class DesktopSystem {
 public:
  virtual ~DesktopSystem() = default;

  // Windows. The owning process id is 0 when HANDLE names no window.
  virtual ProcessId windowProcessId(WindowHandle window) = 0;
  virtual bool isWindowVisible(WindowHandle window) = 0;
  virtual bool isWindowMinimised(WindowHandle window) = 0;
  virtual void requestRestore(WindowHandle window) = 0;  // does not wait
  virtual bool isForegroundWindow(WindowHandle window) = 0;
  virtual void requestForeground(WindowHandle window) = 0;  // result unchecked by design
  virtual void pause(std::chrono::milliseconds duration) = 0;
  virtual std::optional<WindowRect> windowRect(WindowHandle window) = 0;
  // The window's class name; empty when it cannot be read.
  virtual std::string windowClassName(WindowHandle window) = 0;

  // The top-level window under a screen point, if any.
  virtual std::optional<WindowHandle> topLevelWindowAt(std::int64_t x, std::int64_t y) = 0;
  virtual bool movePointer(std::int64_t x, std::int64_t y) = 0;
  // Sends all events at once; answers how many the system accepted.
  virtual std::size_t sendInput(const std::vector<InputEvent>& events) = 0;

  // The window as it renders itself, scaled to the picture size and encoded as JPEG.
  // Throws ToolError "capture_failed" or "encode_failed".
  virtual std::vector<std::uint8_t> captureWindow(WindowHandle window, int width, int height,
                                                  int pictureWidth, int pictureHeight) = 0;

  // The default playback device's master volume, 0.0 to 1.0.
  virtual bool openDefaultOutput() = 0;
  virtual std::optional<float> outputVolume() = 0;
  virtual bool setOutputVolume(float volume) = 0;

  // Pointer swap. A null answer means the thing cannot be had, and the swap ends quietly.
  virtual std::unique_ptr<WatchedProcess> watchProcess(ProcessId process) = 0;
  virtual std::unique_ptr<PointerOwnerLock> openPointerOwnerLock() = 0;
  // A private copy of the present arrow.
  virtual std::unique_ptr<PointerShape> copyArrowPointer() = 0;
  virtual std::unique_ptr<PointerShape> loadIcePointer() = 0;
  // Makes SHAPE the arrow of every window. The system keeps SHAPE on success.
  virtual bool replaceArrowPointer(std::unique_ptr<PointerShape> shape) = 0;
  // Puts back the arrow of the user's own pointer theme, whatever the arrow shows now.
  virtual void restoreArrowFromTheme() = 0;
  // The tool was asked to end (a termination signal); a swap puts the arrow back first.
  virtual bool isStopRequested() = 0;
};

// The implementation for the platform the tool was built for.
std::unique_ptr<DesktopSystem> makeDesktopSystem();

}  // namespace halvex::desktop_tools
