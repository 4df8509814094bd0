#pragma once

// Server-sent event framing: the body is cut into lines at LF, CR or CRLF, wherever the network
// happened to split it, and each "data: " line carries one JSON event.

#include <optional>
#include <string>
#include <string_view>

#include "app/core/api/json.h"

namespace halvex {

class SseLineSplitter {
 public:
  // The longest line taken, terminator not counted. The largest real events (a final message
  // with a long reply and its steps) stay below 1 MiB; a line past this is no event but a body
  // that would grow the buffer without end.
  static constexpr size_t kMaximumLineBytes = size_t(32) << 20;

  // Adds bytes as they arrive. Views returned earlier become invalid.
  void append(std::string_view bytes);
  // The next complete line without its terminator, or nullopt until more bytes come. Throws
  // ResponseFormatError once the line being read is longer than kMaximumLineBytes.
  std::optional<std::string_view> nextLine();
  // At the end of the body: the last line when it had no terminator.
  std::optional<std::string_view> finish();

 private:
  std::string buffer_;
  size_t start_ = 0;           // first byte of the line being read
  size_t scanned_ = 0;         // bytes from start_ already known to hold no terminator
  bool skipLeadingLf_ = false; // the previous line ended with CR; an LF right after belongs to it
};

// True when TEXT is well-formed UTF-8 (no overlongs, surrogates or code points past U+10FFFF).
bool isValidUtf8(std::string_view text);

// The event of one line: nullopt for lines that carry none (not "data: ", or JSON that is not an
// object). Throws ResponseFormatError, and nothing else, for bytes that are not UTF-8 and for JSON
// that is malformed or out of range (parseJson). Linear in the line's length.
std::optional<Json> decodeEventLine(std::string_view line);

}  // namespace halvex
