#pragma once

// Named channels carrying byte messages between the host and the application. Delivery is
// asynchronous on the receiver's event loop, so a sender never waits inside its own call, and
// every message gets exactly one reply: a handler that drops its ReplySink unanswered, or a
// channel with no handler, answers with the empty reply (the not-implemented answer).

#include <functional>
#include <memory>
#include <string>

#include "channel/standard_codec.h"

class QObject;

namespace halvex::channel {

class ReplySink {
 public:
  using Callback = std::function<void(Bytes reply)>;

  ReplySink() = default;
  explicit ReplySink(Callback callback);
  ReplySink(ReplySink&& other) noexcept;
  ReplySink& operator=(ReplySink&& other) noexcept;
  ReplySink(const ReplySink&) = delete;
  ReplySink& operator=(const ReplySink&) = delete;
  ~ReplySink();  // answers the empty reply when nothing was sent

  void send(Bytes reply);  // the first call answers; later calls are ignored
  bool hasAnswered() const { return !callback_; }

 private:
  Callback callback_;
};

class BinaryMessenger {
 public:
  using ReplyHandler = std::function<void(Bytes reply)>;
  using MessageHandler = std::function<void(const Bytes& message, ReplySink reply)>;

  virtual ~BinaryMessenger() = default;

  // Sends MESSAGE on CHANNEL to the other end; ON_REPLY (optional) receives the answer later.
  virtual void send(const std::string& channel, Bytes message, ReplyHandler onReply = {}) = 0;
  // Installs (or, with an empty handler, removes) this end's handler for CHANNEL.
  virtual void setMessageHandler(const std::string& channel, MessageHandler handler) = 0;
};

// Two connected ends in one process: what one end sends reaches the other end's handlers.
// Messages and replies are queued on the event loop of CONTEXT's thread; once the pair is gone,
// queued deliveries are dropped.
class MessengerPair {
 public:
  explicit MessengerPair(QObject* context = nullptr);
  ~MessengerPair();
  MessengerPair(const MessengerPair&) = delete;
  MessengerPair& operator=(const MessengerPair&) = delete;

  BinaryMessenger& hostEnd();
  BinaryMessenger& appEnd();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace halvex::channel
