// A project run of 1,000 trivial steps (a listing of the project folder, which needs no question
// and no begin checkpoint) against the scripted service over real HTTP, with checkpoints on.
// Reports the UI thread's CPU time per step (the client's overhead; the listing itself runs on
// the file worker) and the longest stall of the UI thread (the largest gap between ticks of a
// 1 ms timer beyond its interval).

#include <benchmark/benchmark.h>
#include <time.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>

#include "app/core/api/api_client.h"
#include "app/core/async/detached.h"
#include "app/features/runs/desktop_runs.h"
#include "bench/ui_thread_probe.h"
#include "tests/service/test_service.h"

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

void BM_ProjectRunOfTrivialSteps(benchmark::State& state) {
  const int steps = static_cast<int>(state.range(0));
  for (auto _ : state) {
    QTemporaryDir folder;
    const QString root = QDir(folder.path()).canonicalPath();
    halvex::testing::TestService service;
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
    const auto figures = halvex::bench::measureUiThread([&] { startDetached(run()); }, [&] { return finished; });
    const double cpu = figures.cpuSeconds;
    const qint64 longestStallMs = figures.longestStallMs;

    state.SetIterationTime(figures.wallSeconds);
    state.counters["ui_cpu_us_per_step"] = cpu * 1e6 / steps;
    state.counters["wall_ms_per_step"] = figures.wallSeconds * 1000.0 / steps;
    state.counters["longest_stall_ms"] = static_cast<double>(longestStallMs);
    state.counters["saved_steps"] = static_cast<double>(service.savedSteps(action).size());
  }
}
BENCHMARK(BM_ProjectRunOfTrivialSteps)->Arg(1000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
