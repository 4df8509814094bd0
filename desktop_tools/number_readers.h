#pragma once

// The tool's three number readers. Callers compare the texts a failed read writes, so the
// conversion texts and the leniency of the C library's decimal readers are kept exactly: leading
// white space and a sign are accepted, and a negative value wraps as the unsigned readers do.

#include <cstdint>
#include <string_view>

namespace halvex::desktop_tools {

// A window handle: unsigned 64-bit, characters after the digits are ignored.
// Throws ToolError "invalid stoull argument" / "stoull argument out of range".
std::uint64_t readWindowHandle(std::string_view text);

// A process id: unsigned 32-bit, characters after the digits are ignored.
// Throws ToolError "invalid stoul argument" / "stoul argument out of range".
std::uint32_t readProcessId(std::string_view text);

// A signed 32-bit number whose digits fill the whole text and that lies in [minimum, maximum].
// Throws ToolError "invalid stoi argument" / "stoi argument out of range" when no number can be
// read at all, and "invalid_number" when something follows the digits or the value is outside.
std::int32_t ParseIntInRange(std::string_view text, std::int32_t minimum, std::int32_t maximum);

}  // namespace halvex::desktop_tools
