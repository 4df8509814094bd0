// The chat view's history list with real message rows: the cost of one scroll step (120 px, a
// wheel notch) through a conversation of 50 or 1,000 loaded messages, and what stays in memory
// while scrolling the whole list — the live row widgets, every widget of the process and the
// resident set size — and the cost of one refresh of the view (a streaming reply's repaint).

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QScrollBar>
#include <fstream>
#include <unistd.h>

#include "app/core/api/api_client.h"
#include "app/features/chat/view/chat_view.h"
#include "app/features/chat/view/history_viewport.h"
#include "app/workspace/workspace_state.h"
#include "tests/workspace/scripted_workspace_state.h"

namespace {

using namespace halvex;

class BenchScreenState : public testing::ScriptedWorkspaceState {
 public:
  BenchScreenState(ApiClient* api, WorkspaceState* state) : ScriptedWorkspaceState(api), state(state) {}
  WorkspaceState* state;
  WorkspaceState* workspaceState() const override { return state; }
  bool operationRunning() const override { return state->performing; }
  QString visibleConversationId() const override { return state->visibleConversation; }
};

double residentMegabytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

Json message(int index) {
  const bool user = index % 2 == 0;
  std::string content = user ? "第 " + std::to_string(index) + " 个问题：请把这份材料整理成表格。"
                             : "## 回答 " + std::to_string(index) +
                                   "\n\n这是一段较长的回复，包含**加粗**、`代码`和一个列表：\n\n- 第一项\n- 第二项\n- 第三项\n\n最后一段文字用来占据几行高度，让每行消息的高度各不相同。";
  if (!user && index % 3 == 0) content += "\n\n```cpp\nint main() { return 0; }\n```";
  return Json{{"id", "m" + std::to_string(index)},
              {"role", user ? "user" : "assistant"},
              {"content", content},
              {"created_at", "2026-12-15T10:00:00Z"},
              {"model_name", "模型一"}};
}

struct Scene {
  explicit Scene(int count) {
    state.performing = false;
    state.visibleConversation = QStringLiteral("c1");
    for (int index = 0; index < count; ++index) state.messages.push_back(message(index));
    view = std::make_unique<ChatView>(screen, false, 0.0);
    view->resize(900, 800);
    view->show();
    settle();
  }
  ~Scene() {
    view.reset();
    settle();
  }
  static void settle() {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  ApiClient api{QUrl(QStringLiteral("http://127.0.0.1:9"))};
  WorkspaceState state{&api, QString()};
  BenchScreenState screen{&api, &state};
  std::unique_ptr<ChatView> view;
};

void BM_ScrollStep(benchmark::State& bench) {
  Scene scene(static_cast<int>(bench.range(0)));
  HistoryViewport* list = scene.view->history();
  QScrollBar* bar = list->verticalScrollBar();
  int direction = -1;
  int maxLive = 0;
  for (auto _ : bench) {
    int next = bar->value() + direction * 120;
    if (next <= 0 || next >= list->maxScrollOffset()) direction = -direction;
    bar->setValue(next);
    // The frame: the moved rows are painted.
    list->viewport()->repaint();
    Scene::settle();
    maxLive = std::max(maxLive, list->liveRowCount());
  }
  bench.counters["max_live_rows"] = maxLive;
  bench.counters["rows_built"] = list->builtRowCount();
}
BENCHMARK(BM_ScrollStep)->Arg(50)->Arg(1000)->Unit(benchmark::kMicrosecond);

// One repaint of the view as a streaming reply causes it: the rows are reloaded by key and the
// live rows are given their data again.
void BM_RefreshFrame(benchmark::State& bench) {
  Scene scene(static_cast<int>(bench.range(0)));
  for (auto _ : bench) scene.view->refresh();
}
BENCHMARK(BM_RefreshFrame)->Arg(50)->Arg(1000)->Unit(benchmark::kMicrosecond);

// Scrolls from the newest message to the oldest and back, then reports what is held.
void BM_MemoryAfterFullScroll(benchmark::State& bench) {
  const double before = residentMegabytes();
  for (auto _ : bench) {
    Scene scene(static_cast<int>(bench.range(0)));
    HistoryViewport* list = scene.view->history();
    QScrollBar* bar = list->verticalScrollBar();
    for (int offset = bar->value(); offset > 0; offset -= 300) {
      bar->setValue(offset);
      Scene::settle();
    }
    for (int offset = 0; offset < list->maxScrollOffset(); offset += 300) {
      bar->setValue(offset);
      Scene::settle();
    }
    bench.counters["live_rows"] = list->liveRowCount();
    bench.counters["widgets"] = QApplication::allWidgets().size();
    bench.counters["rss_mb"] = residentMegabytes();
    bench.counters["rss_growth_mb"] = residentMegabytes() - before;
    bench.counters["content_px"] = list->contentHeight();
  }
}
BENCHMARK(BM_MemoryAfterFullScroll)->Arg(50)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
