#pragma once

// Single instance on Windows. Starts of one installation are serialised by the named mutex
// "Local\<instance name>" (the system hands it over as abandoned when its holder dies); the running
// main window carries the window property "<instance name>" with the value 1, and a later start
// sends that window kActivateInstanceMessage, which the main window answers by showing itself.

#include <windows.h>

#include <chrono>
#include <string>

namespace halvex::host::win32_platform {

inline constexpr UINT kActivateInstanceMessage = 0x8044;

class Win32SingleInstance {
 public:
  explicit Win32SingleInstance(std::wstring instanceName);
  ~Win32SingleInstance();
  Win32SingleInstance(const Win32SingleInstance&) = delete;
  Win32SingleInstance& operator=(const Win32SingleInstance&) = delete;

  // Creates the mutex and waits for it without a time limit.
  bool acquireStartLock();
  // Sends every marked top-level window the activation message (each with TIMEOUT, aborting when
  // its thread hangs); true for the first that is visible and not minimised afterwards.
  bool askRunningMainToShow(std::chrono::milliseconds timeout);
  // Sets the property on the main window's top-level window.
  bool markAsMain(HWND window);
  void releaseStartLock();

  const std::wstring& instanceName() const { return instanceName_; }
  // The system's error code of the last failed operation, for the one start-up line.
  DWORD lastError() const { return lastError_; }

 private:
  std::wstring instanceName_;
  HANDLE mutex_ = nullptr;
  bool isHeld_ = false;
  DWORD lastError_ = 0;
};

// The instance name of the running executable.
std::wstring runningInstanceName();

}  // namespace halvex::host::win32_platform
