#pragma once

// Waiting for a dialog's one answer. QCoro's signal awaiter is avoided here: a signal that
// fires while the awaiter's queued resume is pending can resume a destroyed frame.

#include <QDialog>
#include <QObject>
#include <coroutine>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

namespace halvex {

// The first value SIGNAL of SENDER carries after the call (SENDER must emit it once).
template <typename Sender, typename Value>
QCoro::Task<Value> firstValue(Sender* sender, void (Sender::*signal)(Value)) {
  struct State {
    std::optional<Value> value;
    std::coroutine_handle<> waiter;
  };
  struct Wait {
    std::shared_ptr<State> state;
    bool await_ready() const noexcept { return state->value.has_value(); }
    void await_suspend(std::coroutine_handle<> handle) { state->waiter = handle; }
    Value await_resume() const { return *state->value; }
  };
  auto state = std::make_shared<State>();
  auto connection = std::make_shared<QMetaObject::Connection>();
  *connection = QObject::connect(sender, signal, [state, connection](Value value) {
    QObject::disconnect(*connection);
    if (state->value) return;
    state->value = value;
    if (auto waiter = std::exchange(state->waiter, {})) waiter.resume();
  });
  Wait wait{state};
  auto value = co_await wait;
  co_return value;
}

}  // namespace halvex
