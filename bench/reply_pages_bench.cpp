// A conversation of 200 replies whose leading prose each shows in the embedded reply page, on a
// private Xvfb with the real browser: opened at its end, scrolled to the start and back one wheel
// notch (120 px) per frame, then left for an empty conversation. Reported: the resident set of
// the whole process tree (this process and the browser's helper processes: zygote, renderers,
// GPU and utility processes) and its proportional share, at each point; the longest pass of the
// UI thread's event loop while scrolling (wall and the thread's own CPU time); how many pages
// were made, how many live at most at once and how many fell back to the native text.

#include <benchmark/benchmark.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QThread>
#include <unistd.h>
#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "app/core/api/api_client.h"
#include "app/features/chat/reply/inline_reply_web_text.h"
#include "app/features/chat/reply/reply_browser.h"
#include "app/features/chat/reply/reply_preview_html.h"
#include "app/features/chat/reply/reply_views.h"
#include "app/features/chat/view/chat_view.h"
#include "app/features/chat/view/history_viewport.h"
#include "app/session/conversation_history.h"
#include "app/session/workspace_state.h"
#include "bench/bench_screen_state.h"
#include "bench/process_tree.h"
#include "bench/reply_browser_bench_main.h"
#include "bench/ui_thread_probe.h"
#include "tests/support/xvfb_fixture.h"

namespace {

using namespace halvex;

using bench::BenchScreenState;

struct TreeMemory {
  double rssMb = 0;
  double pssMb = 0;
  int processes = 0;
  double cpuSeconds = 0;  // user and system time of the processes alive now (and their reaped children)
};

// User and system time of PID with its reaped children, from /proc/PID/stat.
double processCpuSeconds(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::vector<std::string> values;
  for (std::string field; fields >> field && values.size() < 15;) values.push_back(field);
  if (values.size() < 15) return 0;
  // After the name: state is field 3, so utime..cstime (fields 14-17) are values 11-14.
  double ticks = 0;
  for (int index = 11; index <= 14; ++index) ticks += std::stod(values[index]);
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// This process and every descendant.
TreeMemory treeMemory() {
  TreeMemory memory;
  for (const int pid : halvex::bench::processTree(static_cast<int>(QCoreApplication::applicationPid()))) {
    memory.rssMb += halvex::bench::procMegabytes(pid, "status", "VmRSS:");
    memory.pssMb += halvex::bench::procMegabytes(pid, "smaps_rollup", "Pss:");
    memory.cpuSeconds += processCpuSeconds(pid);
    ++memory.processes;
  }
  return memory;
}

// A reply whose first paragraphs are plain prose (the page) and whose rest is native markdown.
std::vector<Json> conversation(int replies) {
  std::vector<Json> messages;
  for (int index = 0; index < replies; ++index) {
    const std::string n = std::to_string(index);
    messages.push_back(Json{{"id", "q" + n}, {"role", "user"}, {"content", "第 " + n + " 个问题：这一步要怎么做？"}});
    messages.push_back(Json{
        {"id", "r" + n},
        {"role", "assistant"},
        {"content", "这是第 " + n + " 个回答的开头。先说明要做的事：把材料按日期整理好，再把每一份的要点写成一句话。\n\n"
                    "整理时留意重复的内容，它们只需保留一份；拿不准的地方先做个记号，最后一起核对。\n\n"
                    "接下来的步骤：\n\n- 打开 `材料` 文件夹\n- 按日期排序\n- 写下要点"},
        {"created_at", "2026-12-15T10:00:00Z"},
        {"model_name", "模型一"}});
  }
  return messages;
}

struct Scene {
  Scene() {
    state.performing = false;
    state.visibleConversation = QStringLiteral("empty");
    view = std::make_unique<ChatView>(screen, false, 0.0);
    view->resize(900, 800);
    view->show();
    settle(1500);
  }
  ~Scene() {
    view.reset();
    settle(500);
  }
  // Runs the event loop for MS milliseconds.
  static void settle(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }
  void open(const QString& id, std::vector<Json> messages) {
    state.visibleConversation = id;
    state.history().installHistory(std::move(messages));
    emit state.changed();
  }
  QList<InlineReplyWebText*> pages() const { return view->findChildren<InlineReplyWebText*>(); }

  ApiClient api{QUrl(QStringLiteral("http://127.0.0.1:9"))};
  WorkspaceState state{&api, QString()};
  BenchScreenState screen{&api, &state};
  std::unique_ptr<ChatView> view;
};

void BM_ScrollTwoHundredReplyPages(benchmark::State& bench) {
  for (auto _ : bench) {
    Scene scene;
    // Warm up the browser itself with a short conversation, so the first figure has its
    // processes in.
    scene.open(QStringLiteral("warm"), conversation(1));
    Scene::settle(6000);
    scene.open(QStringLiteral("empty"), {});
    Scene::settle(1500);
    const TreeMemory before = treeMemory();

    int made = 0;
    int fellBack = 0;
    int maxLive = 0;
    QObject counter;
    std::vector<QPointer<InlineReplyWebText>> seen;
    const auto count = [&] {
      const auto pages = scene.pages();
      maxLive = std::max(maxLive, static_cast<int>(pages.size()));
      for (InlineReplyWebText* page : pages) {
        if (std::find(seen.begin(), seen.end(), page) != seen.end()) continue;
        seen.emplace_back(page);
        ++made;
        QObject::connect(page, &InlineReplyWebText::shapeChanged, &counter, [&fellBack, page] {
          if (page->isFallbackShown()) ++fellBack;
        });
      }
      std::erase_if(seen, [](const QPointer<InlineReplyWebText>& page) { return !page; });
    };

    scene.open(QStringLiteral("long"), conversation(200));
    Scene::settle(4000);
    count();
    const TreeMemory opened = treeMemory();

    HistoryViewport* list = scene.view->history();
    QScrollBar* bar = list->verticalScrollBar();
    qint64 longestNs = 0;
    qint64 longestCpuNs = 0;
    // One wheel notch per 16 ms frame; every pass of the event loop in between is timed.
    const auto scrollTo = [&](int target) {
      while (bar->value() != target) {
        const int step = target < bar->value() ? -120 : 120;
        bar->setValue(step < 0 ? std::max(target, bar->value() + step) : std::min(target, bar->value() + step));
        QElapsedTimer frame;
        frame.start();
        while (frame.elapsed() < 16) {
          QElapsedTimer pass;
          pass.start();
          const qint64 cpuBefore = static_cast<qint64>(bench::threadCpuSeconds() * 1e9);
          const bool worked =
              QCoreApplication::instance()->thread()->eventDispatcher()->processEvents(QEventLoop::AllEvents);
          QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
          if (worked) {
            longestNs = std::max(longestNs, pass.nsecsElapsed());
            longestCpuNs = std::max(longestCpuNs, static_cast<qint64>(bench::threadCpuSeconds() * 1e9) - cpuBefore);
          }
        }
        count();
        if (step > 0 && target > list->maxScrollOffset()) target = list->maxScrollOffset();
      }
    };
    QElapsedTimer wall;
    wall.start();
    scrollTo(0);
    Scene::settle(3000);
    count();
    const TreeMemory atStart = treeMemory();
    scrollTo(list->maxScrollOffset());
    const double scrollSeconds = static_cast<double>(wall.elapsed()) / 1000.0;
    Scene::settle(3000);
    count();
    const TreeMemory scrolled = treeMemory();
    const int liveAtEnd = static_cast<int>(scene.pages().size());

    scene.open(QStringLiteral("other"), {});
    Scene::settle(3000);
    const TreeMemory left = treeMemory();

    bench.counters["tree_rss_before_mb"] = before.rssMb;
    bench.counters["tree_rss_opened_mb"] = opened.rssMb;
    bench.counters["tree_rss_at_start_mb"] = atStart.rssMb;
    bench.counters["tree_rss_scrolled_mb"] = scrolled.rssMb;
    bench.counters["tree_rss_left_mb"] = left.rssMb;
    bench.counters["tree_pss_before_mb"] = before.pssMb;
    bench.counters["tree_pss_scrolled_mb"] = scrolled.pssMb;
    bench.counters["tree_pss_left_mb"] = left.pssMb;
    bench.counters["processes_scrolled"] = scrolled.processes;
    bench.counters["longest_step_ms"] = static_cast<double>(longestNs) / 1e6;
    bench.counters["longest_step_cpu_ms"] = static_cast<double>(longestCpuNs) / 1e6;
    bench.counters["scroll_s"] = scrollSeconds;
    bench.counters["pages_made"] = made;
    bench.counters["pages_live_max"] = maxLive;
    bench.counters["pages_live_end"] = liveAtEnd;
    bench.counters["pages_fell_back"] = fellBack;
  }
}
BENCHMARK(BM_ScrollTwoHundredReplyPages)->Iterations(1)->Unit(benchmark::kMillisecond);

// A conversation of 500 messages whose 250 replies each lead with long prose (the reply page),
// opened at its end in a 900 x 800 view and then left for the empty new-task page. Reported: the
// process tree's count, resident set and proportional share with no page yet (the signed-in
// start), with one page, with the long conversation open and after leaving it; what each further
// live page adds; and the CPU time the whole tree spent opening the conversation.
std::vector<Json> longReplies(int replies) {
  std::vector<Json> messages;
  std::string prose;
  for (int paragraph = 0; paragraph < 6; ++paragraph) {
    prose += "这一段说明事情的来龙去脉：先把材料按日期整理好，再把每一份的要点写成一句话，整理时留意重复的内容，"
             "它们只需保留一份；拿不准的地方先做个记号，最后一起核对，核对完再交给下一步。\n\n";
  }
  for (int index = 0; index < replies; ++index) {
    const std::string n = std::to_string(index);
    messages.push_back(Json{{"id", "q" + n}, {"role", "user"}, {"content", "第 " + n + " 个问题：这一步要怎么做？"}});
    messages.push_back(Json{{"id", "r" + n},
                            {"role", "assistant"},
                            {"content", "第 " + n + " 个回答。" + prose + "接下来的步骤：\n\n- 打开 `材料` 文件夹\n- 按日期排序"},
                            {"created_at", "2026-12-15T10:00:00Z"},
                            {"model_name", "模型一"}});
  }
  return messages;
}

void BM_LongConversationOpenedAndLeft(benchmark::State& bench) {
  for (auto _ : bench) {
    Scene scene;
    const TreeMemory start = treeMemory();
    scene.open(QStringLiteral("one"), longReplies(1));
    Scene::settle(8000);
    const auto readyPages = [&scene] {
      int ready = 0;
      for (InlineReplyWebText* page : scene.pages()) ready += page->isReady() ? 1 : 0;
      return ready;
    };
    const int oneReady = readyPages();
    const TreeMemory one = treeMemory();

    scene.open(QStringLiteral("long"), longReplies(250));
    Scene::settle(10000);
    const TreeMemory opened = treeMemory();
    const int live = static_cast<int>(scene.pages().size());
    const int ready = readyPages();

    scene.open(QStringLiteral("empty"), {});
    Scene::settle(8000);
    const TreeMemory left = treeMemory();

    bench.counters["processes_start"] = start.processes;
    bench.counters["processes_one_page"] = one.processes;
    bench.counters["processes_opened"] = opened.processes;
    bench.counters["processes_left"] = left.processes;
    bench.counters["tree_pss_start_mb"] = start.pssMb;
    bench.counters["tree_pss_one_page_mb"] = one.pssMb;
    bench.counters["tree_pss_opened_mb"] = opened.pssMb;
    bench.counters["tree_pss_left_mb"] = left.pssMb;
    bench.counters["tree_rss_opened_mb"] = opened.rssMb;
    bench.counters["left_over_start"] = start.pssMb > 0 ? left.pssMb / start.pssMb : 0;
    bench.counters["pages_live"] = live;
    bench.counters["pages_ready"] = ready;
    bench.counters["one_page_ready"] = oneReady;
    bench.counters["pss_per_further_page_mb"] = live > 1 ? (opened.pssMb - one.pssMb) / (live - 1) : 0;
    bench.counters["open_tree_cpu_s"] = opened.cpuSeconds - one.cpuSeconds;
  }
}
BENCHMARK(BM_LongConversationOpenedAndLeft)->Iterations(1)->Unit(benchmark::kMillisecond);

// What making one reply page costs the UI thread: the view with its browser page, channel and
// first load, in a shown window (its CPU time); the page's later steps run in other turns.
void BM_MakeReplyPage(benchmark::State& bench) {
  QWidget window;
  window.resize(600, 400);
  window.show();
  Scene::settle(300);
  const QString html = replyPreviewHtml(QStringLiteral("这是回答的开头，一段普通的文字。\n\n第二段。"), {});
  double longestMs = 0;
  for (auto _ : bench) {
    const double start = bench::threadCpuSeconds();
    auto* page = new InlineReplyWebText(html, new QWidget, {}, &window);
    page->setGeometry(0, 0, 560, 120);
    page->show();
    const double spent = (bench::threadCpuSeconds() - start) * 1000.0;
    longestMs = std::max(longestMs, spent);
    bench.SetIterationTime(spent / 1000.0);
    bench.PauseTiming();
    QElapsedTimer wait;
    wait.start();
    while (!page->isReady() && !page->isFallbackShown() && wait.elapsed() < 8000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    delete page;
    Scene::settle(200);
    bench.ResumeTiming();
  }
  bench.counters["longest_make_cpu_ms"] = longestMs;
}
BENCHMARK(BM_MakeReplyPage)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return halvex::bench::runReplyBrowserBenchmarks(argc, argv, "halvex-reply-bench-");
}
