// Pictures in the chat view, loaded from the scripted service over real HTTP: opening a
// conversation of 50 messages that each carry a photo (the user's from the service's preview, the
// replies' in full), measured as the longest UI-thread step until every picture in view is shown;
// and a conversation of 200 such messages scrolled from its end to its start, with the resident
// set, the live pictures and the memory cache's bytes at a quarter, half and all of the way. The
// photos are 1600 x 1200 JPEGs, each with its own id, so every one is fetched and decoded.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>

#include "app/core/api/api_client.h"
#include "app/core/api/media_loads.h"
#include "app/core/platform/heap_release.h"
#include "app/features/chat/message/chat_image.h"
#include "app/features/chat/view/chat_reply_actions.h"
#include "app/features/chat/view/chat_view.h"
#include "app/features/chat/view/history_viewport.h"
#include "app/session/conversation_history.h"
#include "app/session/workspace_state.h"
#include "bench/bench_screen_state.h"
#include "bench/timed_application.h"
#include "bench/ui_thread_probe.h"
#include "qt_bench_main.h"
#include "tests/service/test_service.h"
#include "tests/support/resident_memory.h"

namespace {

using namespace halvex;

// A photo-like picture: a gradient with detail, so that the JPEG is of a camera's size.
std::string photo() {
  QImage image(1600, 1200, QImage::Format_RGB32);
  QPainter painter(&image);
  QLinearGradient sky(0, 0, 1600, 1200);
  sky.setColorAt(0, QColor(40, 90, 160));
  sky.setColorAt(1, QColor(230, 180, 90));
  painter.fillRect(image.rect(), sky);
  for (int line = 0; line < 1200; line += 3) {
    painter.setPen(QColor((line * 37) % 255, (line * 11) % 255, (line * 5) % 255, 90));
    painter.drawLine(0, line, 1600, (line * 7) % 1200);
  }
  painter.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPEG", 85);
  return bytes.toStdString();
}

std::vector<Json> pictureConversation(int count, const std::string& prefix = "照片-") {
  std::vector<Json> messages;
  for (int index = 0; index < count; ++index) {
    const bool user = index % 2 == 0;
    messages.push_back(Json{{"id", "m" + std::to_string(index)},
                            {"role", user ? "user" : "assistant"},
                            {"content", user ? "看看这张照片" : "这是整理后的照片。"},
                            {"created_at", "2026-12-15T10:00:00Z"},
                            {"attachments", Json::array({Json{{"id", prefix + "photo-" + std::to_string(index)},
                                                              {"name", prefix + std::to_string(index) + ".jpg"},
                                                              {"media_type", "image/jpeg"}}})}});
  }
  return messages;
}

struct Scene {
  Scene() {
    service.on("GET", "/api/v1/attachments/*").body(picture, "image/jpeg");
    api.setToken(QStringLiteral("bench-token"));
    ChatPaneLinks::registered().loadAttachment = [this](QString id) {
      return MediaLoads::of(api).downloadAttachment(std::move(id));
    };
    state.performing = false;
    state.visibleConversation = QStringLiteral("empty");
    view = std::make_unique<ChatView>(screen, false, 0.0);
    view->resize(900, 800);
    view->show();
    QCoreApplication::processEvents();
  }
  ~Scene() {
    view.reset();
    ChatPaneLinks::registered().loadAttachment = nullptr;
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  void open(const QString& id, std::vector<Json> messages) {
    state.visibleConversation = id;
    state.history().replaceMessages(std::move(messages));
    emit state.changed();
  }
  std::vector<ChatImage*> livePictures() const {
    std::vector<ChatImage*> pictures;
    for (ChatImage* picture : view->findChildren<ChatImage*>()) {
      if (picture->isVisible()) pictures.push_back(picture);
    }
    return pictures;
  }
  // Every picture of a row in view has its thumbnail (or its failure) on screen.
  // With PREFIX, only once the pictures in view are those of the conversation of that prefix.
  bool picturesInViewSettled(const QString& prefix = QString()) const {
    const QRect shown = view->history()->viewport()->rect();
    const auto pictures = livePictures();
    if (pictures.empty()) return false;
    return std::all_of(pictures.begin(), pictures.end(), [&](ChatImage* picture) {
      const QRect at(picture->mapTo(view->history()->viewport(), QPoint()), picture->size());
      if (!at.intersects(shown)) return true;
      return picture->phase() != ChatImage::Phase::Loading && picture->accessibleName().startsWith(prefix);
    });
  }
  // Runs the event loop until the pictures in view are shown (at most TIMEOUT_MS).
  void settle(int timeoutMs = 10000) const {
    QElapsedTimer waited;
    waited.start();
    while (!picturesInViewSettled() && waited.elapsed() < timeoutMs) {
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  std::string picture = photo();
  testing::TestService service;
  ApiClient api{QUrl(QString::fromStdString(service.baseUrl()))};
  WorkspaceState state{&api, QString()};
  bench::BenchScreenState screen{&api, &state};
  std::unique_ptr<ChatView> view;
};

// From the press that opens the conversation to its pictures in view shown.
void BM_OpenConversationWith50Pictures(benchmark::State& bench) {
  for (auto _ : bench) {
    Scene scene;
    // One picture first: the decoder and the fonts are in before the measured open.
    scene.open(QStringLiteral("warm"), pictureConversation(1));
    scene.settle();
    const auto figures =
        bench::measureUiThread([&] { scene.open(QStringLiteral("c50"), pictureConversation(50, "图-")); },
                               [&] { return scene.picturesInViewSettled(QStringLiteral("图-")); });
    bench.counters["longest_step_ms"] = static_cast<double>(figures.longestStallMs);
    bench.counters["longest_step_cpu_ms"] = figures.longestBusyMs;
    bench.counters["until_shown_ms"] = figures.wallSeconds * 1000.0;
    bench.counters["pictures_live"] = static_cast<double>(scene.livePictures().size());
    bench.counters["photo_kb"] = static_cast<double>(scene.picture.size()) / 1024.0;
  }
}
BENCHMARK(BM_OpenConversationWith50Pictures)->Iterations(1)->Unit(benchmark::kMillisecond);

// 200 pictures scrolled past one wheel notch (120 px) at a time, from the newest to the oldest,
// the pictures in view loaded and shown before the next notch: what is held should not grow with the pictures seen.
// The resident set is read while scrolling (the heap keeps freed pages for reuse) and once the
// list has rested and given them back.
void BM_MemoryWith200PicturesScrolledPast(benchmark::State& bench) {
  for (auto _ : bench) {
    Scene scene;
    scene.open(QStringLiteral("c200"), pictureConversation(200));
    scene.settle();
    HistoryViewport* list = scene.view->history();
    QScrollBar* bar = list->verticalScrollBar();
    const double opened = testing::residentMegabytes();
    constexpr int step = 120;  // a wheel notch
    int maxLive = 0;
    double quarter = 0;
    double half = 0;
    const int total = std::max(1, bar->value());
    int offset = bar->value();
    // A notch up each time the pictures in view are shown, with the UI thread watched all the way.
    const auto figures = bench::measureUiThread([] {}, [&] {
      if (!scene.picturesInViewSettled()) return false;
      maxLive = std::max(maxLive, static_cast<int>(scene.livePictures().size()));
      const double done = 1.0 - static_cast<double>(offset) / total;
      if (quarter == 0 && done >= 0.25) quarter = testing::residentMegabytes();
      if (half == 0 && done >= 0.5) half = testing::residentMegabytes();
      if (offset == 0) return true;
      offset = std::max(0, offset - step);
      bar->setValue(offset);
      return false;
    });
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const double end = testing::residentMegabytes();
    bench.counters["rss_opened_mb"] = opened;
    bench.counters["rss_quarter_mb"] = quarter;
    bench.counters["rss_half_mb"] = half;
    bench.counters["rss_end_mb"] = end;
    bench.counters["rss_half_to_end_mb"] = end - half;
    // Once the scrolling rests, the list gives the freed heap back by itself.
    const int releases = list->heapReleaseCount();
    QElapsedTimer rest;
    rest.start();
    while (list->heapReleaseCount() == releases && rest.elapsed() < 5000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    }
    bench.counters["rss_rested_mb"] = testing::residentMegabytes();
    bench.counters["max_live_pictures"] = maxLive;
    bench.counters["longest_step_ms"] = static_cast<double>(figures.longestStallMs);
    bench.counters["longest_step_cpu_ms"] = figures.longestBusyMs;
    bench.counters["memory_cache_mb"] = static_cast<double>(MediaLoads::of(scene.api).cachedBytes()) / (1024.0 * 1024.0);
    bench.counters["requests"] = static_cast<double>(scene.service.requests().size());
    bench.counters["pictures_held"] = static_cast<double>(scene.view->findChildren<ChatImage*>().size());
    bench.counters["live_rows"] = list->liveRowCount();
  }
}
BENCHMARK(BM_MemoryWith200PicturesScrolledPast)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return halvex::bench::runQtBenchmarks<halvex::bench::TimedApplication>(argc, argv, halvex::keepLargeBlocksOnTheHeap);
}
