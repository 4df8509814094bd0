// Reply markdown on the UI thread: rendering a whole 2,000-line reply, and the cost of each
// 16 ms update while a reply streams in at 200 events per second up to 2,000 lines.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <numeric>
#include <vector>

#include "app/features/chat/markdown/reply_markdown_view.h"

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

void BM_RenderWholeReply(benchmark::State& state) {
  const QString reply = longReply(2000);
  for (auto _ : state) {
    halvex::ReplyMarkdownView view;
    setUpView(view);
    view.setMarkdown(reply);
    view.resize(720, view.heightForWidth(720));
    benchmark::DoNotOptimize(view.blockWidgets().size());
  }
  state.counters["lines"] = 2000;
}
BENCHMARK(BM_RenderWholeReply)->Unit(benchmark::kMillisecond)->Iterations(5);

// One frame's work: the new text, the re-render of the tail and the layout of the view.
void BM_StreamingUpdates(benchmark::State& state) {
  const QString reply = longReply(2000);
  // 200 events per second in 16 ms frames: 3.2 events a frame; an event is a delta of ~24 chars.
  constexpr int kEventChars = 24;
  std::vector<double> micros;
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
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
