/*
 * MethodResult turns a handler's answer into exactly one encoded reply on its ReplySink, falling
 * back to plainer error encodings when the codec throws. MethodChannel sends a call as the method
 * name followed by the arguments, and decodes each reply into a MethodResponse. Incoming messages
 * are decoded before they reach the installed handler, so malformed data becomes an error reply or
 * response instead of an exception.
 */
#include "channel/method_channel.h"

namespace halvex::channel {

void MethodResult::success(const EncodableValue& value) {
  if (hasAnswered()) return;
  Bytes reply;
  try {
    reply = MethodCodec::encodeSuccess(value);
  } catch (const CodecError& failure) {
    // A result the codec cannot carry (nested too deeply) still gets its one answer.
    reply = MethodCodec::encodeError("unencodable_result", failure.what());
  }
  sink_.send(std::move(reply));
}

void MethodResult::error(const std::string& code, const std::string& message,
                         const EncodableValue& details) {
  if (hasAnswered()) return;
  Bytes reply;
  try {
    reply = MethodCodec::encodeError(code, message, details);
  } catch (const CodecError&) {
    // Details are dropped on retry, since they may be what the codec could not encode.
    reply = MethodCodec::encodeError(code, message);
  }
  sink_.send(std::move(reply));
}

void MethodResult::notImplemented() { sink_.send(MethodCodec::encodeNotImplemented()); }

MethodChannel::MethodChannel(BinaryMessenger& messenger, std::string name)
    : messenger_(messenger), name_(std::move(name)) {}

void MethodChannel::invokeMethod(const std::string& method, const EncodableValue& arguments,
                                 ResponseHandler onResponse) {
  // Encoded in place rather than through a MethodCall, which would copy the arguments.
  Bytes message;
  StandardCodec::encodeTo(EncodableValue(method), message);
  StandardCodec::encodeTo(arguments, message);

  BinaryMessenger::ReplyHandler onReply;
  if (onResponse) {
    // With no onResponse, onReply stays empty and the messenger discards the reply.
    onReply = [onResponse = std::move(onResponse)](Bytes reply) {
      MethodResponse response;
      try {
        response = MethodCodec::decodeResponse(reply);
      } catch (const CodecError& failure) {
        // A reply that fails to decode still reaches onResponse, as an error response.
        response = MethodResponse::error("malformed_reply", failure.what());
      }
      onResponse(response);
    };
  }
  messenger_.send(name_, std::move(message), std::move(onReply));
}

void MethodChannel::setMethodCallHandler(CallHandler handler) {
  if (!handler) {
    // With the handler removed, calls on this channel get the empty reply, the not-implemented
    // answer.
    messenger_.setMessageHandler(name_, {});
    return;
  }
  messenger_.setMessageHandler(
      name_, [handler = std::move(handler)](const Bytes& message, ReplySink sink) {
        MethodCall call;
        try {
          call = MethodCodec::decodeMethodCall(message);
        } catch (const CodecError& failure) {
          // A call that fails to decode never reaches the handler.
          sink.send(MethodCodec::encodeError("malformed_call", failure.what()));
          return;
        }
        handler(call, MethodResult(std::move(sink)));
      });
}

}  // namespace halvex::channel
