#pragma once

// A clock that moves only when a test or benchmark says so, with the periodic timers, one-shot
// timers and waits of the workspace on it. advance() fires what falls due in time order and
// lets the event loop run after each firing, so the work a timer starts gets under way.

#include <QCoreApplication>
#include <chrono>
#include <coroutine>
#include <functional>
#include <map>
#include <memory>

#include <qcoro/qcorotask.h>

#include "app/core/async/workspace_timers.h"

namespace halvex::testing {

class VirtualClock {
 public:
  using ms = std::chrono::milliseconds;

  ms now() const { return now_; }

  TimerFactory periodic() {
    return [this](ms period, std::function<void()> tick) { return add(period, period, std::move(tick)); };
  }
  OneShotFactory oneShots() {
    return [this](ms delay, std::function<void()> fire) { return add(delay, ms(0), std::move(fire)); };
  }
  // A wait of DELAY on this clock.
  std::function<QCoro::Task<>(ms)> delay() {
    return [this](ms delay) -> QCoro::Task<> {
      struct Awaiter {
        VirtualClock* clock;
        ms delay;
        std::unique_ptr<WorkspaceTimer> timer;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiter) {
          timer = clock->add(delay, ms(0), [waiter] { waiter.resume(); });
        }
        void await_resume() const noexcept {}
      };
      co_await Awaiter{this, delay, nullptr};
    };
  }

  // Moves the clock by BY; SETTLE runs after each firing (by default the event loop once).
  void advance(ms by, const std::function<void()>& settle = {}) {
    const ms end = now_ + by;
    for (;;) {
      auto next = entries_.end();
      for (auto entry = entries_.begin(); entry != entries_.end(); ++entry) {
        if (*entry->second.alive && entry->second.due <= end && (next == entries_.end() || entry->second.due < next->second.due)) {
          next = entry;
        }
      }
      if (next == entries_.end()) break;
      now_ = next->second.due;
      std::function<void()> fire = next->second.fire;
      if (next->second.period.count() > 0) {
        next->second.due += next->second.period;
      } else {
        *next->second.alive = false;
      }
      fire();
      if (settle) {
        settle();
      } else {
        QCoreApplication::processEvents();
      }
      prune();
    }
    now_ = end;
  }

  int pending() const {
    int count = 0;
    for (const auto& [id, entry] : entries_) count += *entry.alive;
    return count;
  }

 private:
  struct Entry {
    ms due;
    ms period;
    std::function<void()> fire;
    std::shared_ptr<bool> alive;
  };
  struct Handle : WorkspaceTimer {
    explicit Handle(std::shared_ptr<bool> alive) : alive_(std::move(alive)) {}
    ~Handle() override { *alive_ = false; }
    std::shared_ptr<bool> alive_;
  };

  std::unique_ptr<WorkspaceTimer> add(ms delay, ms period, std::function<void()> fire) {
    auto alive = std::make_shared<bool>(true);
    // Entries keep the order they were made in among equal due times.
    entries_.emplace(nextId_++, Entry{now_ + delay, period, std::move(fire), alive});
    return std::make_unique<Handle>(alive);
  }
  void prune() {
    for (auto entry = entries_.begin(); entry != entries_.end();) {
      entry = *entry->second.alive ? std::next(entry) : entries_.erase(entry);
    }
  }

  ms now_{0};
  long nextId_ = 0;
  std::map<long, Entry> entries_;
};

}  // namespace halvex::testing
