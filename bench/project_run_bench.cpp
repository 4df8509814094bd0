// A project run of 1,000 trivial steps (a listing of the project folder, which needs no question
// and no begin checkpoint) against the scripted service over real HTTP, with checkpoints on.
// Reports the UI thread's CPU time per step (the client's overhead; the listing itself runs on
// the file worker) and the longest stall of the UI thread (the largest gap between ticks of a
// 1 ms timer beyond its interval). The service keeps no request bodies, which a long run would
// otherwise pile up. The UI thread's wake-ups per step (its voluntary context switches) show work
// that grows with the body: Qt hands a request body to its HTTP thread in pieces, one round trip
// through the UI thread each.

#include <benchmark/benchmark.h>
#include <time.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <fstream>
#include <string>

#include "app/core/api/api_client.h"
#include "app/core/async/detached.h"
#include "app/features/runs/desktop_runs.h"
#include "bench/ui_thread_probe.h"
#include "tests/service/test_service.h"
#include "qt_bench_main.h"

namespace {

using namespace halvex;
using namespace std::chrono_literals;

class AllowingPrompts : public runs::RunPrompts {
 public:
  QCoro::Task<std::optional<runs::DesktopPermission>> confirmDesktop(QString, QString, QString, bool,
                                                                     std::optional<QString>) override {
    co_return runs::DesktopPermission::once;
  }
  QCoro::Task<std::optional<QString>> chooseProjectFolder() override { co_return std::nullopt; }
  QCoro::Task<std::optional<Json>> askTaskBudget(Json, Json) override { co_return std::nullopt; }
  QCoro::Task<std::optional<runs::DesktopPermission>> showDesktopApproval(Json, std::function<bool()>) override {
    co_return std::nullopt;
  }
};

// The calling thread's voluntary context switches so far: each is a sleep in the event loop.
double uiWakeups() {
  std::ifstream status("/proc/thread-self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stod(line.substr(line.find(':') + 1));
  }
  return 0;
}

// One whole run; with PROBE the UI thread's stalls are measured too.
struct RunFigures {
  halvex::bench::UiThreadFigures ui;
  size_t savedSteps = 0;
  double wakeups = 0;
};
RunFigures runOnce(int steps, bool probe) {
  QTemporaryDir folder;
  const QString root = QDir(folder.path()).canonicalPath();
  halvex::testing::TestService service;
  service.keepRequestBodies(false);
  halvex::testing::ProjectRunPlan plan;
  for (int index = 0; index < steps; ++index) {
    plan.steps.push_back(Json{{"name", "list_files"}, {"args", {{"path", "."}}}});
  }
  const std::string action = "/api/v1/conversations/c1/desktop-actions/m1";
  service.playProjectRun(action, plan);
  ApiClient api{QUrl(QString::fromStdString(service.baseUrl()))};
  api.setToken(QStringLiteral("token"));
  AllowingPrompts prompts;
  auto turn = std::make_shared<ChatTurn>(QStringLiteral("c1"), QStringLiteral("key"), QStringLiteral("整理这个文件夹"),
                                         noDraftFiles(), QStringLiteral("model"));
  turn->projectRoot = root;
  runs::DesktopRuns desktop(api,
                            runs::RunWorkspace{.isShown = [] { return true; },
                                               .visibleConversation = [] { return QStringLiteral("c1"); },
                                               .isActive = [](const TurnHandle&) { return true; },
                                               .refresh = [](const TurnHandle&) {}},
                            prompts);
  desktop.setLimits({.maxSteps = steps});

  bool finished = false;
  auto run = [&]() -> QCoro::Task<> {
    const Json message{{"id", "m1"}, {"desktop_action", {{"kind", "project"}, {"target", root.toStdString()}}}};
    try {
      co_await desktop.handleDesktopAction(message, turn);
    } catch (const std::exception& failure) {
      qWarning("run failed: %s", failure.what());
    }
    finished = true;
  };
  RunFigures figures;
  const double wakeupsBefore = uiWakeups();
  figures.ui = halvex::bench::measureUiThread([&] { startDetached(run()); }, [&] { return finished; }, probe);
  figures.wakeups = uiWakeups() - wakeupsBefore;
  figures.savedSteps = service.savedSteps(action).size();
  return figures;
}

// The CPU time comes from a run without the stall probe, the stall from a second run with it.
void BM_ProjectRunOfTrivialSteps(benchmark::State& state) {
  const int steps = static_cast<int>(state.range(0));
  for (auto _ : state) {
    const RunFigures plain = runOnce(steps, false);
    const RunFigures probed = runOnce(steps, true);
    state.SetIterationTime(plain.ui.wallSeconds);
    state.counters["ui_cpu_us_per_step"] = plain.ui.cpuSeconds * 1e6 / steps;
    state.counters["wall_ms_per_step"] = plain.ui.wallSeconds * 1000.0 / steps;
    state.counters["ui_wakeups_per_step"] = plain.wakeups / steps;
    state.counters["longest_stall_ms"] = static_cast<double>(probed.ui.longestStallMs);
    state.counters["longest_busy_ms"] = probed.ui.longestBusyMs;
    state.counters["saved_steps"] = static_cast<double>(std::min(plain.savedSteps, probed.savedSteps));
  }
}
BENCHMARK(BM_ProjectRunOfTrivialSteps)->Arg(200)->Arg(1000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return halvex::bench::runQtBenchmarks<QCoreApplication>(argc, argv);
}
