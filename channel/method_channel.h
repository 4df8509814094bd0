#pragma once

// A method channel: calls encoded with the method codec over one named messenger channel.

#include <functional>
#include <string>

#include "channel/binary_messenger.h"
#include "channel/method_codec.h"

namespace halvex::channel {

// Answers one incoming call exactly once. Dropped unanswered, it answers not implemented.
class MethodResult {
 public:
  explicit MethodResult(ReplySink sink) : sink_(std::move(sink)) {}
  MethodResult(MethodResult&&) noexcept = default;
  MethodResult& operator=(MethodResult&&) noexcept = default;

  // A value the codec cannot carry is answered as the error "unencodable_result".
  void success(const EncodableValue& value = {});
  void error(const std::string& code, const std::string& message,
             const EncodableValue& details = {});
  void notImplemented();
  bool hasAnswered() const { return sink_.hasAnswered(); }

 private:
  ReplySink sink_;
};

class MethodChannel {
 public:
  using CallHandler = std::function<void(const MethodCall& call, MethodResult result)>;
  using ResponseHandler = std::function<void(const MethodResponse& response)>;

  MethodChannel(BinaryMessenger& messenger, std::string name);

  const std::string& name() const { return name_; }

  // ON_RESPONSE may be empty: the caller then ignores the answer. A reply that cannot be
  // decoded reaches ON_RESPONSE as an error with the code "malformed_reply". Arguments the codec
  // cannot carry (nested too deeply) throw CodecError here, before anything is sent.
  void invokeMethod(const std::string& method, const EncodableValue& arguments = {},
                    ResponseHandler onResponse = {});

  // A call whose bytes cannot be decoded is answered with the error "malformed_call".
  void setMethodCallHandler(CallHandler handler);

 private:
  BinaryMessenger& messenger_;
  std::string name_;
};

}  // namespace halvex::channel
