#pragma once

// Method calls and their answers on top of the standard codec. A call is the method name (text)
// followed by the argument; an answer is success (0, value), error (1, code, message, details),
// or the empty message, which is the not-implemented answer.

#include <optional>
#include <string>

#include "channel/standard_codec.h"

namespace halvex::channel {

struct MethodCall {
  std::string method;
  EncodableValue arguments;
};

struct MethodResponse {
  enum class Kind { Success, Error, NotImplemented };

  Kind kind = Kind::NotImplemented;
  EncodableValue value;    // Success
  std::string code;        // Error
  std::string message;     // Error (empty when the peer sent none)
  EncodableValue details;  // Error

  static MethodResponse success(EncodableValue value);
  static MethodResponse error(std::string code, std::string message, EncodableValue details = {});
  static MethodResponse notImplemented();

  bool isSuccess() const { return kind == Kind::Success; }
  bool isError() const { return kind == Kind::Error; }
  bool isNotImplemented() const { return kind == Kind::NotImplemented; }
};

class MethodCodec {
 public:
  static Bytes encodeMethodCall(const MethodCall& call);
  static MethodCall decodeMethodCall(std::span<const uint8_t> message);  // throws CodecError

  static Bytes encodeSuccess(const EncodableValue& value);
  static Bytes encodeError(const std::string& code, const std::string& message,
                           const EncodableValue& details = {});
  static Bytes encodeNotImplemented() { return {}; }
  static Bytes encodeResponse(const MethodResponse& response);

  // The empty message decodes as not implemented; malformed bytes throw CodecError.
  static MethodResponse decodeResponse(std::span<const uint8_t> message);
};

}  // namespace halvex::channel
