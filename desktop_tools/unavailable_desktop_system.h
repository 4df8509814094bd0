#pragma once

// A desktop that cannot be reached, for platforms without an implementation. It answers every
// question in the way that makes a verb fail honestly instead of claiming a success it did not
// achieve: no handle names a window (so the window verbs end with "window_changed"), there is no
// playback device ("audio_unavailable"), and the pointer owner cannot be watched (so
// "ice-pointer" ends at once, changing nothing).

#include "desktop_tools/desktop_system.h"

namespace halvex::desktop_tools {

class UnavailableDesktopSystem final : public DesktopSystem {
 public:
  ProcessId windowProcessId(WindowHandle) override { return 0; }
  bool isWindowVisible(WindowHandle) override { return false; }
  bool isWindowMinimised(WindowHandle) override { return false; }
  void requestRestore(WindowHandle) override {}
  bool isForegroundWindow(WindowHandle) override { return false; }
  void requestForeground(WindowHandle) override {}
  void pause(std::chrono::milliseconds) override {}
  std::optional<WindowRect> windowRect(WindowHandle) override { return std::nullopt; }
  std::string windowClassName(WindowHandle) override { return {}; }
  std::optional<WindowHandle> topLevelWindowAt(std::int64_t, std::int64_t) override {
    return std::nullopt;
  }
  bool movePointer(std::int64_t, std::int64_t) override { return false; }
  std::size_t sendInput(const std::vector<InputEvent>&) override { return 0; }
  std::vector<std::uint8_t> captureWindow(WindowHandle, int, int, int, int) override;
  bool openDefaultOutput() override { return false; }
  std::optional<float> outputVolume() override { return std::nullopt; }
  bool setOutputVolume(float) override { return false; }
  std::unique_ptr<WatchedProcess> watchProcess(ProcessId) override { return nullptr; }
  std::unique_ptr<PointerOwnerLock> openPointerOwnerLock() override { return nullptr; }
  std::unique_ptr<PointerShape> copyArrowPointer() override { return nullptr; }
  std::unique_ptr<PointerShape> loadIcePointer() override { return nullptr; }
  bool replaceArrowPointer(std::unique_ptr<PointerShape>) override { return false; }
  void restoreArrowFromTheme() override {}
  bool isStopRequested() override { return false; }
};

}  // namespace halvex::desktop_tools
