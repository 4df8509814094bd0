/*
 * Reads the running module's path into a 32,768-unit buffer; a result that fills the whole buffer
 * may be cut short, so it yields empty.
 */
#include "host/platform/win32/win32_executable_path.h"

#include <windows.h>

#include <vector>

namespace halvex::host::win32_platform {

std::wstring executablePathW() {
  constexpr DWORD kBufferUnits = 32768;
  std::vector<wchar_t> buffer(kBufferUnits);
  const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), kBufferUnits);
  if (length == 0 || length >= kBufferUnits) return {};
  return std::wstring(buffer.data(), length);
}

}  // namespace halvex::host::win32_platform
