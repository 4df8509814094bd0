#include "desktop_tools/number_readers.h"

#include <limits>

#include "desktop_tools/tool_error.h"

namespace halvex::desktop_tools {
namespace {

struct DecimalScan {
  bool hasDigits = false;
  bool isNegative = false;
  bool isOutOfRange = false;  // the magnitude exceeds the reader's limit
  std::uint64_t magnitude = 0;
  std::size_t end = 0;  // one past the last digit; 0 when nothing was read
};

// The C library's white space in the "C" locale; the arguments are bytes, so nothing wider.
bool isCSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

DecimalScan scanDecimal(std::string_view text, std::uint64_t limit) {
  DecimalScan scan;
  std::size_t position = 0;
  while (position < text.size() && isCSpace(text[position])) ++position;
  if (position < text.size() && (text[position] == '+' || text[position] == '-')) {
    scan.isNegative = text[position] == '-';
    ++position;
  }
  // The digits are consumed to their end even past the limit, as the library readers do.
  while (position < text.size() && text[position] >= '0' && text[position] <= '9') {
    const auto digit = static_cast<std::uint64_t>(text[position] - '0');
    scan.hasDigits = true;
    if (!scan.isOutOfRange) {
      if (scan.magnitude > (limit - digit) / 10) {
        scan.isOutOfRange = true;
      } else {
        scan.magnitude = scan.magnitude * 10 + digit;
      }
    }
    ++position;
  }
  if (scan.hasDigits) scan.end = position;
  return scan;
}

}  // namespace

std::uint64_t readWindowHandle(std::string_view text) {
  const DecimalScan scan = scanDecimal(text, std::numeric_limits<std::uint64_t>::max());
  if (!scan.hasDigits) throw ToolError("invalid stoull argument");
  if (scan.isOutOfRange) throw ToolError("stoull argument out of range");
  return scan.isNegative ? std::uint64_t{0} - scan.magnitude : scan.magnitude;
}

std::uint32_t readProcessId(std::string_view text) {
  const DecimalScan scan = scanDecimal(text, std::numeric_limits<std::uint32_t>::max());
  if (!scan.hasDigits) throw ToolError("invalid stoul argument");
  if (scan.isOutOfRange) throw ToolError("stoul argument out of range");
  const auto magnitude = static_cast<std::uint32_t>(scan.magnitude);
  return scan.isNegative ? std::uint32_t{0} - magnitude : magnitude;
}

std::int32_t ParseIntInRange(std::string_view text, std::int32_t minimum, std::int32_t maximum) {
  constexpr std::uint64_t kNegativeLimit = std::uint64_t{1} << 31;  // magnitude of INT32_MIN
  const DecimalScan scan = scanDecimal(text, kNegativeLimit);
  if (!scan.hasDigits) throw ToolError("invalid stoi argument");
  if (scan.isOutOfRange || (!scan.isNegative && scan.magnitude >= kNegativeLimit)) {
    throw ToolError("stoi argument out of range");
  }
  if (scan.end != text.size()) throw ToolError("invalid_number");
  const std::int64_t value = scan.isNegative ? -static_cast<std::int64_t>(scan.magnitude)
                                             : static_cast<std::int64_t>(scan.magnitude);
  if (value < minimum || value > maximum) throw ToolError("invalid_number");
  return static_cast<std::int32_t>(value);
}

}  // namespace halvex::desktop_tools
