#pragma once

// A signal that fires once and that one coroutine waits for; completing it again does nothing.
// The waiter is resumed from the event loop, never inside the caller of complete(), which may
// still be iterating what the waiter changes.

#include <QCoreApplication>
#include <QMetaObject>
#include <coroutine>
#include <memory>
#include <utility>

namespace halvex {

class OneShotSignal {
  struct State {
    bool completed = false;
    std::coroutine_handle<> waiter;
  };

 public:
  struct Awaiter {
    std::shared_ptr<State> state;
    bool await_ready() const noexcept { return state->completed; }
    void await_suspend(std::coroutine_handle<> waiter) { state->waiter = waiter; }
    void await_resume() const noexcept {}
  };

  void complete() {
    if (state_->completed) return;
    state_->completed = true;
    if (!state_->waiter) return;
    auto waiter = std::exchange(state_->waiter, {});
    QMetaObject::invokeMethod(QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
  }
  bool isCompleted() const { return state_->completed; }
  Awaiter wait() const { return Awaiter{state_}; }

 private:
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace halvex
