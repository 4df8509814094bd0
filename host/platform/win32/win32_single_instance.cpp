/*
 * Serialises starts of one installation through a named local mutex. A later start finds the
 * running main window by its window property and asks it to show itself. acquireStartLock and
 * releaseStartLock bracket that search, and the destructor releases a lock still held.
 * runningInstanceName derives the name from the executable path.
 */
#include "host/platform/win32/win32_single_instance.h"

#include "host/installation_hash.h"
#include "host/platform/win32/win32_executable_path.h"

namespace halvex::host::win32_platform {
namespace {

struct Search {
  const wchar_t* property;
  UINT timeoutMilliseconds;
  // Set by the callback once a window answered.
  bool isAnswered = false;
};

BOOL CALLBACK findRunningInstance(HWND window, LPARAM context) {
  Search& search = *reinterpret_cast<Search*>(context);
  // Windows without the property are skipped; returning TRUE keeps the enumeration going.
  if (GetPropW(window, search.property) == nullptr) return TRUE;
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  // The running window may take the foreground only when this start allows it.
  AllowSetForegroundWindow(process);
  DWORD_PTR result = 0;
  const LRESULT sent = SendMessageTimeoutW(window, kActivateInstanceMessage, 0, 0,
                                           SMTO_ABORTIFHUNG | SMTO_ERRORONEXIT,
                                           search.timeoutMilliseconds, &result);
  // A window counts only if the message got through and it is visible and not minimised
  // afterwards; otherwise the search continues.
  if (sent == 0 || !IsWindowVisible(window) || IsIconic(window)) return TRUE;
  search.isAnswered = true;
  // Returning FALSE stops EnumWindows at this window.
  return FALSE;
}

}  // namespace

Win32SingleInstance::Win32SingleInstance(std::wstring instanceName)
    : instanceName_(std::move(instanceName)) {}

Win32SingleInstance::~Win32SingleInstance() { releaseStartLock(); }

bool Win32SingleInstance::acquireStartLock() {
  // The mutex is created once and reused on later calls.
  if (!mutex_) {
    mutex_ = CreateMutexW(nullptr, FALSE, (L"Local\\" + instanceName_).c_str());
    if (!mutex_) {
      lastError_ = GetLastError();
      return false;
    }
  }
  // An abandoned mutex is ours as well: its last holder died during its own start.
  const DWORD waited = WaitForSingleObject(mutex_, INFINITE);
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
    // On WAIT_FAILED the system's error is kept; any other unexpected wait result is stored as
    // itself.
    lastError_ = waited == WAIT_FAILED ? GetLastError() : waited;
    return false;
  }
  isHeld_ = true;
  return true;
}

bool Win32SingleInstance::askRunningMainToShow(std::chrono::milliseconds timeout) {
  Search search{instanceName_.c_str(), static_cast<UINT>(timeout.count())};
  EnumWindows(findRunningInstance, reinterpret_cast<LPARAM>(&search));
  return search.isAnswered;
}

bool Win32SingleInstance::markAsMain(HWND window) {
  // The value 1 is only a marker; findRunningInstance tests only whether the property is present.
  if (!SetPropW(window, instanceName_.c_str(), reinterpret_cast<HANDLE>(1))) {
    lastError_ = GetLastError();
    return false;
  }
  return true;
}

void Win32SingleInstance::releaseStartLock() {
  // Released only when this object holds it; the handle is closed either way.
  if (isHeld_) ReleaseMutex(mutex_);
  isHeld_ = false;
  if (mutex_) CloseHandle(mutex_);
  mutex_ = nullptr;
}

std::wstring runningInstanceName() {
  const std::wstring path = executablePathW();
  // On Windows, wchar_t holds UTF-16 units, so the path's units are passed on as char16_t
  // unchanged.
  const std::u16string name =
      instanceNameOfUnits(std::u16string_view(reinterpret_cast<const char16_t*>(path.data()), path.size()));
  return std::wstring(name.begin(), name.end());
}

}  // namespace halvex::host::win32_platform
