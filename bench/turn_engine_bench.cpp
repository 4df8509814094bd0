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

#include "app/core/api/api_client.h"
#include "app/core/api/api_failure.h"
#include "app/core/api/json.h"
#include "app/core/api/local_failure.h"
#include "app/core/api/service_address.h"
#include "app/core/async/detached.h"
#include "app/session/composer_drafts.h"
#include "app/session/turn_engine.h"
#include "app/session/turn_workspace.h"
#include "bench/ui_thread_probe.h"
#include "tests/service/test_service.h"

namespace {

using namespace halvex;
using namespace std::chrono_literals;

// The visible state: what a chat view would read on each repaint.
class VisibleWorkspace : public TurnWorkspace {
 public:
  explicit VisibleWorkspace(ApiClient& api) : drafts_(api, [] { return QStringLiteral("acct"); }) {}
  TurnEngine* engine = nullptr;
  QString visibleReply;
  qsizetype visibleLines = 0;
  int repaints = 0;
  ComposerInput composer{.selectedModel = QStringLiteral("model")};
  Json rows = Json::array();

  bool isShown() const override { return true; }
  QString visibleConversation() const override { return QStringLiteral("c1"); }
  QString accountId() const override { return QStringLiteral("acct"); }
  ComposerInput composerInput() const override { return composer; }
  std::optional<Json> takeAgentOptions(const QString&) override { return std::nullopt; }
  bool isSkillEnabled(const QString&) const override { return true; }
  std::optional<QString> projectRootFor(const QString&) const override { return std::nullopt; }
  std::optional<Json> composerSnapshot() const override { return std::nullopt; }
  void clearComposerAfterSend(const QString&) override {}
  void returnToComposer(const QString&, const QString&, DraftFiles, bool) override {}
  void saveComposer() override {}
  ComposerDrafts& drafts() override { return drafts_; }
  void turnSent(const QString&) override {}
  void conversationCreated(const CreatedConversation&) override {}
  void recentTaskUpdated(const QString&, const QString&) override {}
  bool hasProvisionalTitle(const QString&) const override { return false; }
  void forgetProvisionalTitle(const QString&) override {}
  void retitleRecentTask(const QString&, const QString&) override {}
  bool composerMayTakeFocus(const QString&) const override { return false; }
  void focusComposer(bool) override {}
  void storeLaikeReport(const QString&, const QString&) override {}
  void expireSession(const QString&) override {}
  void showNotice(const QString&) override {}
  void repaint() override {
    ++repaints;
    if (const TurnHandle turn = engine->pending()) {
      visibleReply = turn->reply;
      visibleLines = visibleReply.count(QLatin1Char('\n'));
    }
  }
  void scrollToLatest(bool) override {}
  const Json& messages() const override { return rows; }
  void setMessages(Json newRows) override { rows = std::move(newRows); }
  QCoro::Task<Json> historyPage(QString, std::optional<QString>) override { co_return Json::array(); }
  void turnCompleted(const QString&, const QString&, bool) override {}
  void watchMediaJobs(const QString&, const std::vector<QString>&, bool) override {}
  Json localSkills() const override { return Json::array(); }
  std::vector<QString> localConnectors() const override { return {}; }
  std::vector<QString> disabledOfficialSkills() const override { return {}; }

 private:
  ComposerDrafts drafts_;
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
    VisibleWorkspace workspace(api);
    TurnEngine engine(api, workspace);
    workspace.engine = &engine;
    workspace.composer.text = QStringLiteral("写一份长回答");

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
    state.counters["repaints"] = workspace.repaints;
    state.counters["visible_lines"] = static_cast<double>(workspace.visibleLines);
  }
}
// 2,000 lines at 200 events per second (5 ms apart); and the same reply as fast as it comes.
BENCHMARK(BM_LongReplyIntoTheVisibleState)->Args({2000, 5})->Args({2000, 0})->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
