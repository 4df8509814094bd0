#pragma once

// A QApplication that, when HALVEX_BENCH_EVENTS is set to a number of milliseconds, prints each
// event whose delivery took more of the UI thread's CPU time than that, with its receiver: the
// way to find which step of a benchmark is the long one. Events sent from within an event are
// counted in the one that sent them.

#include <QApplication>
#include <cstdio>

#include "bench/ui_thread_probe.h"

namespace halvex::bench {

class TimedApplication : public QApplication {
 public:
  TimedApplication(int& argc, char** argv)
      : QApplication(argc, argv), thresholdMs_(qEnvironmentVariable("HALVEX_BENCH_EVENTS").toDouble()) {}

  // Runs WORK outside the event loop (a benchmark's first step), reported as WHAT like an event.
  template <typename Work>
  static void timed(const char* what, Work&& work) {
    auto* self = dynamic_cast<TimedApplication*>(QCoreApplication::instance());
    const double start = threadCpuSeconds();
    work();
    const double ms = (threadCpuSeconds() - start) * 1000.0;
    if (self && self->thresholdMs_ > 0 && ms > self->thresholdMs_) std::fprintf(stderr, "%s: %.2f ms\n", what, ms);
  }

  bool notify(QObject* receiver, QEvent* event) override {
    if (thresholdMs_ <= 0 || depth_ > 0) return deliver(receiver, event);
    const double start = threadCpuSeconds();
    const int type = event->type();
    const QByteArray receiverName = receiver->metaObject()->className() + QByteArrayLiteral(" ") +
                                    receiver->objectName().toUtf8();
    const bool handled = deliver(receiver, event);
    const double ms = (threadCpuSeconds() - start) * 1000.0;
    if (ms > thresholdMs_) std::fprintf(stderr, "event %d to %s: %.2f ms\n", type, receiverName.constData(), ms);
    return handled;
  }

 private:
  bool deliver(QObject* receiver, QEvent* event) {
    ++depth_;
    const bool handled = QApplication::notify(receiver, event);
    --depth_;
    return handled;
  }

  double thresholdMs_ = 0;
  int depth_ = 0;
};

}  // namespace halvex::bench
