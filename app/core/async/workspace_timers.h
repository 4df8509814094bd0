#pragma once

// The workspace's periodic and one-shot timers, made through a factory so that tests and
// benchmarks move a clock of their own instead of waiting out 15 s periods.

#include <chrono>
#include <functional>
#include <memory>

namespace halvex {

// A running periodic timer; destroying it stops it.
class WorkspaceTimer {
 public:
  virtual ~WorkspaceTimer() = default;
};

using TimerFactory =
    std::function<std::unique_ptr<WorkspaceTimer>(std::chrono::milliseconds period, std::function<void()> tick)>;

// Timers on the Qt event loop.
TimerFactory eventLoopTimers();

// A timer that fires once after its delay unless it is destroyed first.
using OneShotFactory =
    std::function<std::unique_ptr<WorkspaceTimer>(std::chrono::milliseconds delay, std::function<void()> fire)>;
OneShotFactory eventLoopOneShots();

}  // namespace halvex
