/*
 * Runs a repaint at most once per timer firing, however often one is asked for: later() keeps only
 * the newest callback and arms the FrameTimer only when it is idle, while now() and cancel() stop
 * the timer and drop what was pending.
 */
#include "app/features/chat/view/repaint_coalescer.h"

namespace halvex {

QtFrameTimer::QtFrameTimer() {
  timer_.setSingleShot(true);
  timer_.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timer_, &QTimer::timeout, [this] {
    // The callback is moved out first, so a callback that starts the timer again keeps its new
    // one.
    auto fire = std::move(fire_);
    fire_ = {};
    if (fire) fire();
  });
}

void QtFrameTimer::start(std::chrono::milliseconds delay, std::function<void()> fire) {
  fire_ = std::move(fire);
  timer_.start(delay);
}

void QtFrameTimer::stop() {
  timer_.stop();
  fire_ = {};
}

RepaintCoalescer::RepaintCoalescer(std::unique_ptr<FrameTimer> timer) : timer_(std::move(timer)) {}

void RepaintCoalescer::later(std::function<void()> repaint) {
  pending_ = std::move(repaint);
  // While the timer runs, the newer callback just replaces the pending one; the deadline set by
  // the first call stays.
  if (timer_->isActive()) return;
  timer_->start(kInterval, [this] {
    auto repaint = std::move(pending_);
    pending_ = {};
    if (repaint) repaint();
  });
}

void RepaintCoalescer::now(const std::function<void()>& repaint) {
  cancel();
  repaint();
}

void RepaintCoalescer::cancel() {
  timer_->stop();
  pending_ = {};
}

}  // namespace halvex
