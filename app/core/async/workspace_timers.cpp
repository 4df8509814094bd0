#include "app/core/async/workspace_timers.h"

#include <QTimer>

namespace halvex {

namespace {

class EventLoopTimer : public WorkspaceTimer {
 public:
  EventLoopTimer(std::chrono::milliseconds period, std::function<void()> tick) {
    timer_.setInterval(period);
    QObject::connect(&timer_, &QTimer::timeout, [tick = std::move(tick)] { tick(); });
    timer_.start();
  }

 private:
  QTimer timer_;
};

}  // namespace

TimerFactory eventLoopTimers() {
  return [](std::chrono::milliseconds period, std::function<void()> tick) -> std::unique_ptr<WorkspaceTimer> {
    return std::make_unique<EventLoopTimer>(period, std::move(tick));
  };
}

}  // namespace halvex
