#include "channel/method_codec.h"

namespace halvex::channel {

namespace {

constexpr uint8_t kSuccessEnvelope = 0;
constexpr uint8_t kErrorEnvelope = 1;

std::string readText(CodecReader& reader, const char* what) {
  EncodableValue value = reader.readValue();
  auto* text = value.as<std::string>();
  if (!text) throw CodecError(std::string(what) + " is not text");
  return std::move(*text);
}

}  // namespace

MethodResponse MethodResponse::success(EncodableValue value) {
  MethodResponse response;
  response.kind = Kind::Success;
  response.value = std::move(value);
  return response;
}

MethodResponse MethodResponse::error(std::string code, std::string message, EncodableValue details) {
  MethodResponse response;
  response.kind = Kind::Error;
  response.code = std::move(code);
  response.message = std::move(message);
  response.details = std::move(details);
  return response;
}

MethodResponse MethodResponse::notImplemented() { return {}; }

Bytes MethodCodec::encodeMethodCall(const MethodCall& call) {
  Bytes out;
  StandardCodec::encodeTo(EncodableValue(call.method), out);
  StandardCodec::encodeTo(call.arguments, out);
  return out;
}

MethodCall MethodCodec::decodeMethodCall(std::span<const uint8_t> message) {
  CodecReader reader(message);
  MethodCall call;
  call.method = readText(reader, "method name");
  call.arguments = reader.readValue();
  if (!reader.atEnd()) throw CodecError("trailing bytes after the method call");
  return call;
}

Bytes MethodCodec::encodeSuccess(const EncodableValue& value) {
  Bytes out{kSuccessEnvelope};
  StandardCodec::encodeTo(value, out);
  return out;
}

Bytes MethodCodec::encodeError(const std::string& code, const std::string& message,
                               const EncodableValue& details) {
  // The message always goes out as text, even when empty: peers expect a text there.
  Bytes out{kErrorEnvelope};
  StandardCodec::encodeTo(EncodableValue(code), out);
  StandardCodec::encodeTo(EncodableValue(message), out);
  StandardCodec::encodeTo(details, out);
  return out;
}

Bytes MethodCodec::encodeResponse(const MethodResponse& response) {
  switch (response.kind) {
    case MethodResponse::Kind::Success:
      return encodeSuccess(response.value);
    case MethodResponse::Kind::Error:
      return encodeError(response.code, response.message, response.details);
    case MethodResponse::Kind::NotImplemented:
      break;
  }
  return encodeNotImplemented();
}

MethodResponse MethodCodec::decodeResponse(std::span<const uint8_t> message) {
  if (message.empty()) return MethodResponse::notImplemented();
  CodecReader reader(message);
  MethodResponse response;
  switch (reader.readByte()) {
    case kSuccessEnvelope:
      response = MethodResponse::success(reader.readValue());
      break;
    case kErrorEnvelope: {
      std::string code = readText(reader, "error code");
      // Some peers send no message; that arrives as null.
      EncodableValue text = reader.readValue();
      if (!text.isNull() && !text.is<std::string>()) throw CodecError("error message is not text");
      std::string errorMessage = text.isNull() ? std::string() : std::move(*text.as<std::string>());
      response = MethodResponse::error(std::move(code), std::move(errorMessage), reader.readValue());
      break;
    }
    default:
      throw CodecError("unknown answer envelope");
  }
  if (!reader.atEnd()) throw CodecError("trailing bytes after the answer");
  return response;
}

}  // namespace halvex::channel
