/*
 * Runs queued asynchronous steps one at a time on a single detached drain coroutine, which append
 * starts only when none is running. The shared State outlives the chain object, so a drain or an
 * idle wait still in flight keeps it alive. idle() parks its caller in State's waiter list, and
 * the drain resumes those waiters once the queue is empty or closed.
 */
#include "app/session/write_chain.h"

#include <QDebug>
#include <exception>

#include "app/core/async/detached.h"

namespace halvex {

struct WriteChain::State {
  std::deque<Step> steps;
  bool running = false;
  bool closed = false;
  std::vector<std::coroutine_handle<>> idleWaiters;
};

namespace {

// Holding keep ties the shared state's lifetime to the awaiting coroutine, so the waiter list it
// points into stays valid until it is resumed.
struct IdleWait {
  std::shared_ptr<void> keep;
  bool ready;
  std::vector<std::coroutine_handle<>>* waiters;
  bool await_ready() const noexcept { return ready; }
  void await_suspend(std::coroutine_handle<> handle) { waiters->push_back(handle); }
  void await_resume() const noexcept {}
};

}  // namespace

WriteChain::WriteChain() : state_(std::make_shared<State>()) {}

WriteChain::~WriteChain() {
  // Steps still queued belong to a closed window: they are dropped, and nobody waits for them.
  state_->closed = true;
  state_->steps.clear();
}

void WriteChain::append(Step step) {
  state_->steps.push_back(std::move(step));
  if (!state_->running) {
    state_->running = true;
    startDetached(drain(state_), QStringLiteral("preference write chain"));
  }
}

bool WriteChain::isIdle() const { return !state_->running; }

QCoro::Task<> WriteChain::idle() const {
  auto state = state_;
  IdleWait wait{state, !state->running, &state->idleWaiters};
  co_await wait;
}

QCoro::Task<> WriteChain::drain(std::shared_ptr<State> state) {
  // Steps appended while draining join this same loop, so idle waiters also wait for them.
  while (!state->steps.empty() && !state->closed) {
    Step step = std::move(state->steps.front());
    state->steps.pop_front();
    try {
      co_await step();
    } catch (const std::exception& failure) {
      qWarning() << "preference write failed:" << failure.what();
    } catch (...) {
      qWarning() << "preference write failed";
    }
  }
  state->running = false;
  // The list is moved out before resuming, so a resumed waiter that waits or appends again never
  // touches the vector being walked.
  auto waiters = std::move(state->idleWaiters);
  for (auto waiter : waiters) waiter.resume();
}

}  // namespace halvex
