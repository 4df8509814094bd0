// Reply markdown on the UI thread: rendering a whole 2,000-line reply (in one go, and a screen at
// a time as the history opens it), and the cost of each 16 ms update while a reply streams in at
// 200 events per second up to 2,000 lines.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <malloc.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <vector>

#include "app/core/platform/heap_release.h"
#include "app/features/chat/markdown/reply_markdown_view.h"
#include "qt_bench_main.h"

namespace {

// About 2,000 lines of a typical long reply: headings, prose, lists, tables, code and quotes.
QString longReply(int lines) {
  const QString section = QStringLiteral(
      "## 第 %1 部分：检查结果\n\n"
      "这一部分说明了 **配置文件** 的变化，以及 `src/module_%1.cpp` 中需要注意的地方。"
      "参见 [文档](https://example.com/docs/%1)，旧方案 ~~已经废弃~~。\n"
      "第二行继续说明原因，并给出建议的处理顺序。\n\n"
      "- 第一步：备份数据\n- 第二步：运行迁移\n  - 子项：确认日志\n- [x] 第三步：重启服务\n\n"
      "| 项目 | 旧值 | 新值 |\n|:---|:---:|---:|\n| 超时 | 30 | 60 |\n| 重试 | 3 | 5 |\n\n"
      "```python\ndef migrate(db):\n    for row in db.rows():\n        row.update(version=%1)\n    return True\n```\n\n"
      "> 注意：迁移期间服务只读。\n\n");
  QString text;
  int section_index = 1;
  while (text.count(QLatin1Char('\n')) < lines) text += section.arg(section_index++);
  return text;
}

void setUpView(halvex::ReplyMarkdownView& view) { view.resize(720, 600); }

// Fonts, glyphs and icons are loaded once per program, not per reply: a short reply of the same
// make is shown before what is measured.
void loadFacesOnce() {
  QWidget window;
  window.resize(720, 900);
  halvex::ReplyMarkdownView warm(&window);
  setUpView(warm);
  warm.setMarkdown(longReply(60));
  warm.buildPendingBlocks();
  warm.resize(720, warm.heightForWidth(720));
  window.show();
  for (int turn = 0; turn < 5; ++turn) QCoreApplication::processEvents();
}

// The whole reply built and laid out in one go, as it would be without showing it a screen at a
// time: the work there is in total.
void BM_RenderWholeReply(benchmark::State& state) {
  const QString reply = longReply(2000);
  for (auto _ : state) {
    halvex::ReplyMarkdownView view;
    setUpView(view);
    view.setMarkdown(reply);
    view.buildPendingBlocks();
    view.resize(720, view.heightForWidth(720));
    benchmark::DoNotOptimize(view.blockWidgets().size());
  }
  state.counters["lines"] = 2000;
}
BENCHMARK(BM_RenderWholeReply)->Unit(benchmark::kMillisecond)->Iterations(5);

QString longList(int items);
QString longTable(int rows);

// One fenced block of LINES lines.
QString longCode(int lines) {
  QString text = QStringLiteral("```cpp\n");
  for (int line = 1; line <= lines; ++line) text += QStringLiteral("int value_%1 = compute(%1);  // 第 %1 行\n").arg(line);
  return text + QStringLiteral("```\n");
}

QString openedText(int shape) {
  switch (shape) {
    case 1: return longList(600);
    case 2: return longTable(300);
    case 3: return longCode(2000);
    default: return longReply(2000);
  }
}

// The reply as the history opens it: the first step (text, first screen, measure, place), then
// the event-loop turns that build the rest, each followed by the parent measuring it again.
// longest_step_ms is what the UI thread is held up at most.
void BM_OpenLongReply(benchmark::State& state) {
  const QString reply = openedText(static_cast<int>(state.range(0)));
  const bool onScreen = state.range(1) != 0;
  loadFacesOnce();
  double longest = 0, first = 0, total = 0;
  int turns = 0;
  for (auto _ : state) {
    // The worst over the iterations for the steps; the last one for the totals.
    total = 0;
    turns = 0;
    // On screen: inside a window of one screen, which shows and paints only what is in it, and
    // shown once placed, as the history shows a row.
    auto window = std::make_unique<QWidget>();
    window->resize(720, 900);
    if (onScreen) {
      window->show();
      QCoreApplication::processEvents();
    }
    QElapsedTimer timer;
    timer.start();
    auto view = std::make_unique<halvex::ReplyMarkdownView>(onScreen ? window.get() : nullptr);
    setUpView(*view);
    view->setMarkdown(reply);
    view->resize(720, view->heightForWidth(720));
    if (onScreen) view->show();
    total = timer.nsecsElapsed() / 1e6;
    first = std::max(first, total);
    longest = std::max(longest, total);
    while (view->hasPendingBlocks()) {
      timer.restart();
      QCoreApplication::processEvents();
      view->resize(720, view->heightForWidth(720));
      const double step = timer.nsecsElapsed() / 1e6;
      longest = std::max(longest, step);
      total += step;
      ++turns;
    }
    benchmark::DoNotOptimize(view->blockWidgets().size());
    // Tearing the reply down is not part of opening it, nor is the heap's clean-up of the
    // thousands of small blocks that frees, which glibc would charge to the next large allocation.
    state.PauseTiming();
    view.reset();
    window.reset();
    malloc_trim(0);
    state.ResumeTiming();
  }
  state.counters["first_step_ms"] = first;
  state.counters["longest_step_ms"] = longest;
  state.counters["total_ms"] = total;
  state.counters["turns"] = turns;
}
// First arg 0: the 2,000-line reply; 1: one 600-item list; 2: one 300-row table; 3: one 2,000-line
// fence. Second arg 1: the view is on screen while it builds.
BENCHMARK(BM_OpenLongReply)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->ArgsProduct({{0, 1, 2, 3}, {0}})
    ->Args({0, 1});

// One frame's work: the new text, the re-render of the tail and the layout of the view.
void BM_StreamingUpdates(benchmark::State& state) {
  const QString reply = longReply(2000);
  // 200 events per second in 16 ms frames: 3.2 events a frame; an event is a delta of ~24 chars.
  constexpr int kEventChars = 24;
  std::vector<double> micros;
  loadFacesOnce();
  for (auto _ : state) {
    micros.clear();
    halvex::ReplyMarkdownView view;
    setUpView(view);
    double events = 0;
    int shown = 0;
    while (shown < reply.size()) {
      events += 3.2;
      const int target = std::min<int>(reply.size(), static_cast<int>(events) * kEventChars);
      if (target == shown) continue;
      shown = target;
      QElapsedTimer timer;
      timer.start();
      view.setMarkdown(reply.left(shown));
      view.resize(720, view.heightForWidth(720));
      micros.push_back(timer.nsecsElapsed() / 1000.0);
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }
  const double mean = std::accumulate(micros.begin(), micros.end(), 0.0) / micros.size();
  const size_t tenth = std::max<size_t>(1, micros.size() / 10);
  const double early = std::accumulate(micros.begin(), micros.begin() + tenth, 0.0) / tenth;
  const double late = std::accumulate(micros.end() - tenth, micros.end(), 0.0) / tenth;
  state.counters["updates"] = micros.size();
  state.counters["mean_us"] = mean;
  state.counters["worst_us"] = *std::max_element(micros.begin(), micros.end());
  // Which update it was: the first ones also load the faces and glyphs.
  state.counters["worst_at"] = static_cast<double>(std::max_element(micros.begin(), micros.end()) - micros.begin());
  state.counters["first10pct_mean_us"] = early;
  state.counters["last10pct_mean_us"] = late;
  state.counters["over_16ms"] = std::count_if(micros.begin(), micros.end(), [](double us) { return us > 16000; });
}
BENCHMARK(BM_StreamingUpdates)->Unit(benchmark::kMillisecond)->Iterations(1);

// The worst shapes for the tail: one list of 600 items that keeps growing as the last block.
QString longList(int items) {
  QString text = QStringLiteral("清单如下：\n\n");
  for (int item = 1; item <= items; ++item) {
    text += QStringLiteral("- 第 %1 项：检查 `config_%1.yaml` 中的 **超时** 设置\n").arg(item);
  }
  return text;
}

// A table of 300 rows that keeps growing as the last block.
QString longTable(int rows) {
  QString text = QStringLiteral("| 序号 | 文件 | 状态 |\n|---|:---|---:|\n");
  for (int row = 1; row <= rows; ++row) {
    text += QStringLiteral("| %1 | `src/part_%1.cpp` | **通过** |\n").arg(row);
  }
  return text;
}

void BM_StreamingLongList(benchmark::State& state) {
  const QString reply = state.range(0) == 0 ? longList(600) : longTable(300);
  std::vector<double> micros;
  loadFacesOnce();
  for (auto _ : state) {
    micros.clear();
    halvex::ReplyMarkdownView view;
    setUpView(view);
    for (int shown = 77; shown < reply.size() + 77; shown += 77) {
      QElapsedTimer timer;
      timer.start();
      view.setMarkdown(reply.left(shown));
      view.resize(720, view.heightForWidth(720));
      micros.push_back(timer.nsecsElapsed() / 1000.0);
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }
  const size_t tenth = std::max<size_t>(1, micros.size() / 10);
  state.counters["updates"] = micros.size();
  state.counters["mean_us"] = std::accumulate(micros.begin(), micros.end(), 0.0) / micros.size();
  state.counters["worst_us"] = *std::max_element(micros.begin(), micros.end());
  state.counters["first10pct_mean_us"] = std::accumulate(micros.begin(), micros.begin() + tenth, 0.0) / tenth;
  state.counters["last10pct_mean_us"] = std::accumulate(micros.end() - tenth, micros.end(), 0.0) / tenth;
}
// Arg 0: a 600-item list; arg 1: a 300-row table.
BENCHMARK(BM_StreamingLongList)->Unit(benchmark::kMillisecond)->Iterations(1)->Arg(0)->Arg(1);

}  // namespace

int main(int argc, char** argv) {
  return halvex::bench::runQtBenchmarks<QApplication>(argc, argv, halvex::keepLargeBlocksOnTheHeap);
}
