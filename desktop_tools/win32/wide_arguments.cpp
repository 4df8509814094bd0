#include "desktop_tools/win32/wide_arguments.h"

#include <objbase.h>
#include <windows.h>

namespace halvex::desktop_tools::win32_desktop {

std::string utf8FromUtf16(std::wstring_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t index = 0; index < text.size(); ++index) {
    char32_t codePoint = static_cast<char16_t>(text[index]);
    if (codePoint >= 0xD800 && codePoint <= 0xDBFF && index + 1 < text.size() &&
        text[index + 1] >= 0xDC00 && text[index + 1] <= 0xDFFF) {
      codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (static_cast<char16_t>(text[index + 1]) - 0xDC00);
      ++index;
    } else if (codePoint >= 0xD800 && codePoint <= 0xDFFF) {
      bytes.push_back('\xFF');
      continue;
    }
    if (codePoint < 0x80) {
      bytes.push_back(static_cast<char>(codePoint));
    } else if (codePoint < 0x800) {
      bytes.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
      bytes.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else if (codePoint < 0x10000) {
      bytes.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
      bytes.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
      bytes.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else {
      bytes.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
      bytes.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
      bytes.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
      bytes.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    }
  }
  return bytes;
}

std::wstring utf16FromUtf8(std::string_view text) {
  if (text.empty()) return {};
  const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                       static_cast<int>(text.size()), nullptr, 0);
  if (size <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                      wide.data(), size);
  return wide;
}

Arguments argumentsFromWide(int count, wchar_t** arguments) {
  Arguments converted;
  for (int index = 1; index < count; ++index) converted.push_back(utf8FromUtf16(arguments[index]));
  return converted;
}

void prepareProcess() {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
}

}  // namespace halvex::desktop_tools::win32_desktop
