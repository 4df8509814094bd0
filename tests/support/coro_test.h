#pragma once

// Runs a QCoro task to its end on the event loop, so a test reads like straight-line code.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <variant>

#include <qcoro/qcorotask.h>

namespace halvex::testing {

namespace detail {

template <typename T>
using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

template <typename T>
QCoro::Task<> settle(QCoro::Task<T> task, bool& done, std::optional<Stored<T>>& result, std::exception_ptr& error) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      result.emplace();
    } else {
      result.emplace(co_await std::move(task));
    }
  } catch (...) {
    error = std::current_exception();
  }
  done = true;
}

}  // namespace detail

// Unlike QCoro::waitFor, this also returns for a task that finished (or threw) before its first
// wait, instead of blocking on an event loop whose quit came too early.
template <typename T>
T runTask(QCoro::Task<T>&& task) {
  bool done = false;
  std::optional<detail::Stored<T>> result;
  std::exception_ptr error;
  detail::settle<T>(std::move(task), done, result, error);
  while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  if (error) std::rethrow_exception(error);
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// Spins the event loop until `done` holds or `timeout` passes; answers whether it held.
inline bool spinUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > timeout.count()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

}  // namespace halvex::testing
