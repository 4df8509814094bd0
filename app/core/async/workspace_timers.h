#pragma once

// The workspace's periodic timers, made through a factory so that tests tick them by hand
// instead of waiting out 15 s periods.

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

}  // namespace halvex
