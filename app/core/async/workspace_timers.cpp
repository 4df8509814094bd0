/*
 * Builds the timer factories on QTimer, and each made object starts its timer at once and owns it.
 * Destroying the returned pointer destroys the QTimer, which stops it and drops its connection
 * before any further tick. The periodic kind repeats every period, and the one-shot kind fires
 * once.
 */
#include "app/core/async/workspace_timers.h"

#include <QTimer>

namespace halvex {

namespace {

class EventLoopTimer : public WorkspaceTimer {
 public:
  EventLoopTimer(std::chrono::milliseconds period, std::function<void()> tick) {
    timer_.setInterval(period);
    // No context object is given, so the connection lives exactly as long as the QTimer member,
    // which is as long as this object.
    QObject::connect(&timer_, &QTimer::timeout, [tick = std::move(tick)] { tick(); });
    timer_.start();
  }

 private:
  QTimer timer_;
};

class EventLoopOneShot : public WorkspaceTimer {
 public:
  EventLoopOneShot(std::chrono::milliseconds delay, std::function<void()> fire) {
    timer_.setSingleShot(true);
    timer_.setInterval(delay);
    QObject::connect(&timer_, &QTimer::timeout, [fire = std::move(fire)] { fire(); });
    timer_.start();
  }

 private:
  QTimer timer_;
};

}  // namespace

OneShotFactory eventLoopOneShots() {
  return [](std::chrono::milliseconds delay, std::function<void()> fire) -> std::unique_ptr<WorkspaceTimer> {
    return std::make_unique<EventLoopOneShot>(delay, std::move(fire));
  };
}

TimerFactory eventLoopTimers() {
  return [](std::chrono::milliseconds period, std::function<void()> tick) -> std::unique_ptr<WorkspaceTimer> {
    return std::make_unique<EventLoopTimer>(period, std::move(tick));
  };
}

}  // namespace halvex
