/*
 * Turns one callback-based invokeMethod into an awaitable task. A shared PendingAnswer holds both
 * the response and the suspended caller, so whichever comes first, the reply or the co_await, the
 * other finds it. throwOnHostFailure then turns error and not-implemented responses into a
 * HostCallFailure.
 */
#include "app/session/host_call.h"

#include <coroutine>
#include <memory>
#include <optional>

#include "app/session/workspace_host.h"

namespace halvex {

namespace {

// One answer of the host, awaited once. The answer may come before the caller waits.
struct PendingAnswer {
  std::optional<channel::MethodResponse> response;
  // This is set only while the caller is suspended. The callback clears it before resuming, so the
  // handle is resumed at most once.
  std::coroutine_handle<> waiter;
};

struct AnswerWait {
  std::shared_ptr<PendingAnswer> pending;
  // An answer delivered synchronously inside invokeMethod lets the caller go on without
  // suspending.
  bool await_ready() const noexcept { return pending->response.has_value(); }
  void await_suspend(std::coroutine_handle<> handle) { pending->waiter = handle; }
  channel::MethodResponse await_resume() const { return *pending->response; }
};

}  // namespace

QCoro::Task<channel::MethodResponse> callHost(channel::MethodChannel& channel, std::string method,
                                             channel::EncodableValue arguments) {
  // Shared by the callback and the awaiter, so it stays alive until whichever of them finishes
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

void throwOnHostFailure(const channel::MethodResponse& response, const char* method) {
  if (response.isError()) {
    throw HostCallFailure(QString::fromStdString(response.code), QString::fromStdString(response.message));
  }
  if (response.isNotImplemented()) {
    throw HostCallFailure(QStringLiteral("not_implemented"), QString::fromLatin1(method));
  }
}

}  // namespace halvex
