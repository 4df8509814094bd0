// The channel codecs on arbitrary bytes: a malformed message fails with CodecError and nothing
// else, and whatever decodes is encoded and decoded again to the same bytes.

#include <cstdint>
#include <cstdlib>
#include <span>

#include "channel/method_codec.h"
#include "channel/standard_codec.h"

using namespace halvex::channel;

namespace {

// Aborting is how a broken property is reported to the fuzzer as a crash.
void require(bool condition) {
  if (!condition) std::abort();
}

// Only CodecError counts as a proper refusal; any other exception escapes to the fuzzer. The round
// trip starts from the first re-encoding, not from the input, so an input that decodes from a
// non-canonical form still passes.
void checkValue(std::span<const uint8_t> message) {
  EncodableValue value;
  try {
    value = StandardCodec::decode(message);
  } catch (const CodecError&) {
    return;
  }
  const Bytes once = StandardCodec::encode(value);
  require(StandardCodec::encode(StandardCodec::decode(once)) == once);
}

void checkCall(std::span<const uint8_t> message) {
  MethodCall call;
  try {
    call = MethodCodec::decodeMethodCall(message);
  } catch (const CodecError&) {
    return;
  }
  const Bytes once = MethodCodec::encodeMethodCall(call);
  require(MethodCodec::encodeMethodCall(MethodCodec::decodeMethodCall(once)) == once);
}

// Responses must also keep their kind across the round trip.
void checkResponse(std::span<const uint8_t> message) {
  MethodResponse response;
  try {
    response = MethodCodec::decodeResponse(message);
  } catch (const CodecError&) {
    return;
  }
  const Bytes once = MethodCodec::encodeResponse(response);
  const MethodResponse again = MethodCodec::decodeResponse(once);
  require(again.kind == response.kind);
  require(MethodCodec::encodeResponse(again) == once);
}

}  // namespace

// Every input goes through all three decoders: value, method call and response.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> message(data, size);
  checkValue(message);
  checkCall(message);
  checkResponse(message);
  return 0;
}
