#pragma once

// The one failure of the desktop tool: it carries the exact text that goes to standard error.

#include <stdexcept>
#include <string>

namespace halvex::desktop_tools {

class ToolError : public std::runtime_error {
 public:
  explicit ToolError(const std::string& text) : std::runtime_error(text) {}
  const char* text() const noexcept { return what(); }
};

}  // namespace halvex::desktop_tools
