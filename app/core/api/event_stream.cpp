/*
 * Splits a server-sent event body into lines and decodes each "data: " line into a JSON object.
 * Bytes are appended as they arrive, and nextLine hands out views into the buffer until more bytes
 * are needed. finish yields an unterminated last line. The splitter keeps the read position, a
 * count of bytes already searched and a flag for a CR whose LF may come in the next chunk. Callers
 * must use each view before the next append.
 */
#include "app/core/api/event_stream.h"

#include <cstdint>
#include <cstring>

#include "app/core/api/api_failure.h"
#include "app/core/api/json_parse.h"

namespace halvex {
namespace {

void checkLineLength(size_t length) {
  // Caps one line so that a body with no terminators cannot grow the buffer without limit; partial
  // and complete lines are both checked.
  if (length > SseLineSplitter::kMaximumLineBytes) throw ResponseFormatError("event stream line is too long");
}

}  // namespace

void SseLineSplitter::append(std::string_view bytes) {
  // Drop consumed lines before growing, so the buffer stays about one line long.
  if (start_ > 0 && (start_ == buffer_.size() || start_ >= buffer_.size() / 2)) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  buffer_.append(bytes);
}

std::optional<std::string_view> SseLineSplitter::nextLine() {
  // Cleared after one look either way, so only the byte right after the CR can be swallowed.
  if (skipLeadingLf_ && start_ < buffer_.size()) {
    if (buffer_[start_] == '\n') ++start_;
    skipLeadingLf_ = false;
  }
  const char* base = buffer_.data();
  // Resumes past the bytes already searched, so a long line arriving in many chunks is scanned
  // about once overall.
  const size_t from = start_ + scanned_;
  const size_t end = buffer_.size();
  if (from >= end) return std::nullopt;

  // Two memchr passes over the same bytes run at memory speed, far faster than a byte loop.
  const char* first = base + from;
  const auto* lineFeed = static_cast<const char*>(std::memchr(first, '\n', end - from));
  const size_t limit = lineFeed ? static_cast<size_t>(lineFeed - first) : end - from;
  // The CR search stops at the first LF, so whichever terminator comes first wins. Example:
  // "a\r\nb" has its LF at 2 and its CR at 1, giving the line "a".
  const auto* carriageReturn = static_cast<const char*>(std::memchr(first, '\r', limit));
  const char* terminator = carriageReturn ? carriageReturn : lineFeed;
  if (!terminator) {
    // With no terminator yet, the searched span is remembered and the cap is still applied to the
    // partial line.
    scanned_ = end - start_;
    checkLineLength(scanned_);
    return std::nullopt;
  }

  const std::string_view line(base + start_, static_cast<size_t>(terminator - (base + start_)));
  checkLineLength(line.size());
  start_ = static_cast<size_t>(terminator - base) + 1;
  scanned_ = 0;
  if (*terminator == '\r') {
    // A CRLF consumes both bytes. A CR at the buffer's end defers the LF check to the next call.
    if (start_ < end) {
      if (buffer_[start_] == '\n') ++start_;
    } else {
      skipLeadingLf_ = true;
    }
  }
  return line;
}

std::optional<std::string_view> SseLineSplitter::finish() {
  // A pending CR can no longer be followed by anything.
  if (skipLeadingLf_) skipLeadingLf_ = false;
  if (start_ >= buffer_.size()) return std::nullopt;
  const std::string_view line(buffer_.data() + start_, buffer_.size() - start_);
  checkLineLength(line.size());
  start_ = buffer_.size();
  scanned_ = 0;
  return line;
}

bool isValidUtf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const size_t size = text.size();
  size_t i = 0;
  while (i < size) {
    // ASCII runs, eight bytes at a time.
    while (i + 8 <= size) {
      uint64_t word;
      std::memcpy(&word, bytes + i, 8);
      // A word with no high bit set holds eight ASCII bytes; memcpy avoids an unaligned read.
      if (word & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= size) break;
    const unsigned char lead = bytes[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    size_t length;
    uint32_t minimum;
    uint32_t codePoint;
    // The lead byte fixes the sequence length and the smallest code point that length may encode.
    // Continuation bytes and leads such as 0xF8 land in the else branch and fail.
    if ((lead & 0xE0) == 0xC0) {
      length = 2, minimum = 0x80, codePoint = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, minimum = 0x800, codePoint = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, minimum = 0x10000, codePoint = lead & 0x07;
    } else {
      return false;
    }
    if (i + length > size) return false;
    for (size_t k = 1; k < length; ++k) {
      const unsigned char next = bytes[i + k];
      if ((next & 0xC0) != 0x80) return false;
      codePoint = (codePoint << 6) | (next & 0x3F);
    }
    // Example: C0 80 decodes to 0, which is below 0x80, so the overlong form is refused. ED A0 80
    // decodes to 0xD800, which is a surrogate.
    if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

std::optional<Json> decodeEventLine(std::string_view line) {
  constexpr std::string_view prefix = "data: ";
  // Lines without the exact "data: " prefix, including blank lines, comments and "data:" with no
  // space, carry no event.
  if (line.substr(0, prefix.size()) != prefix) {
    // A skipped line must still be UTF-8: the whole body is text.
    if (!isValidUtf8(line)) throw ResponseFormatError("event stream is not valid UTF-8");
    return std::nullopt;
  }
  // The JSON parser refuses ill-formed UTF-8 itself, so event lines are not scanned twice.
  std::string whyNot;
  std::optional<Json> event = parseJson(line.substr(prefix.size()), &whyNot);
  if (!event) throw ResponseFormatError("event is not valid JSON: " + whyNot);
  // Valid JSON that is not an object, such as a bare number, is skipped rather than refused.
  if (!event->is_object()) return std::nullopt;
  return event;
}

}  // namespace halvex
