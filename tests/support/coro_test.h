#pragma once

// Runs a QCoro task to its end on a nested event loop, so a test reads like straight-line code.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <chrono>
#include <functional>

#include <qcoro/qcorotask.h>

namespace halvex::testing {

template <typename T>
T runTask(QCoro::Task<T>&& task) {
  return QCoro::waitFor(std::move(task));
}

inline void runTask(QCoro::Task<>&& task) { QCoro::waitFor(std::move(task)); }

// Spins the event loop until `done` holds or `timeout` passes; answers whether it held.
inline bool spinUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > timeout.count()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

}  // namespace halvex::testing
