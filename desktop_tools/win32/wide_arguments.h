#pragma once

// The Windows entry's side of the command line: the UTF-16 arguments as the UTF-8 texts the tool
// reads, and the process set-up every run needs before it touches a window.

#include <string>

#include "desktop_tools/desktop_tool.h"

namespace halvex::desktop_tools::win32_desktop {

// UTF-8 of a UTF-16 text. A lone surrogate has no UTF-8 form: it becomes a byte that is not UTF-8
// either, so that "type" refuses the text rather than typing a replacement character.
std::string utf8FromUtf16(std::wstring_view text);
std::wstring utf16FromUtf8(std::string_view text);

Arguments argumentsFromWide(int count, wchar_t** arguments);

// A single-threaded COM apartment, and physical pixels for every coordinate (per-monitor DPI
// awareness, version 2). Neither result is checked: a failure shows in the verb that needs it.
void prepareProcess();

}  // namespace halvex::desktop_tools::win32_desktop
