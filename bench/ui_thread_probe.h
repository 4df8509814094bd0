#pragma once

// What a benchmark of work on the UI thread measures: the thread's CPU time and its longest
// stall (the largest gap between ticks of a 1 ms timer beyond its interval), while the event
// loop runs until the work says it is done.

#include <time.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <vector>

namespace halvex::bench {

struct UiThreadFigures {
  double cpuSeconds = 0;
  double wallSeconds = 0;
  qint64 longestStallMs = 0;
  // The most CPU time the thread spent between two ticks: a stall of its own work, which a
  // loaded machine's preemption (part of the wall-clock stall) does not inflate.
  double longestBusyMs = 0;
};

inline double threadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Calls START, then runs the event loop until FINISHED holds. Without PROBE no timer ticks (no
// stall is measured): the timer's own wake-ups cost the thread CPU time, which over a long run
// outweighs the work being measured.
inline UiThreadFigures measureUiThread(const std::function<void()>& start, const std::function<bool()>& finished,
                                       bool probe = true) {
  UiThreadFigures figures;
  QElapsedTimer sinceTick;
  QTimer ticks;
  ticks.setTimerType(Qt::PreciseTimer);
  ticks.setInterval(1);
  double lastTickCpu = threadCpuSeconds();
  QObject::connect(&ticks, &QTimer::timeout, [&] {
    figures.longestStallMs = std::max(figures.longestStallMs, sinceTick.restart() - 1);
    const double now = threadCpuSeconds();
    figures.longestBusyMs = std::max(figures.longestBusyMs, (now - lastTickCpu) * 1000.0);
    lastTickCpu = now;
  });
  const double cpuStart = threadCpuSeconds();
  lastTickCpu = cpuStart;
  QElapsedTimer wall;
  wall.start();
  sinceTick.start();
  if (probe) ticks.start();
  start();
  while (!finished()) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  ticks.stop();
  figures.cpuSeconds = threadCpuSeconds() - cpuStart;
  figures.wallSeconds = static_cast<double>(wall.elapsed()) / 1000.0;
  return figures;
}

// Runs STEPS under measureUiThread, each in its own turn of the event loop and GAP_MS after the
// one before (a user's keystrokes or clicks), until the work the last one posted has run and
// SETTLED holds. The longest stall is then the slowest step with what it caused.
inline UiThreadFigures measureUiSteps(const std::vector<std::function<void()>>& steps, int gapMs,
                                      const std::function<bool()>& settled = [] { return true; }) {
  size_t next = 0;
  bool drained = false;
  const auto runNext = [&] {
    if (next >= steps.size()) return;
    steps[next++]();
    if (next == steps.size()) QTimer::singleShot(0, [&] { drained = true; });
  };
  QTimer pacer;
  pacer.setInterval(gapMs);
  QObject::connect(&pacer, &QTimer::timeout, runNext);
  const UiThreadFigures figures = measureUiThread(
      [&] {
        runNext();
        pacer.start();
      },
      [&] { return drained && settled(); });
  pacer.stop();
  return figures;
}

}  // namespace halvex::bench
