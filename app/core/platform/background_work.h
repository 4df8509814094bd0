#pragma once

// Blocking work (file writes with fsync, calls into the Secret Service) run on a worker thread
// and awaited on the UI thread. The work's exception, whatever its type, is rethrown to the
// awaiting coroutine, so callers catch the same failures as if the work had run in place.

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

namespace halvex {

namespace detail {
template <typename T>
struct BackgroundOutcome {
  std::optional<T> value;
  std::exception_ptr error;
};
template <>
struct BackgroundOutcome<void> {
  std::exception_ptr error;
};
}  // namespace detail

// Runs WORK on POOL and waits for it without blocking the event loop. WORK must own what it
// touches (capture copies): the awaiting side may be gone when it ends.
template <typename Work, typename T = std::invoke_result_t<Work>>
QCoro::Task<T> inBackground(QThreadPool* pool, Work work) {
  // Held by pointer: awaiting a future hands back a copy of its result, and a large value (a
  // parsed catalogue) copied there would cost the UI thread what the worker saved it.
  auto future = QtConcurrent::run(pool, [work = std::move(work)]() mutable {
    auto outcome = std::make_shared<detail::BackgroundOutcome<T>>();
    try {
      if constexpr (std::is_void_v<T>) {
        work();
      } else {
        outcome->value.emplace(work());
      }
    } catch (...) {
      outcome->error = std::current_exception();
    }
    return outcome;
  });
  std::shared_ptr<detail::BackgroundOutcome<T>> outcome = co_await future;
  if (outcome->error) std::rethrow_exception(outcome->error);
  if constexpr (!std::is_void_v<T>) co_return std::move(*outcome->value);
}

}  // namespace halvex
