/*
 * A FrameTimer whose deadline and callback live in a Clock shared by pointer, so a test holding
 * the same Clock moves time with advance() and reads the starts and fired counts; start() replaces
 * any pending deadline and callback.
 */
#pragma once

// A frame timer on a clock that moves only when the test says so.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "app/features/chat/view/repaint_coalescer.h"

namespace halvex::testing {

class ManualFrameTimer : public FrameTimer {
 public:
  struct Clock {
    std::chrono::milliseconds now{0};
    std::optional<std::chrono::milliseconds> due;
    std::function<void()> fire;
    int starts = 0;
    int fired = 0;
    void advance(std::chrono::milliseconds by) {
      now += by;
      if (due && *due <= now) {
        due.reset();
        // The callback is taken out before it runs, so a callback that calls start() again keeps
        // its new deadline and callback.
        auto callback = std::exchange(fire, {});
        ++fired;
        if (callback) callback();
      }
    }
  };

  explicit ManualFrameTimer(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {}
  void start(std::chrono::milliseconds delay, std::function<void()> fire) override {
    ++clock_->starts;
    clock_->due = clock_->now + delay;
    clock_->fire = std::move(fire);
  }
  void stop() override {
    clock_->due.reset();
    clock_->fire = {};
  }
  bool isActive() const override { return clock_->due.has_value(); }

 private:
  std::shared_ptr<Clock> clock_;
};

}  // namespace halvex::testing
