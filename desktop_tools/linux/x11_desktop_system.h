#pragma once

// The desktop on Linux: X11 windows, input, capture and pointer, and the PulseAudio volume. The
// display is opened on first use, so that "volume" needs none.

#include <memory>

#include "desktop_tools/desktop_system.h"
#include "desktop_tools/linux/pulse_output_volume.h"
#include "desktop_tools/linux/x11_display.h"
#include "desktop_tools/linux/x11_input.h"
#include "desktop_tools/linux/x11_pointer.h"
#include "desktop_tools/linux/x11_windows.h"

namespace halvex::desktop_tools::linux_desktop {

class X11DesktopSystem final : public DesktopSystem {
 public:
  X11DesktopSystem();
  ~X11DesktopSystem() override;

  ProcessId windowProcessId(WindowHandle window) override;
  bool isWindowVisible(WindowHandle window) override;
  bool isWindowMinimised(WindowHandle window) override;
  void requestRestore(WindowHandle window) override;
  bool isForegroundWindow(WindowHandle window) override;
  void requestForeground(WindowHandle window) override;
  void pause(std::chrono::milliseconds duration) override;
  std::optional<WindowRect> windowRect(WindowHandle window) override;
  std::string windowClassName(WindowHandle window) override;

  std::optional<WindowHandle> topLevelWindowAt(std::int64_t x, std::int64_t y) override;
  bool movePointer(std::int64_t x, std::int64_t y) override;
  std::size_t sendInput(const std::vector<InputEvent>& events) override;

  std::vector<std::uint8_t> captureWindow(WindowHandle window, int width, int height, int pictureWidth,
                                          int pictureHeight) override;

  bool openDefaultOutput() override;
  std::optional<float> outputVolume() override;
  bool setOutputVolume(float volume) override;

  std::unique_ptr<WatchedProcess> watchProcess(ProcessId process) override;
  std::unique_ptr<PointerOwnerLock> openPointerOwnerLock() override;
  std::unique_ptr<PointerShape> copyArrowPointer() override;
  std::unique_ptr<PointerShape> loadIcePointer() override;
  bool replaceArrowPointer(std::unique_ptr<PointerShape> shape) override;
  void restoreArrowFromTheme() override;
  bool isStopRequested() override;

 private:
  // Null without a display.
  X11Windows* windows();
  X11Display* display();

  bool isDisplayTried_ = false;
  std::unique_ptr<X11Display> display_;
  std::unique_ptr<X11Windows> windows_;
  std::unique_ptr<X11Input> input_;
  std::unique_ptr<X11Pointer> pointer_;
  std::unique_ptr<PulseOutputVolume> volume_;
};

}  // namespace halvex::desktop_tools::linux_desktop
