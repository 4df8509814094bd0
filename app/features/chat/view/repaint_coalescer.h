#pragma once

// Coalesces the chat view's repaints of a streaming reply: at most one per 16 ms from text
// deltas, while any other change repaints at once and absorbs a pending one. The clock is
// injectable so the coalescing can be checked without sleeping.

#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>

namespace halvex {

// A one-shot timer: at most one pending firing.
class FrameTimer {
 public:
  virtual ~FrameTimer() = default;
  virtual void start(std::chrono::milliseconds delay, std::function<void()> fire) = 0;
  virtual void stop() = 0;
  virtual bool isActive() const = 0;
};

class QtFrameTimer : public FrameTimer {
 public:
  QtFrameTimer();
  void start(std::chrono::milliseconds delay, std::function<void()> fire) override;
  void stop() override;
  bool isActive() const override { return timer_.isActive(); }

 private:
  QTimer timer_;
  std::function<void()> fire_;
};

class RepaintCoalescer {
 public:
  static constexpr std::chrono::milliseconds kInterval{16};

  explicit RepaintCoalescer(std::unique_ptr<FrameTimer> timer = std::make_unique<QtFrameTimer>());

  // Coalesced: schedules REPAINT in 16 ms unless one is pending already (the newest wins).
  void later(std::function<void()> repaint);
  // At once: drops a pending repaint and runs REPAINT now.
  void now(const std::function<void()>& repaint);
  void cancel();
  bool isPending() const { return timer_->isActive(); }

 private:
  std::unique_ptr<FrameTimer> timer_;
  std::function<void()> pending_;
};

}  // namespace halvex
