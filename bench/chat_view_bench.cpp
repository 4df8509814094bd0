// The chat view's history list with real message rows: the cost of one scroll step (120 px, a
// wheel notch) through a conversation of 50 or 1,000 loaded messages, and what stays in memory
// while scrolling the whole list — the live row widgets, every widget of the process and the
// resident set size — and the cost of one refresh of the view (a streaming reply's repaint).
// With long replies: what a conversation of ten 2,000-line replies holds while open, scrolled end
// to end and after switching to an empty conversation, and the longest UI-thread step while a
// 2,000-line reply arrives in 200 deltas as fast as they come.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTimer>
#include <QAbstractEventDispatcher>
#include <QThread>
#include <functional>
#include <time.h>

#include "app/core/platform/heap_release.h"
#include "app/core/api/api_client.h"
#include "app/features/chat/view/chat_view.h"
#include "app/features/chat/view/history_viewport.h"
#include "app/session/conversation_history.h"
#include "app/session/workspace_state.h"
#include "tests/support/resident_memory.h"
#include "bench/bench_screen_state.h"
#include "bench/timed_application.h"
#include "qt_bench_main.h"

namespace {

using namespace halvex;

using bench::BenchScreenState;

using testing::residentMegabytes;

// The UI thread's own CPU time: on a shared machine the wall clock also counts the time other
// processes had the core.
qint64 threadCpuNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<qint64>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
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

// LINES lines of what a long reply is made of: headings, paragraphs, a list and a code block in
// every 40 lines.
std::string longReply(int lines, int seed) {
  std::string text;
  int line = 0;
  int section = 0;
  const auto add = [&](const std::string& row) {
    text += row;
    text += '\n';
    ++line;
  };
  while (line < lines) {
    add("## 第 " + std::to_string(seed) + "." + std::to_string(++section) + " 节");
    add("");
    add("这一节说明**第 " + std::to_string(section) + " 步**要做的事，其中 `config.yaml` 是要改的文件，");
    add("改完以后重新运行一次，看看输出是不是和预期一致；如果不一致，就回到上一步再查一遍。");
    add("");
    for (int item = 0; item < 8; ++item) add("- 第 " + std::to_string(item + 1) + " 项：检查这一部分的设置是否正确");
    add("");
    add("```cpp");
    for (int code = 0; code < 20; ++code) {
      add("  int value" + std::to_string(code) + " = compute(" + std::to_string(section * 100 + code) + ");  // 第 " +
          std::to_string(code) + " 行");
    }
    add("```");
    add("");
    add("以上就是这一节的内容。");
    add("");
  }
  return text;
}

struct Scene {
  explicit Scene(int count) {
    state.performing = false;
    state.visibleConversation = QStringLiteral("c1");
    std::vector<Json> rows;
    for (int index = 0; index < count; ++index) rows.push_back(message(index));
    state.history().replaceMessages(std::move(rows));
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

  // Until every long reply has built its waiting blocks, the deferred deletions are done and the
  // list has given the freed heap back.
  static void settleFully() {
    QElapsedTimer quiet;
    quiet.start();
    while (quiet.elapsed() < 1200) {
      if (QCoreApplication::instance()->thread()->eventDispatcher()->processEvents(QEventLoop::AllEvents)) {
        quiet.restart();
      }
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }
  // Shows conversation ID with MESSAGES, as opening it from the list does.
  void open(const QString& id, std::vector<Json> messages) {
    state.visibleConversation = id;
    state.history().replaceMessages(std::move(messages));
    emit state.changed();
  }

  ApiClient api{QUrl(QStringLiteral("http://127.0.0.1:9"))};
  WorkspaceState state{&api, QString()};
  BenchScreenState screen{&api, &state};
  std::unique_ptr<ChatView> view;
};

std::vector<Json> longConversation(int replies, int lines) {
  std::vector<Json> messages;
  for (int index = 0; index < replies; ++index) {
    messages.push_back(Json{{"id", "q" + std::to_string(index)},
                            {"role", "user"},
                            {"content", "第 " + std::to_string(index) + " 个问题：请把整个流程详细写出来。"}});
    messages.push_back(Json{{"id", "r" + std::to_string(index)},
                            {"role", "assistant"},
                            {"content", longReply(lines, index)},
                            {"created_at", "2026-12-15T10:00:00Z"},
                            {"model_name", "模型一"}});
  }
  return messages;
}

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

// Opens a conversation with ten 2,000-line replies, scrolls it from the end to the start and back,
// then switches to an empty conversation: the resident set at each point. The view has shown a
// short conversation first, so the fonts and the toolkit's own caches are in before the first
// figure.
void BM_MemoryOfLongReplies(benchmark::State& bench) {
  for (auto _ : bench) {
    Scene scene(6);
    Scene::settleFully();
    scene.open(QStringLiteral("empty"), {});
    Scene::settleFully();
    const double before = residentMegabytes();

    scene.open(QStringLiteral("long"), longConversation(10, 2000));
    Scene::settleFully();
    const double opened = residentMegabytes();

    HistoryViewport* list = scene.view->history();
    QScrollBar* bar = list->verticalScrollBar();
    const int step = list->viewport()->height();
    for (int offset = bar->value(); offset > 0; offset -= step) {
      bar->setValue(offset);
      Scene::settle();
    }
    bar->setValue(0);
    Scene::settleFully();
    for (int offset = 0; offset < list->maxScrollOffset(); offset += step) {
      bar->setValue(offset);
      Scene::settle();
    }
    bar->setValue(list->maxScrollOffset());
    Scene::settleFully();
    const double scrolled = residentMegabytes();
    bench.counters["live_rows_scrolled"] = list->liveRowCount();

    scene.open(QStringLiteral("other"), {});
    Scene::settleFully();
    const double left = residentMegabytes();

    bench.counters["rss_before_mb"] = before;
    bench.counters["rss_opened_mb"] = opened;
    bench.counters["rss_scrolled_mb"] = scrolled;
    bench.counters["rss_left_mb"] = left;
    bench.counters["left_vs_before_pct"] = (left - before) / before * 100.0;
    bench.counters["widgets_left"] = QApplication::allWidgets().size();
  }
}
BENCHMARK(BM_MemoryOfLongReplies)->Iterations(1)->Unit(benchmark::kMillisecond);

// A 2,000-line reply arriving in 200 deltas of ten lines, unpaced: the stream hands over ten
// deltas per read, each delta announced as a change, one read per event-loop turn. The longest
// UI-thread step is the longest single pass of the event loop (a read with its refreshes, or a
// layout and paint); a pointer hover waits at most that long. Reported in wall time and in the
// thread's CPU time, which a loaded machine does not inflate.
void BM_BurstLongestStep(benchmark::State& bench) {
  for (auto _ : bench) {
    Scene scene(6);
    // A short reply of the same make first: its faces and glyphs are in before the burst.
    scene.open(QStringLiteral("warm"), longConversation(1, 40));
    Scene::settleFully();
    std::vector<Json> messages;
    messages.push_back(Json{{"id", "q"}, {"role", "user"}, {"content", "请写一份完整的部署说明。"}});
    messages.push_back(Json{{"id", "r"}, {"role", "assistant"}, {"content", ""}});
    scene.open(QStringLiteral("burst"), std::move(messages));
    Scene::settleFully();

    const std::string whole = longReply(2000, 0);
    std::vector<std::string> deltas;
    size_t at = 0;
    while (at < whole.size()) {
      size_t end = at;
      for (int line = 0; line < 10 && end < whole.size(); ++line) {
        end = whole.find('\n', end);
        end = end == std::string::npos ? whole.size() : end + 1;
      }
      deltas.push_back(whole.substr(at, end - at));
      at = end;
    }

    constexpr int kDeltasPerRead = 10;
    size_t next = 0;
    bool done = false;
    int refreshes = 0;
    std::function<void()> read = [&] {
      for (int count = 0; count < kDeltasPerRead && next < deltas.size(); ++count, ++next) {
        ConversationHistory& history = scene.state.history();
        Json reply = history.messages().back();
        reply["content"] = reply["content"].get<std::string>() + deltas[next];
        history.replaceMessage(history.messages().size() - 1, std::move(reply));
        emit scene.state.changed();
        ++refreshes;
      }
      if (next < deltas.size()) {
        QTimer::singleShot(0, read);
      } else {
        done = true;
      }
    };
    QTimer::singleShot(0, read);
    qint64 longestNs = 0;
    qint64 longestCpuNs = 0;
    qint64 totalNs = 0;
    int passes = 0;
    QElapsedTimer quiet;
    quiet.start();
    // Until the reply is in and the view has had 200 ms without work.
    while (!done || quiet.elapsed() < 200) {
      QElapsedTimer pass;
      pass.start();
      const qint64 cpuBefore = threadCpuNanoseconds();
      const bool worked = QCoreApplication::instance()->thread()->eventDispatcher()->processEvents(QEventLoop::AllEvents);
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      const qint64 spent = pass.nsecsElapsed();
      const qint64 cpuSpent = threadCpuNanoseconds() - cpuBefore;
      if (worked) {
        longestNs = std::max(longestNs, spent);
        longestCpuNs = std::max(longestCpuNs, cpuSpent);
        totalNs += spent;
        ++passes;
        quiet.restart();
      }
    }
    bench.counters["deltas"] = static_cast<double>(deltas.size());
    bench.counters["longest_step_ms"] = static_cast<double>(longestNs) / 1e6;
    bench.counters["longest_step_cpu_ms"] = static_cast<double>(longestCpuNs) / 1e6;
    bench.counters["busy_ms"] = static_cast<double>(totalNs) / 1e6;
    bench.counters["passes"] = passes;
  }
}
BENCHMARK(BM_BurstLongestStep)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return halvex::bench::runQtBenchmarks<halvex::bench::TimedApplication>(argc, argv, halvex::keepLargeBlocksOnTheHeap);
}
