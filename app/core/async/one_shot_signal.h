#pragma once

// A value that is set once and that one coroutine waits for; the first completion wins and a
// later one does nothing. The waiter is resumed from the event loop, never inside the caller of
// complete() (a click handler or a cancel action that may still be iterating what the waiter
// changes). Awaiters share the state, so a copy made by the coroutine machinery still sees the
// completion.

#include <QCoreApplication>
#include <QMetaObject>
#include <coroutine>
#include <memory>
#include <utility>
#include <variant>

namespace halvex {

template <typename Value>
class OneShotValue {
  struct State {
    bool completed = false;
    Value value{};
    std::coroutine_handle<> waiter;
  };

 public:
  struct Awaiter {
    std::shared_ptr<State> state;
    bool await_ready() const noexcept { return state->completed; }
    void await_suspend(std::coroutine_handle<> waiter) { state->waiter = waiter; }
    Value await_resume() const { return state->value; }
  };

  void complete(Value value) {
    if (state_->completed) return;
    state_->completed = true;
    state_->value = std::move(value);
    if (!state_->waiter) return;
    auto waiter = std::exchange(state_->waiter, {});
    QMetaObject::invokeMethod(QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
  }
  bool isCompleted() const { return state_->completed; }
  Awaiter wait() const { return Awaiter{state_}; }

 private:
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// A signal that fires once, with no value.
class OneShotSignal {
 public:
  void complete() { fired_.complete({}); }
  bool isCompleted() const { return fired_.isCompleted(); }
  OneShotValue<std::monostate>::Awaiter wait() const { return fired_.wait(); }

 private:
  OneShotValue<std::monostate> fired_;
};

}  // namespace halvex
