// A conversation of 100 replies that each carry a finished music job, on a private Xvfb with the
// real browser: every card plays its track from its own loopback player server. Opened at its end
// and scrolled to the start one wheel notch (120 px) per frame. Reported: the longest pass of the
// UI thread's event loop while scrolling (wall and the thread's own CPU time), the most player
// views alive at once in the media browser against the cards in view, and the most renderer
// processes of the browser alive at once.

#include <benchmark/benchmark.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <fstream>

#include "app/core/api/api_client.h"
#include "app/features/chat/reply/reply_browser.h"
#include "app/features/chat/reply/reply_views.h"
#include "app/features/chat/view/chat_view.h"
#include "app/features/chat/view/history_viewport.h"
#include "app/features/media/generated_media_reply.h"
#include "app/features/media/media_browser.h"
#include "app/session/conversation_history.h"
#include "app/session/workspace_state.h"
#include "bench/bench_screen_state.h"
#include "bench/process_tree.h"
#include "bench/reply_browser_bench_main.h"
#include "bench/ui_thread_probe.h"
#include "tests/service/test_service.h"
#include "tests/support/xvfb_fixture.h"

namespace {

using namespace halvex;

// The browser's renderer processes below this one: the live children of its zygotes that are not
// zygotes themselves (a forked renderer shows no command line of its own).
int rendererProcesses() {
  const auto statOf = [](int pid, char* state, int* parent) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    return close != std::string::npos && std::sscanf(text.c_str() + close + 1, " %c %d", state, parent) == 2;
  };
  const auto commandOf = [](int pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline");
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  };
  const std::vector<int> tree = bench::processTree(static_cast<int>(QCoreApplication::applicationPid()));
  std::vector<int> zygotes;
  for (const int pid : tree) {
    if (commandOf(pid).find("--type=zygote") != std::string::npos) zygotes.push_back(pid);
  }
  int count = 0;
  for (const int pid : tree) {
    char state = 0;
    int parent = 0;
    if (!statOf(pid, &state, &parent) || state == 'Z') continue;
    const bool ofZygote = std::find(zygotes.begin(), zygotes.end(), parent) != zygotes.end();
    if (ofZygote && commandOf(pid).find("--type=zygote") == std::string::npos) ++count;
  }
  return count;
}

// A short track made by ffmpeg; empty when ffmpeg is not there.
std::string madeTrack(const QTemporaryDir& folder) {
  const QString path = folder.filePath(QStringLiteral("track.mp3"));
  QProcess ffmpeg;
  ffmpeg.start(QStringLiteral("ffmpeg"), {"-loglevel", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=330:duration=2",
                                          "-c:a", "libmp3lame", path});
  if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0) return {};
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

std::vector<Json> musicConversation(int replies) {
  std::vector<Json> messages;
  for (int index = 0; index < replies; ++index) {
    const std::string n = std::to_string(index);
    messages.push_back(Json{{"id", "q" + n}, {"role", "user"}, {"content", "写一首第 " + n + " 号的歌"}});
    messages.push_back(Json{{"id", "r" + n},
                            {"role", "assistant"},
                            {"content", "好的，这是为你写的第 " + n + " 首歌。"},
                            {"created_at", "2026-12-15T10:00:00Z"},
                            {"music_id", "m" + n}});
  }
  return messages;
}

struct Scene {
  explicit Scene(const std::string& track) {
    service.on("GET", "/api/v1/me").data(Json{{"id", "bench-account"}});
    service.on("GET", "/tracks/*").body(track, "audio/mpeg");
    for (int index = 0; index < 100; ++index) {
      service.on("GET", "/api/v1/music/m" + std::to_string(index))
          .data(Json{{"status", "success"},
                     {"tracks", {service.baseUrl() + "/tracks/" + std::to_string(index)}},
                     {"archived_tracks", Json::array()}});
    }
    api.setToken(QStringLiteral("bench-token"));
    bool known = false;
    auto me = [](ApiClient& client, bool& done) -> QCoro::Task<> {
      co_await client.request(QStringLiteral("/api/v1/me"));
      done = true;
    };
    auto asking = me(api, known);
    settleUntil([&] { return known; }, 5000);
    state.performing = false;
    state.visibleConversation = QStringLiteral("empty");
    view = std::make_unique<ChatView>(screen, false, 0.0);
    view->resize(900, 800);
    view->show();
    settleUntil([] { return false; }, 1500);
  }
  ~Scene() {
    view.reset();
    settleUntil([] { return false; }, 500);
  }
  static void settleUntil(const std::function<bool()>& done, int ms) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }
  void open(const QString& id, std::vector<Json> messages) {
    state.visibleConversation = id;
    state.history().installHistory(std::move(messages));
    emit state.changed();
  }
  // Cards whose box meets the history's viewport.
  int cardsInView() const {
    const QRect shown = view->history()->viewport()->rect();
    int count = 0;
    for (GeneratedMediaReply* card : view->findChildren<GeneratedMediaReply*>()) {
      if (!card->isVisible()) continue;
      const QRect at(card->mapTo(view->history()->viewport(), QPoint()), card->size());
      if (at.intersects(shown)) ++count;
    }
    return count;
  }
  static int liveFrames() {
    MediaBrowser* browser = loadedMediaBrowser();
    return browser ? browser->liveFrames() : 0;
  }

  testing::TestService service;
  ApiClient api{QUrl(QString::fromStdString(service.baseUrl()))};
  WorkspaceState state{&api, QString()};
  bench::BenchScreenState screen{&api, &state};
  std::unique_ptr<ChatView> view;
};

void BM_Scroll100MediaCards(benchmark::State& bench) {
  QTemporaryDir media;
  const std::string track = madeTrack(media);
  if (track.empty()) {
    bench.SkipWithError("ffmpeg made no track");
    return;
  }
  for (auto _ : bench) {
    Scene scene(track);
    scene.open(QStringLiteral("c100"), musicConversation(100));
    // The browser and the first screen's players are in before the scroll is measured.
    Scene::settleUntil([] { return Scene::liveFrames() > 0; }, 20000);
    Scene::settleUntil([] { return false; }, 2000);
    HistoryViewport* list = scene.view->history();
    QScrollBar* bar = list->verticalScrollBar();
    int offset = bar->value();
    int maxFrames = 0;
    int maxInView = 0;
    int maxExcess = 0;
    int maxRenderers = 0;
    int notches = 0;
    QElapsedTimer sinceNotch;
    sinceNotch.start();
    const auto figures = bench::measureUiThread([] {}, [&] {
      // One notch a frame, as a wheel turned steadily.
      if (sinceNotch.elapsed() < 16) return false;
      sinceNotch.restart();
      // Rows that left the view go as they would in the window's own event loop.
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      const int frames = Scene::liveFrames();
      const int inView = scene.cardsInView();
      maxFrames = std::max(maxFrames, frames);
      maxInView = std::max(maxInView, inView);
      maxExcess = std::max(maxExcess, frames - inView);
      if (notches % 10 == 0) maxRenderers = std::max(maxRenderers, rendererProcesses());
      if (offset == 0) return true;
      offset = std::max(0, offset - 120);
      bar->setValue(offset);
      ++notches;
      return false;
    });
    bench.counters["notches"] = notches;
    bench.counters["longest_step_ms"] = static_cast<double>(figures.longestStallMs);
    bench.counters["longest_step_cpu_ms"] = figures.longestBusyMs;
    bench.counters["max_live_frames"] = maxFrames;
    bench.counters["max_cards_in_view"] = maxInView;
    bench.counters["max_frames_beyond_view"] = maxExcess;
    bench.counters["max_renderers"] = maxRenderers;
    bench.counters["live_rows"] = list->liveRowCount();
    bench.counters["content_px"] = list->contentHeight();
    bench.counters["tree_processes"] = static_cast<double>(bench::processTree(static_cast<int>(QCoreApplication::applicationPid())).size());
    bench.counters["cards_built"] = static_cast<double>(scene.view->findChildren<GeneratedMediaReply*>().size());
  }
}
BENCHMARK(BM_Scroll100MediaCards)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return halvex::bench::runReplyBrowserBenchmarks(argc, argv, "halvex-media-bench-");
}
