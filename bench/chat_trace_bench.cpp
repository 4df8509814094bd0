// A reply with a long working trace: 500 trace items (tool steps in runs that fold, searches and
// command transcripts) and 200 shell entries. The cost of building its message, and of one
// streaming refresh (the reply text and the running command's output grow), for traces of 100 and
// 500 items: the refresh should not grow with the items before the end. Each refresh is timed on
// its own; the longest is reported beside the mean.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>

#include <QPointer>

#include "app/features/chat/message/chat_message.h"
#include "app/features/chat/view/history_viewport.h"
#include "bench/qt_bench_main.h"
#include "bench/timed_application.h"
#include "bench/ui_thread_probe.h"

namespace {

using namespace halvex;

void settle() {
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// ITEMS trace items over a reply of as many paragraphs; a fifth of them are commands.
ChatMessageInputs longTrace(int items) {
  ChatMessageInputs reply;
  reply.status = QStringLiteral("正在运行终端命令 · make");
  QString content;
  const int commands = items * 2 / 5;
  int command = 0;
  for (int index = 0; index < items; ++index) {
    if (index % 5 == 0) content += QStringLiteral("第 %1 段：接下来读取几个文件，再运行一次构建。\n\n").arg(index);
    const qint64 offset = content.size();
    if (index % 5 == 4 && command < commands) {
      reply.activityEvents.push_back(Json{{"kind", "command"}, {"index", command}, {"offset", offset}});
      ShellEntry entry;
      entry.command = QStringLiteral("make target-%1").arg(command);
      entry.result = QStringLiteral("[1/2] compiling\n[2/2] linking\n");
      entry.exitCode = 0;
      reply.shellEntries.push_back(entry);
      ++command;
    } else if (index % 25 == 3) {
      reply.activityEvents.push_back(Json{{"kind", "search"},
                                          {"query", "第 " + std::to_string(index) + " 次搜索"},
                                          {"sources", Json::array({Json{{"url", "https://example.com/a"}, {"title", "A"}}})},
                                          {"offset", offset}});
    } else {
      reply.activityEvents.push_back(Json{{"kind", "tool"},
                                          {"id", "step-" + std::to_string(index)},
                                          {"name", "read_file"},
                                          {"label", "读取文件"},
                                          {"path", "src/file-" + std::to_string(index) + ".cpp"},
                                          {"state", "done"},
                                          {"duration_ms", 40 + index},
                                          {"offset", offset}});
    }
  }
  reply.content = content;
  reply.terminalCommand = QStringLiteral("make");
  reply.terminalOutput = QStringLiteral("[0/9] starting\n");
  return reply;
}

// The reply as the conversation list holds it: one row of a 860 × 600 history viewport that
// follows the end, so only what the viewport shows is painted (a top-level message as tall as its
// trace would repaint a backing store of tens of megabytes at every step instead).
class OneReply : public HistoryRowSource {
 public:
  explicit OneReply(ChatMessageInputs inputs) : inputs(std::move(inputs)) {}
  int rowCount() const override { return 1; }
  QString rowKey(int) const override { return QStringLiteral("reply"); }
  QWidget* buildRow(int, QWidget* parent) override {
    message = new ChatMessage(inputs, nullptr, parent);
    return message;
  }
  void updateRow(int, QWidget* row) override { static_cast<ChatMessage*>(row)->setInputs(inputs); }
  int beginReload() override { return 1; }

  ChatMessageInputs inputs;
  QPointer<ChatMessage> message;
};

std::unique_ptr<HistoryViewport> viewportFor(OneReply& source) {
  auto viewport = std::make_unique<HistoryViewport>();
  viewport->resize(860, 600);
  viewport->setFollowEnd(true);
  viewport->show();
  viewport->setSource(&source);
  return viewport;
}

// Until the whole reply is built and shown; the longest step is the most CPU time the UI thread
// spent without returning to its event loop.
void BM_BuildLongTrace(benchmark::State& bench) {
  const ChatMessageInputs inputs = longTrace(static_cast<int>(bench.range(0)));
  double longestMs = 0;
  for (auto _ : bench) {
    OneReply source(inputs);
    std::unique_ptr<HistoryViewport> viewport;
    // Ends a tick after the reply is complete, so that the probe has timed the last step.
    bool ticked = false;
    QTimer after;
    after.setSingleShot(true);
    after.setInterval(2);
    QObject::connect(&after, &QTimer::timeout, [&] { ticked = true; });
    const bench::UiThreadFigures figures = bench::measureUiThread(
        [&] { bench::TimedApplication::timed("first step", [&] { viewport = viewportFor(source); }); },
        [&] {
          if (source.message && source.message->isComplete() && !after.isActive() && !ticked) after.start();
          return ticked;
        });
    longestMs = std::max(longestMs, figures.longestBusyMs);
    bench.SetIterationTime(figures.cpuSeconds);
    viewport.reset();
    settle();
  }
  bench.counters["longest_step_ms"] = longestMs;
}
BENCHMARK(BM_BuildLongTrace)->Arg(100)->Arg(500)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_StreamingRefresh(benchmark::State& bench) {
  OneReply source(longTrace(static_cast<int>(bench.range(0))));
  std::unique_ptr<HistoryViewport> viewport = viewportFor(source);
  while (!source.message || !source.message->isComplete()) settle();
  settle();
  qint64 longestNs = 0;
  int frame = 0;
  for (auto _ : bench) {
    QElapsedTimer step;
    step.start();
    source.inputs.content += QStringLiteral("新的一句话。");
    *source.inputs.terminalOutput += QStringLiteral("[%1/9] compiling unit %1\n").arg(++frame % 9);
    viewport->reload();
    settle();
    longestNs = std::max(longestNs, step.nsecsElapsed());
  }
  bench.counters["longest_step_ms"] = static_cast<double>(longestNs) / 1e6;
  bench.counters["trace_parts"] = static_cast<double>(source.message->derived().traceParts.size());
}
BENCHMARK(BM_StreamingRefresh)->Arg(100)->Arg(500)->Unit(benchmark::kMicrosecond);

}  // namespace


namespace {

// The message's derived values alone, without widgets: the share of a refresh that is data.
void BM_DeriveLongTrace(benchmark::State& bench) {
  ChatMessageInputs inputs = longTrace(static_cast<int>(bench.range(0)));
  for (auto _ : bench) {
    inputs.content += QStringLiteral("新");
    benchmark::DoNotOptimize(ChatMessageModel::derive(inputs, {}, {}, TargetPlatform::Windows));
  }
}
BENCHMARK(BM_DeriveLongTrace)->Arg(100)->Arg(500)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return halvex::bench::runQtBenchmarks<halvex::bench::TimedApplication>(argc, argv); }
