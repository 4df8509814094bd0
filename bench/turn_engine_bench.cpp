// A long reply streamed through the turn engine into the visible state, as a user sees it:
// 2,000 lines, one line per delta event, 200 events per second from the scripted service over
// real SSE. Reports the UI thread's CPU time per event, the repaints it made and the longest
// stall of the UI thread (the largest gap between ticks of a 1 ms timer beyond its interval).

#include <benchmark/benchmark.h>
#include <time.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>

#include "app/core/platform/heap_release.h"
#include "app/core/api/api_client.h"
#include "app/core/api/api_failure.h"
#include "app/core/api/json.h"
#include "app/core/api/local_failure.h"
#include "app/core/api/service_address.h"
#include "app/core/async/detached.h"
#include "app/features/chat/view/repaint_coalescer.h"
#include "app/session/turn_engine.h"
#include "app/session/workspace_state.h"
#include "bench/ui_thread_probe.h"
#include "tests/service/test_service.h"
#include "tests/support/scripted_workspace_state.h"
#include "qt_bench_main.h"

namespace {

using namespace halvex;
using namespace std::chrono_literals;

// What a chat view would read on each repaint of the visible turn.
struct VisibleReply {
  QString text;
  qsizetype lines = 0;
  int repaints = 0;
};

void BM_LongReplyIntoTheVisibleState(benchmark::State& state) {
  const int lines = static_cast<int>(state.range(0));
  const auto pace = std::chrono::milliseconds(state.range(1));
  std::vector<halvex::testing::Json> events;
  events.reserve(lines + 1);
  for (int line = 0; line < lines; ++line) {
    events.push_back({{"type", "delta"},
                      {"content", "- 第 " + std::to_string(line) + " 行：**要点** 与 `代码` 的说明，以及一些普通文字。\n"}});
  }
  events.push_back({{"type", "done"}, {"message", {{"id", "m"}}}});

  for (auto _ : state) {
    halvex::testing::TestService service;
    service.on("POST", "/api/v1/conversations/c1/messages/stream/interactive").events(events, pace);
    ApiClient api{QUrl(QString::fromStdString(service.baseUrl()))};
    api.setToken(QStringLiteral("token"));
    service.on("GET", "/api/v1/conversations/c1/messages").data(halvex::testing::Json::array());
    WorkspaceState workspace(&api, QStringLiteral("c1"));
    workspace.userId = QStringLiteral("acct");
    workspace.visibleConversation = QStringLiteral("c1");
    workspace.models().setCatalog({Json{{"id", "model"}}});
    workspace.composer().setText(QStringLiteral("写一份长回答"));
    halvex::testing::ScriptedWorkspaceState screen(&api);
    TurnEngine engine(workspace, screen);
    VisibleReply visible;
    // As the chat view paints: growths of the text once a frame, any other change at once.
    RepaintCoalescer repaints;
    const auto repaint = [&] {
      ++visible.repaints;
      if (const TurnHandle turn = engine.pending()) {
        visible.text = turn->reply;
        visible.lines = visible.text.count(QLatin1Char('\n'));
      }
    };
    QObject::connect(&engine, &TurnEngine::visibleTurnChanged, [&] { repaints.now(repaint); });
    QObject::connect(&engine, &TurnEngine::visibleReplyGrew, [&] { repaints.later(repaint); });

    bool finished = false;
    auto run = [&]() -> QCoro::Task<> {
      co_await engine.sendMessage();
      finished = true;
    };
    const auto figures = halvex::bench::measureUiThread([&] { startDetached(run()); }, [&] { return finished; });
    const double cpu = figures.cpuSeconds;
    const qint64 longestStallMs = figures.longestStallMs;

    state.SetIterationTime(figures.wallSeconds);
    state.counters["cpu_us_per_event"] = cpu * 1e6 / static_cast<double>(events.size());
    state.counters["ui_cpu_ms_total"] = cpu * 1000.0;
    state.counters["longest_stall_ms"] = static_cast<double>(longestStallMs);
    // The thread's own work between two ticks, which a loaded machine's preemption does not inflate.
    state.counters["longest_busy_ms"] = figures.longestBusyMs;
    state.counters["repaints"] = visible.repaints;
    state.counters["visible_lines"] = static_cast<double>(visible.lines);
  }
}
// 2,000 lines at 200 events per second (5 ms apart); and the same reply as fast as it comes.
BENCHMARK(BM_LongReplyIntoTheVisibleState)->Args({2000, 5})->Args({2000, 0})->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return halvex::bench::runQtBenchmarks<QCoreApplication>(argc, argv, halvex::keepLargeBlocksOnTheHeap);
}
