#pragma once

// The start-up entry on Windows: the string value "Halvex" under the current user's
// "Software\Microsoft\Windows\CurrentVersion\Run", holding the executable's path in quotation
// marks and no arguments, so that sign-in starts the main window.

#include <string>

namespace halvex::host::win32_platform {

inline constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr wchar_t kStartupValue[] = L"Halvex";

class RunKeyStartupEntry {
 public:
  enum class Outcome { Done, PathUnavailable, UpdateFailed };

  // EXECUTABLE_PATH is empty when the system reported none.
  explicit RunKeyStartupEntry(std::wstring executablePath, std::wstring key = kRunKey)
      : executablePath_(std::move(executablePath)), key_(std::move(key)) {}

  // A value that holds an empty text starts nothing and does not count.
  bool isEnabled() const;
  Outcome enable();
  // Removing a value that does not exist is done.
  Outcome disable();

 private:
  std::wstring executablePath_;
  std::wstring key_;
};

}  // namespace halvex::host::win32_platform
