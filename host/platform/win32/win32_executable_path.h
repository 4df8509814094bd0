#pragma once

// The executable's own path, as the Windows services need it for the instance name and the
// start-up entry.

#include <string>

namespace halvex::host::win32_platform {

// The full path of the running executable (a buffer of 32,768 UTF-16 units); empty when the system
// reports none or a path that fills the whole buffer, which may be cut short.
std::wstring executablePathW();

}  // namespace halvex::host::win32_platform
