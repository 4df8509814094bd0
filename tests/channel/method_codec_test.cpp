/*
 * Tests the method envelopes that sit on the standard value codec, through exact bytes, round
 * trips and a table of malformed input that must raise CodecError. A call is a text value for the
 * method name followed by exactly one argument value. A success response is a 0 byte and then the
 * value. An error response is a 1 byte and then code, message and details. A response with no
 * bytes at all stands for not implemented.
 */
#include "channel/method_codec.h"

#include <gtest/gtest.h>

namespace halvex::channel {
namespace {

TEST(MethodCodec, CallIsMethodNameThenArgument) {
  // Type byte 7 marks text and 5 is the name's one-byte length; the final 1 is the encoded
  // argument true.
  EXPECT_EQ(MethodCodec::encodeMethodCall({"awake", true}), (Bytes{7, 5, 'a', 'w', 'a', 'k', 'e', 1}));

  // The argument's padding counts from the start of the whole call.
  const Bytes withDouble = MethodCodec::encodeMethodCall({"ab", 1.0});
  // The double's type byte 6 lands at offset 4, so three zero bytes pad its payload to offset 8.
  // The payload is then the eight little-endian bytes of 1.0.
  EXPECT_EQ(withDouble, (Bytes{7, 2, 'a', 'b', 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}));

  const MethodCall copyImage{
      "copyImage", EncodableList{int32_t{2}, int32_t{1}, std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}}};
  const MethodCall decoded = MethodCodec::decodeMethodCall(MethodCodec::encodeMethodCall(copyImage));
  EXPECT_EQ(decoded.method, "copyImage");
  EXPECT_TRUE(decoded.arguments == copyImage.arguments);
}

TEST(MethodCodec, ResponsesDecodeToTheirKind) {
  // A success envelope starts with 0, then the int32 68 follows as type byte 3 and four
  // little-endian bytes.
  EXPECT_EQ(MethodCodec::encodeSuccess(int32_t{68}), (Bytes{0, 3, 68, 0, 0, 0}));
  const MethodResponse success = MethodCodec::decodeResponse(Bytes{0, 3, 68, 0, 0, 0});
  ASSERT_TRUE(success.isSuccess());
  EXPECT_TRUE(success.value == EncodableValue(int32_t{68}));

  // An empty value encodes as null and must come back as a success holding null, not as
  // not-implemented.
  const MethodResponse nullSuccess = MethodCodec::decodeResponse(MethodCodec::encodeSuccess({}));
  ASSERT_TRUE(nullSuccess.isSuccess());
  EXPECT_TRUE(nullSuccess.value.isNull());

  EXPECT_EQ(MethodCodec::encodeError("path", "Executable path unavailable").front(), 1);
  const MethodResponse error = MethodCodec::decodeResponse(
      MethodCodec::encodeError("other_windows_open", "请先关闭其他 Halvex 窗口", EncodableList{int32_t{1}}));
  ASSERT_TRUE(error.isError());
  EXPECT_EQ(error.code, "other_windows_open");
  EXPECT_EQ(error.message, "请先关闭其他 Halvex 窗口");
  EXPECT_TRUE(error.details == EncodableValue(EncodableList{int32_t{1}}));

  // Peers may send null for the message.
  const MethodResponse nullMessage = MethodCodec::decodeResponse(Bytes{1, 7, 1, 'c', 0, 0});
  ASSERT_TRUE(nullMessage.isError());
  EXPECT_EQ(nullMessage.code, "c");
  EXPECT_EQ(nullMessage.message, "");
  EXPECT_TRUE(nullMessage.details.isNull());

  EXPECT_TRUE(MethodCodec::encodeNotImplemented().empty());
  EXPECT_TRUE(MethodCodec::encodeResponse(MethodResponse::notImplemented()).empty());
  EXPECT_TRUE(MethodCodec::decodeResponse(Bytes{}).isNotImplemented());
}

TEST(MethodCodec, EncodeResponseMatchesTheDirectEncoders) {
  EXPECT_EQ(MethodCodec::encodeResponse(MethodResponse::success("v")), MethodCodec::encodeSuccess("v"));
  EXPECT_EQ(MethodCodec::encodeResponse(MethodResponse::error("c", "m", int64_t{3})),
            MethodCodec::encodeError("c", "m", int64_t{3}));
}

TEST(MethodCodec, MalformedEnvelopesThrow) {
  // In each case one rule of the call layout is broken: the name must be text (3 is an int32), one
  // argument must follow it, and no bytes may follow that argument.
  const std::vector<std::pair<std::string, Bytes>> calls = {
      {"empty call", {}},
      {"method name is not text", {3, 1, 0, 0, 0, 0}},
      {"call without argument", {7, 1, 'm'}},
      {"trailing bytes after the argument", {7, 1, 'm', 0, 0}},
      {"truncated name", {7, 4, 'm'}},
  };
  for (const auto& [name, message] : calls) {
    SCOPED_TRACE(name);
    EXPECT_THROW(MethodCodec::decodeMethodCall(message), CodecError);
  }

  // Only 0 and 1 open a response. The message must be text or null, and 1 here is true. Both kinds
  // must end exactly after their last field.
  const std::vector<std::pair<std::string, Bytes>> responses = {
      {"unknown envelope", {2, 0}},
      {"success without value", {0}},
      {"trailing bytes after success", {0, 0, 0}},
      {"error code is not text", {1, 3, 1, 0, 0, 0, 0, 0}},
      {"error message is neither text nor null", {1, 7, 1, 'c', 1, 0}},
      {"error without details", {1, 7, 1, 'c', 0}},
      {"trailing bytes after error", {1, 7, 1, 'c', 0, 0, 0}},
  };
  for (const auto& [name, message] : responses) {
    SCOPED_TRACE(name);
    EXPECT_THROW(MethodCodec::decodeResponse(message), CodecError);
  }
}

}  // namespace
}  // namespace halvex::channel
