#include "channel/binary_messenger.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <exception>
#include <unordered_map>

namespace halvex::channel {

ReplySink::ReplySink(Callback callback) : callback_(std::move(callback)) {}

ReplySink::ReplySink(ReplySink&& other) noexcept : callback_(std::move(other.callback_)) {
  // A moved-from std::function is unspecified; clear it so only one sink can answer.
  other.callback_ = nullptr;
}

ReplySink& ReplySink::operator=(ReplySink&& other) noexcept {
  if (this != &other) {
    send({});  // the sink being replaced still owes its own answer
    callback_ = std::move(other.callback_);
    other.callback_ = nullptr;
  }
  return *this;
}

ReplySink::~ReplySink() { send({}); }

void ReplySink::send(Bytes reply) {
  if (!callback_) return;
  Callback callback = std::move(callback_);
  callback_ = nullptr;
  callback(std::move(reply));
}

struct MessengerPair::Impl : std::enable_shared_from_this<MessengerPair::Impl> {
  using ReplyHandler = BinaryMessenger::ReplyHandler;
  using MessageHandler = BinaryMessenger::MessageHandler;

  class End : public BinaryMessenger {
   public:
    End(Impl& pair, int side) : pair_(pair), side_(side) {}

    void send(const std::string& channel, Bytes message, ReplyHandler onReply) override {
      pair_.deliver(1 - side_, channel, std::move(message), std::move(onReply));
    }

    void setMessageHandler(const std::string& channel, MessageHandler handler) override {
      if (handler) {
        handlers_[channel] = std::move(handler);
      } else {
        handlers_.erase(channel);
      }
    }

    MessageHandler handlerFor(const std::string& channel) const {
      auto found = handlers_.find(channel);
      return found == handlers_.end() ? MessageHandler() : found->second;
    }

   private:
    Impl& pair_;
    int side_;
    std::unordered_map<std::string, MessageHandler> handlers_;
  };

  explicit Impl(QObject* givenContext)
      : context(givenContext ? givenContext : QCoreApplication::instance()) {}

  // Runs WORK later on CONTEXT's thread, but only while this pair still exists. The queued
  // functor holds a weak reference, so a pair destroyed meanwhile is never touched.
  template <typename Work>
  void post(Work work) {
    QObject* target = context.data();
    if (!target) {
      qWarning("halvex channel: no event loop context; message dropped");
      return;
    }
    std::weak_ptr<Impl> weak = weak_from_this();
    QMetaObject::invokeMethod(
        target,
        [weak, work = std::move(work)]() mutable {
          std::shared_ptr<Impl> pair = weak.lock();
          if (!pair) return;
          work(*pair);
        },
        Qt::QueuedConnection);
  }

  void deliver(int targetSide, std::string channel, Bytes message, ReplyHandler onReply) {
    post([targetSide, channel = std::move(channel), message = std::move(message),
          onReply = std::move(onReply)](Impl& pair) mutable {
      // A copy, so the handler may replace or remove itself while it runs.
      MessageHandler handler = pair.ends[targetSide].handlerFor(channel);
      ReplySink sink(pair.replyCallback(std::move(onReply)));
      if (!handler) return;  // the sink answers empty as it goes
      try {
        handler(message, std::move(sink));
      } catch (const std::exception& failure) {
        // Exceptions must not unwind through the Qt event loop; the dropped sink answers empty.
        qWarning("halvex channel: handler for %s failed: %s", channel.c_str(), failure.what());
      }
    });
  }

  ReplySink::Callback replyCallback(ReplyHandler onReply) {
    if (!onReply) return [](Bytes) {};
    std::weak_ptr<Impl> weak = weak_from_this();
    return [weak, onReply = std::move(onReply)](Bytes reply) mutable {
      std::shared_ptr<Impl> pair = weak.lock();
      if (!pair) return;
      pair->post([onReply = std::move(onReply), reply = std::move(reply)](Impl&) mutable {
        try {
          onReply(std::move(reply));
        } catch (const std::exception& failure) {
          qWarning("halvex channel: reply handler failed: %s", failure.what());
        }
      });
    };
  }

  QPointer<QObject> context;
  End ends[2] = {End(*this, 0), End(*this, 1)};
};

MessengerPair::MessengerPair(QObject* context) : impl_(std::make_shared<Impl>(context)) {}

MessengerPair::~MessengerPair() = default;

BinaryMessenger& MessengerPair::hostEnd() { return impl_->ends[0]; }

BinaryMessenger& MessengerPair::appEnd() { return impl_->ends[1]; }

}  // namespace halvex::channel
