// Opening the settings dialog over the application root and switching to the appearance page with
// its theme pictures. The first open in the process is timed alone (fonts, icons and pictures are
// loaded then); the repeated opens report the longest UI-thread step beside the mean.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <memory>

#include "app/features/settings/settings_dialog.h"
#include "app/root/interface_font.h"
#include "tests/support/offline_root_window.h"

namespace {

using namespace halvex;

void settle() {
  for (int round = 0; round < 3; ++round) {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

struct Window : testing::OfflineRootWindow {
  Window() {
    window.show();
    settle();
  }
  SettingsContext context() {
    SettingsContext settings;
    settings.api = &api;
    settings.initialPage = QStringLiteral("通用");
    settings.version = QStringLiteral("0.1.66");
    return settings;
  }
};

Window& window() {
  static Window shared;
  return shared;
}

// One open: the dialog shown and settled (a step), then the appearance page chosen and settled
// (another step). Answers the longer of the two in milliseconds.
double openAndShowAppearance(Window& target) {
  QElapsedTimer step;
  step.start();
  auto dialog = std::make_unique<SettingsDialog>(target.context(), target.root);
  dialog->resize(900, 660);
  dialog->show();
  dialog->rebuildNow();
  settle();
  const double opening = static_cast<double>(step.nsecsElapsed()) / 1e6;
  step.restart();
  dialog->state().select(QStringLiteral("外观"));
  dialog->rebuildNow();
  settle();
  const double switching = static_cast<double>(step.nsecsElapsed()) / 1e6;
  dialog.reset();
  settle();
  return std::max(opening, switching);
}

void BM_FirstOpen(benchmark::State& bench) {
  double first = 0;
  for (auto _ : bench) first = openAndShowAppearance(window());
  bench.counters["longest_step_ms"] = first;
}
// Only the very first open in the process is the cold one.
BENCHMARK(BM_FirstOpen)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_LaterOpens(benchmark::State& bench) {
  double longest = 0;
  for (auto _ : bench) longest = std::max(longest, openAndShowAppearance(window()));
  bench.counters["longest_step_ms"] = longest;
}
BENCHMARK(BM_LaterOpens)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  registerInterfaceFont();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
