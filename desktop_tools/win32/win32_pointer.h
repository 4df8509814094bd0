#pragma once

// The pointer swap's Windows side: the named mutex "Local\HalvexIcePointerOwner" that makes swaps
// follow one another, the host process watched through a synchronize handle, and the arrow cursors.

#include <windows.h>

#include <memory>

#include "desktop_tools/desktop_system.h"

namespace halvex::desktop_tools::win32_desktop {

inline constexpr wchar_t kPointerOwnerMutexName[] = L"Local\\HalvexIcePointerOwner";

class Win32WatchedProcess final : public WatchedProcess {
 public:
  explicit Win32WatchedProcess(HANDLE process) : process_(process) {}
  ~Win32WatchedProcess() override { CloseHandle(process_); }
  bool isRunning() override;
  void waitForExit(std::chrono::milliseconds timeout) override;

 private:
  HANDLE process_;
};

class Win32PointerOwnerLock final : public PointerOwnerLock {
 public:
  explicit Win32PointerOwnerLock(HANDLE mutex) : mutex_(mutex) {}
  ~Win32PointerOwnerLock() override;
  Wait wait(std::chrono::milliseconds slice) override;
  // The system tells a dead holder by the abandoned wait; nothing to record.
  void noteArrowReplaced(bool) override {}

 private:
  HANDLE mutex_;
  bool isHeld_ = false;
};

class Win32Cursor final : public PointerShape {
 public:
  explicit Win32Cursor(HCURSOR cursor) : cursor_(cursor) {}
  ~Win32Cursor() override {
    if (cursor_) DestroyCursor(cursor_);
  }
  HCURSOR get() const { return cursor_; }
  // The system took the cursor over.
  void release() { cursor_ = nullptr; }

 private:
  HCURSOR cursor_;
};

// The ice pointer at SIZE pixels, drawn by the tool itself (see ice_pointer_image.h).
HCURSOR createIceCursor(int size);

}  // namespace halvex::desktop_tools::win32_desktop
