/*
 * Runs the workspace host's requests over a method channel opened on the settings channel name.
 * Each awaited request shares one PendingAnswer between the channel's reply callback and the
 * coroutine waiting for it, so whichever of the two comes second completes the hand-over. awake
 * waits for its answer and turns error and not-implemented answers into exceptions, while
 * clearTaskbarBadge sends without waiting.
 */
#include "app/workspace/workspace_host.h"

#include <coroutine>
#include <memory>
#include <optional>

#include "channel/engine.h"
#include "channel/method_channel.h"

namespace halvex {

namespace {

// One answer of the host, awaited once. The answer may come before the caller waits.
struct PendingAnswer {
  std::optional<channel::MethodResponse> response;
  // The suspended caller, or empty while nobody waits; the reply callback takes it out before
  // resuming, so it is resumed at most once.
  std::coroutine_handle<> waiter;
};

struct AnswerWait {
  std::shared_ptr<PendingAnswer> pending;
  // True when the reply arrived inside invokeMethod, in which case the coroutine never suspends.
  bool await_ready() const noexcept { return pending->response.has_value(); }
  void await_suspend(std::coroutine_handle<> handle) { pending->waiter = handle; }
  channel::MethodResponse await_resume() const { return *pending->response; }
};

QCoro::Task<channel::MethodResponse> call(channel::MethodChannel& channel, std::string method,
                                         channel::EncodableValue arguments) {
  // Shared so the answer stays alive for both the reply callback and this frame, whichever ends
  // last.
  auto pending = std::make_shared<PendingAnswer>();
  channel.invokeMethod(method, arguments, [pending](const channel::MethodResponse& response) {
    pending->response = response;
    if (auto waiter = std::exchange(pending->waiter, {})) waiter.resume();
  });
  AnswerWait wait{pending};
  auto response = co_await wait;
  co_return response;
}

}  // namespace

ChannelWorkspaceHost::ChannelWorkspaceHost(channel::BinaryMessenger& messenger)
    : channel_(std::make_unique<channel::MethodChannel>(messenger, kSettingsChannel)) {}

ChannelWorkspaceHost::~ChannelWorkspaceHost() = default;

QCoro::Task<> ChannelWorkspaceHost::awake(bool keepAwake) {
  auto response = co_await call(*channel_, "awake", channel::EncodableValue(keepAwake));
  if (response.isError()) {
    throw HostCallFailure(QString::fromStdString(response.code), QString::fromStdString(response.message));
  }
  // A success answer falls through and completes the task with no value.
  if (response.isNotImplemented()) throw HostCallFailure(QStringLiteral("not_implemented"), QStringLiteral("awake"));
}

void ChannelWorkspaceHost::clearTaskbarBadge() {
  // The answer is not needed: a host that cannot clear its badge changes nothing here.
  channel_->invokeMethod("clearTaskbarBadge");
}

}  // namespace halvex
