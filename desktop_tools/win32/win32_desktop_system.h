#pragma once

// The desktop on Windows: user32 windows and SendInput, the capture through PrintWindow and the
// Imaging Component, Core Audio's endpoint volume, and the system arrow cursor. Window handles
// are the HWND values as decimal numbers.

#include "desktop_tools/desktop_system.h"
#include "desktop_tools/win32/win32_output_volume.h"

namespace halvex::desktop_tools::win32_desktop {

class Win32DesktopSystem final : public DesktopSystem {
 public:
  Win32DesktopSystem();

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
  Win32OutputVolume volume_;
};

}  // namespace halvex::desktop_tools::win32_desktop
