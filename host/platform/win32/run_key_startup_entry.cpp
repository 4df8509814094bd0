/*
 * Manages the per-user Run value. isEnabled reads only the value's size, enable writes the quoted
 * executable path, and disable deletes the value, counting a missing key or value as done. Each
 * opened key is closed before returning.
 */
#include "host/platform/win32/run_key_startup_entry.h"

#include <windows.h>

namespace halvex::host::win32_platform {

bool RunKeyStartupEntry::isEnabled() const {
  DWORD size = 0;
  // With no buffer, size receives the byte count including the terminating null; an empty text
  // gives 2 and counts as off.
  const LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, key_.c_str(), kStartupValue, RRF_RT_REG_SZ,
                                      nullptr, nullptr, &size);
  // More than the terminating null: the text is not empty.
  return status == ERROR_SUCCESS && size > sizeof(wchar_t);
}

RunKeyStartupEntry::Outcome RunKeyStartupEntry::enable() {
  if (executablePath_.empty()) return Outcome::PathUnavailable;
  // Quoted so a path with spaces, such as one under "Program Files", stays a single program name.
  const std::wstring command = L"\"" + executablePath_ + L"\"";
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, key_.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS) {
    return Outcome::UpdateFailed;
  }
  const LSTATUS status =
      RegSetValueExW(key, kStartupValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                     static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  return status == ERROR_SUCCESS ? Outcome::Done : Outcome::UpdateFailed;
}

RunKeyStartupEntry::Outcome RunKeyStartupEntry::disable() {
  HKEY key = nullptr;
  LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, key_.c_str(), 0, KEY_SET_VALUE, &key);
  // A missing key means there is no value to remove.
  if (status == ERROR_FILE_NOT_FOUND) return Outcome::Done;
  if (status != ERROR_SUCCESS) return Outcome::UpdateFailed;
  status = RegDeleteValueW(key, kStartupValue);
  RegCloseKey(key);
  return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND ? Outcome::Done
                                                                   : Outcome::UpdateFailed;
}

}  // namespace halvex::host::win32_platform
