// Opening the settings dialog over the application root and switching to the appearance page with
// its theme pictures, each measured on the UI thread with what it sets off (the page built, the
// pictures prepared, the follow-up rebuilds). The first open in the process is measured alone
// (fonts, icons and pictures are loaded then); the repeated opens report their longest step.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <memory>

#include "app/features/settings/appearance_gallery.h"
#include "app/features/settings/settings_dialog.h"
#include "app/root/interface_font.h"
#include "bench/ui_thread_probe.h"
#include "tests/support/offline_root_window.h"
#include "qt_bench_main.h"

namespace {

using namespace halvex;

// What happens after an open or a switch is counted for this long after the goal is met.
constexpr int kAftermathMs = 300;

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

// Sees the first paint of the widget it watches.
class PaintWatch : public QObject {
 public:
  bool painted = false;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) painted = true;
    return false;
  }
};

struct OpenFigures {
  double firstPaintMs = 0;    // from the start of the open to the dialog's first paint
  double picturesMs = 0;      // from the switch to the gallery painted with every picture
  halvex::bench::UiThreadFigures opening;
  halvex::bench::UiThreadFigures switching;
  double longestStepMs() const {
    return static_cast<double>(std::max(opening.longestStallMs, switching.longestStallMs));
  }
};

// Holds once GOAL has held for the aftermath; notes in MS when it first held.
std::function<bool()> goalThenAftermath(QElapsedTimer& since, double& ms, std::function<bool()> goal) {
  return [&since, &ms, goal = std::move(goal)] {
    if (ms == 0 && goal()) ms = static_cast<double>(since.nsecsElapsed()) / 1e6;
    return ms > 0 && since.elapsed() > ms + kAftermathMs;
  };
}

OpenFigures openAndShowAppearance(Window& target) {
  OpenFigures figures;
  std::unique_ptr<SettingsDialog> dialog;
  PaintWatch watch;
  QElapsedTimer since;
  figures.opening = halvex::bench::measureUiThread(
      [&] {
        since.start();
        dialog = std::make_unique<SettingsDialog>(target.context(), target.root);
        dialog->installEventFilter(&watch);
        dialog->show();
      },
      goalThenAftermath(since, figures.firstPaintMs, [&] { return watch.painted; }));
  QPointer<AppearanceGallery> found;
  const auto gallery = [&] {
    if (!found) found = dialog->findChild<AppearanceGallery*>();
    return found.data();
  };
  figures.switching = halvex::bench::measureUiSteps(
      {[&] {
        since.start();
        dialog->state().select(QStringLiteral("外观"));
      }},
      0, goalThenAftermath(since, figures.picturesMs, [&] { return gallery() && gallery()->arePicturesShown(); }));
  dialog.reset();
  settle();
  return figures;
}

void report(benchmark::State& bench, const OpenFigures& figures, double longest) {
  bench.counters["open_longest_step_ms"] = static_cast<double>(figures.opening.longestStallMs);
  bench.counters["switch_longest_step_ms"] = static_cast<double>(figures.switching.longestStallMs);
  bench.counters["first_paint_ms"] = figures.firstPaintMs;
  bench.counters["open_cpu_ms"] = figures.opening.cpuSeconds * 1000.0;
  bench.counters["pictures_shown_ms"] = figures.picturesMs;
  bench.counters["switch_cpu_ms"] = figures.switching.cpuSeconds * 1000.0;
  bench.counters["longest_step_ms"] = longest;
}

void BM_FirstOpen(benchmark::State& bench) {
  OpenFigures figures;
  for (auto _ : bench) figures = openAndShowAppearance(window());
  report(bench, figures, figures.longestStepMs());
}
// Only the very first open in the process is the cold one.
BENCHMARK(BM_FirstOpen)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_LaterOpens(benchmark::State& bench) {
  OpenFigures figures;
  double longest = 0;
  for (auto _ : bench) {
    figures = openAndShowAppearance(window());
    longest = std::max(longest, figures.longestStepMs());
  }
  report(bench, figures, longest);
}
BENCHMARK(BM_LaterOpens)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return halvex::bench::runQtBenchmarks<QApplication>(argc, argv, registerInterfaceFont);
}
