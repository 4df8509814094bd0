#pragma once

// The body of a benchmark program's main(): the Qt application the measured code needs for its
// event loop, then Google Benchmark's own course.

#include <QCoreApplication>
#include <QtGlobal>
#include <benchmark/benchmark.h>
#include <type_traits>

namespace halvex::bench {

// APP is QCoreApplication or a widget application; widget benchmarks draw offscreen unless
// QT_QPA_PLATFORM names a platform (to watch them on a screen). PREPARE runs once the application
// exists and before the first benchmark, for what needs it (fonts).
template <typename App, typename Prepare = void (*)()>
int runQtBenchmarks(int argc, char** argv, Prepare prepare = [] {}) {
  if constexpr (!std::is_same_v<App, QCoreApplication>) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  App application(argc, argv);
  prepare();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace halvex::bench
