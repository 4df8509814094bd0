#pragma once

// The standard message codec: one type byte per value, sizes below 254 in one byte and larger
// ones behind the escapes 254 (uint16) and 255 (uint32), little-endian numbers, and typed lists
// and doubles aligned to their element size from the start of the message.

#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

#include "channel/encodable_value.h"

namespace halvex::channel {

using Bytes = std::vector<uint8_t>;

// A message that is not a well-formed encoding (truncated, unknown type byte, size past the end,
// nesting too deep, trailing bytes).
class CodecError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class StandardCodec {
 public:
  static Bytes encode(const EncodableValue& value);
  static void encodeTo(const EncodableValue& value, Bytes& out);

  // Decodes exactly one value spanning all of `message`; throws CodecError otherwise.
  static EncodableValue decode(std::span<const uint8_t> message);
};

// Reads values one after another from a message; used by the method codec for envelopes.
class CodecReader {
 public:
  explicit CodecReader(std::span<const uint8_t> message) : message_(message) {}
  EncodableValue readValue();
  bool atEnd() const { return position_ == message_.size(); }
  uint8_t readByte();

 private:
  EncodableValue readValue(int depth);
  uint32_t readSize();
  std::span<const uint8_t> take(size_t count);
  void align(size_t alignment);

  std::span<const uint8_t> message_;
  size_t position_ = 0;
};

}  // namespace halvex::channel
