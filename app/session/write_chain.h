#pragma once

// A chain of asynchronous preference writes run one after another in call order. Each step
// decides for itself, when its turn comes, whether it still has anything to write.

#include <coroutine>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include <qcoro/qcorotask.h>

namespace halvex {

class WriteChain {
 public:
  using Step = std::function<QCoro::Task<>()>;

  WriteChain();
  ~WriteChain();

  // A step that throws is reported by the step itself; the chain goes on either way.
  void append(Step step);
  bool isIdle() const;
  // Completes once every step appended so far has run.
  QCoro::Task<> idle() const;

 private:
  struct State;
  static QCoro::Task<> drain(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace halvex
