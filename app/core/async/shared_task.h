#pragma once

// One piece of work, many awaiters: the first caller starts the load and every caller that comes
// while it runs awaits the same result (or the same failure) instead of starting it again.

#include <coroutine>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <qcoro/qcorotask.h>

namespace halvex {

template <typename T>
class SharedTask {
  using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

  struct State {
    bool finished = false;
    std::optional<Stored> value;
    std::exception_ptr error;
    std::vector<std::coroutine_handle<>> waiters;
    std::function<void()> onFinished;
  };

  struct Wait {
    std::shared_ptr<State> state;
    bool await_ready() const noexcept { return state->finished; }
    void await_suspend(std::coroutine_handle<> waiter) { state->waiters.push_back(waiter); }
    void await_resume() const noexcept {}
  };

 public:
  SharedTask() = default;

  // Takes over TASK (already running). ON_FINISHED, if given, runs once when it has ended,
  // before the awaiters resume.
  explicit SharedTask(QCoro::Task<T> task, std::function<void()> onFinished = {})
      : state_(std::make_shared<State>()) {
    state_->onFinished = std::move(onFinished);
    drive(state_, std::move(task));
  }

  bool isValid() const { return state_ != nullptr; }
  bool isFinished() const { return state_ && state_->finished; }
  bool operator==(const SharedTask& other) const { return state_ == other.state_; }

  // Awaitable by any number of callers, before or after the work ended.
  QCoro::Task<T> result() const {
    auto state = state_;
    // Built apart: GCC 12 destroys a braced temporary inside a co_await expression twice.
    Wait wait{state};
    co_await wait;
    if (state->error) std::rethrow_exception(state->error);
    // Through a const reference: QCoro moves from a non-const lvalue given to co_return, which
    // would empty the value for the next awaiter.
    if constexpr (!std::is_void_v<T>) {
      const Stored& value = *state->value;
      co_return value;
    }
  }

 private:
  static QCoro::Task<> drive(std::shared_ptr<State> state, QCoro::Task<T> task) {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
        state->value.emplace();
      } else {
        state->value.emplace(co_await std::move(task));
      }
    } catch (...) {
      state->error = std::current_exception();
    }
    state->finished = true;
    if (auto onFinished = std::move(state->onFinished)) onFinished();
    auto waiters = std::move(state->waiters);
    for (auto waiter : waiters) waiter.resume();
  }

  std::shared_ptr<State> state_;
};

// Running loads by key: concurrent loads of one item become one. A finished load leaves the map,
// so the next call loads afresh.
template <typename Key, typename T>
class SharedLoads {
  using Map = std::map<Key, SharedTask<T>>;

 public:
  SharedLoads() : loads_(std::make_shared<Map>()) {}

  QCoro::Task<T> run(const Key& key, const std::function<QCoro::Task<T>()>& start) {
    auto found = loads_->find(key);
    if (found != loads_->end()) return found->second.result();

    std::weak_ptr<Map> weakLoads = loads_;
    auto identity = std::make_shared<SharedTask<T>>();
    SharedTask<T> shared(start(), [weakLoads, key, identity] {
      if (auto loads = weakLoads.lock()) {
        auto entry = loads->find(key);
        if (entry != loads->end() && entry->second == *identity) loads->erase(entry);
      }
    });
    *identity = shared;
    if (!shared.isFinished()) loads_->emplace(key, shared);
    return shared.result();
  }

  bool isRunning(const Key& key) const { return loads_->count(key) != 0; }
  // Forgets the running loads (their awaiters still get their results); new calls start anew.
  void clear() { loads_->clear(); }

 private:
  std::shared_ptr<Map> loads_;
};

}  // namespace halvex
