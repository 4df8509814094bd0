// A signed-in window for a simulated hour on a clock the benchmark moves: the device heartbeat,
// permission sync and task poll on their timers, and 100 media watches of jobs that never end,
// all against the scripted service over real HTTP. Reports the requests per simulated minute by
// kind and the UI thread's CPU time per simulated minute (the service's threads are not counted).

#include <benchmark/benchmark.h>
#include <time.h>

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <map>

#include "app/core/api/api_client.h"
#include "app/core/async/detached.h"
#include "app/core/media/media_job_status.h"
#include "app/features/runs/remote_device.h"
#include "app/session/desktop_actions.h"
#include "app/session/turn_engine.h"
#include "app/session/workspace_state.h"
#include "tests/service/test_service.h"
#include "tests/support/memory_secure_store.h"
#include "tests/support/scripted_workspace_state.h"
#include "tests/support/virtual_clock.h"
#include "qt_bench_main.h"

namespace {

using namespace halvex;
using namespace std::chrono_literals;
using halvex::testing::Json;

// Counts the replies in flight, so each simulated second ends when its requests have.
class CountingNetwork : public QNetworkAccessManager {
 public:
  int inFlight = 0;

 protected:
  QNetworkReply* createRequest(Operation operation, const QNetworkRequest& request, QIODevice* data) override {
    QNetworkReply* reply = QNetworkAccessManager::createRequest(operation, request, data);
    ++inFlight;
    connect(reply, &QNetworkReply::finished, this, [this] { --inFlight; });
    return reply;
  }
};

// No task is ever queued for this computer, so no desktop action is carried out.
class NoActions : public DesktopActions {
 public:
  QCoro::Task<> handleDesktopAction(Json, TurnHandle) override { co_return; }
  bool controlTask(const TurnHandle&, const QString&) override { return false; }
};

double threadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

std::string kindOf(const std::string& path) {
  if (path.rfind("/api/v1/videos/", 0) == 0) return "media_polls";
  if (path == "/api/v1/devices/desktop/heartbeat") return "heartbeats";
  if (path == "/api/v1/devices/desktop/permissions/sync") return "permission_syncs";
  if (path == "/api/v1/devices/desktop/next-action") return "task_polls";
  return "other";
}

void BM_RemotePollAndMediaWatches(benchmark::State& state) {
  const int watches = static_cast<int>(state.range(0));
  const int minutes = static_cast<int>(state.range(1));
  for (auto _ : state) {
    halvex::testing::TestService service;
    service.playDesktopDevices();
    service.on("GET", "/api/v1/videos/*").data(Json{{"status", "running"}, {"progress", 50}});
    service.on("GET", "/api/v1/me").data(Json{{"id", "acct-1"}, {"destination", "+8613800000000"}});
    service.on("GET", "/api/v1/announcements/unread").data(false);
    CountingNetwork network;
    ApiClient api{QUrl(QString::fromStdString(service.baseUrl())), {}, &network};
    api.setSecureStore(std::make_shared<halvex::testing::MemorySecureStore>());
    api.setToken(QStringLiteral("token"));
    halvex::testing::VirtualClock clock;
    MediaJobStatus::setTimers(api, clock.oneShots());
    WorkspaceState workspace(&api, QStringLiteral("c1"), nullptr, nullptr, clock.periodic());
    workspace.userId = QStringLiteral("acct-1");
    workspace.visibleConversation = QStringLiteral("c1");
    halvex::testing::ScriptedWorkspaceState screen(&api);
    TurnEngine engine(workspace, screen);
    engine.setDelay(clock.delay());
    NoActions actions;
    runs::RemoteDevice device(workspace, engine, actions);
    workspace.setDeviceWork(device.work());

    // A finished request may start the next one (the heartbeat's poll, the poll's sync).
    const auto settle = [&] {
      for (;;) {
        QCoreApplication::processEvents();
        if (network.inFlight == 0) {
          QCoreApplication::processEvents();
          if (network.inFlight == 0) return;
          continue;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
      }
    };
    const double startCpu = threadCpuSeconds();
    workspace.startProfileRefresh();
    for (int job = 0; job < watches; ++job) {
      startDetached(engine.mediaWatches().watchMediaTask(QStringLiteral("c%1").arg(job % 10), QStringLiteral("v%1").arg(job),
                                                         false, true));
    }
    settle();
    service.clearRequests();
    const double steadyCpu = threadCpuSeconds();
    for (int second = 0; second < minutes * 60; ++second) clock.advance(1s, settle);
    const double cpu = threadCpuSeconds() - steadyCpu;

    std::map<std::string, double> counts;
    for (const auto& request : service.requests()) counts[kindOf(request.path)] += 1;
    for (const auto& [kind, count] : counts) state.counters[kind + "_per_min"] = count / minutes;
    state.counters["ui_cpu_ms_per_min"] = cpu * 1000.0 / minutes;
    state.counters["ui_cpu_ms_start"] = (steadyCpu - startCpu) * 1000.0;
    state.counters["watching"] = static_cast<double>(engine.mediaWatches().waitingCount());
    state.SetIterationTime(cpu);
    engine.stopMediaWaits();
    QCoreApplication::processEvents();
  }
}
// 100 watches for a simulated hour.
BENCHMARK(BM_RemotePollAndMediaWatches)->Args({100, 60})->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return halvex::bench::runQtBenchmarks<QCoreApplication>(argc, argv);
}
