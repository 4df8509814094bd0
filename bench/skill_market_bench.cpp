// The skill square over 5,000 catalogue skills: the page built and filled once the catalogue
// arrives, and a query typed into its search field one keystroke every 30 ms. Each reports the
// longest UI-thread step (the frame budget is 16 ms) beside the mean CPU time.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTemporaryDir>
#include <memory>

#include "app/core/api/api_client.h"
#include "app/features/markets/skill_marketplace_page.h"
#include "app/root/interface_font.h"
#include "app/session/workspace_state.h"
#include "app/shell/workspace_controller.h"
#include "bench/ui_thread_probe.h"
#include "qt_bench_main.h"
#include "tests/service/test_service.h"
#include "tests/support/coro_test.h"
#include "tests/support/memory_secure_store.h"
#include "tests/support/signed_in_window.h"

namespace {

using namespace halvex;

// The catalogue size is also the build goal: both benchmarks wait until the page's catalogue holds
// exactly this many skills.
constexpr int kSkills = 5000;
// Typed one character per step, so its seven characters give seven timed keystrokes; its leading
// characters match the names given to two of every three skills, and its final x occurs in no
// generated name.
const QString kQuery = QStringLiteral("周报技能12x");

Json skillCatalogue() {
  Json skills = Json::array();
  for (int index = 0; index < kSkills; ++index) {
    // Index 4 gives name 周报技能4, category 分类4, per_call at fee 4, usageCount 28; index 3 gives
    // 整理技能3, free at fee 3, usageCount 21.
    skills.push_back({{"id", "s" + std::to_string(index)},
                      {"name", (index % 3 ? "周报技能" : "整理技能") + std::to_string(index)},
                      {"category", "分类" + std::to_string(index % 40)},
                      {"description", "Writes and files report number " + std::to_string(index)},
                      {"instructions", "按模板整理"},
                      {"version", "1.0"},
                      {"platforms", Json::array({"windows"})},
                      {"feeMode", index % 2 ? "per_call" : "free"},
                      {"fee", index % 7},
                      {"usageCount", index * 7 % 1000},
                      {"downloadCount", index % 300},
                      {"executable", true}});
  }
  return skills;
}

// Built once and shared: the page benchmarks reuse this controller and scripted service rather
// than signing in per iteration.
struct Market {
  Market() {
    // The secure store holds an access token before the controller is built with it.
    store->entries[QStringLiteral("access_token")] = QStringLiteral("tok");
    testing::scriptSignedInWindow(service, "周报", Json::array());
    service.on("GET", "/api/v1/catalog/skills").data(skillCatalogue());
    service.on("PUT", "/api/v1/catalog/skills/*/download").data(nullptr);
    WorkspaceControllerParts parts;
    parts.store = store;
    // Any sign-in request resolves at once to false.
    parts.signIn = [](ApiClient*, QWidget*) -> QCoro::Task<bool> { co_return false; };
    controller = std::make_unique<WorkspaceController>(HomeRequest{.api = &api, .conversationId = QStringLiteral("c1")},
                                                       std::move(parts));
    // The controller must finish starting before the section switch.
    testing::runTask(controller->started());
    controller->workspace().navigation().setSection(WorkspaceSection::Skills);
  }

  QTemporaryDir support;
  testing::TestService service;
  // Reads service.baseUrl(), so service must stay declared above api.
  ApiClient api{QUrl(QString::fromStdString(service.baseUrl()))};
  std::shared_ptr<testing::MemorySecureStore> store = std::make_shared<testing::MemorySecureStore>();
  std::unique_ptr<WorkspaceController> controller;
};

// A function-local static, made on first call and kept until the process exits.
Market& market() {
  static Market shared;
  return shared;
}

void record(benchmark::State& bench, const halvex::bench::UiThreadFigures& figures, const char* longest, int steps) {
  // The longest step is kept as the maximum over all iterations (11 ms then 9 ms keeps 11), while
  // the mean CPU reflects only the latest iteration.
  bench.counters[longest] = std::max(bench.counters[longest].value, static_cast<double>(figures.longestStallMs));
  // STEPS divides the CPU time: 1 for a build, the query length for typing, so 0.042 s over 7
  // keystrokes reports 6 ms.
  bench.counters["mean_step_cpu_ms"] = figures.cpuSeconds * 1000.0 / steps;
}

void BM_SkillSquareBuild(benchmark::State& bench) {
  Market& target = market();
  for (auto _ : bench) {
    std::unique_ptr<SkillMarketplacePage> page;
    // The page is made inside the measured action, so its construction counts; measuring ends once
    // the full catalogue is in and loading has stopped.
    const auto figures = halvex::bench::measureUiThread(
        [&] {
          page = std::make_unique<SkillMarketplacePage>(*target.controller);
          page->resize(1200, 800);
          page->show();
        },
        [&] { return page && page->state()->catalogue().size() == kSkills && !page->state()->isLoading(); });
    // Lets queued follow-up work run before the page is destroyed at the end of the iteration.
    for (int round = 0; round < 3; ++round) QCoreApplication::processEvents();
    record(bench, figures, "longest_step_ms", 1);
  }
}
BENCHMARK(BM_SkillSquareBuild)->Unit(benchmark::kMillisecond);

void BM_SkillSquareFilterTyping(benchmark::State& bench) {
  Market& target = market();
  SkillMarketplacePage page(*target.controller);
  page.resize(1200, 800);
  page.show();
  // The page is filled once, before and outside the timed loop.
  testing::spinUntil([&] { return page.state()->catalogue().size() == kSkills && !page.state()->isLoading(); });
  for (int round = 0; round < 3; ++round) QCoreApplication::processEvents();
  auto* field = page.findChild<QLineEdit*>(QStringLiteral("marketSearch"));
  for (auto _ : bench) {
    // Both the field and the state's search text are reset untimed, so each iteration types the
    // whole query from empty.
    bench.PauseTiming();
    field->clear();
    page.state()->setSearchText(QString());
    for (int round = 0; round < 3; ++round) QCoreApplication::processEvents();
    bench.ResumeTiming();
    std::vector<std::function<void()>> keystrokes;
    for (const QChar character : kQuery) {
      // Each keystroke sends a key press carrying the character, runs pending events and forces a
      // synchronous repaint, so painting the filtered list falls inside the step.
      keystrokes.emplace_back([&page, character] {
        auto* search = page.findChild<QLineEdit*>(QStringLiteral("marketSearch"));
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(character));
        QCoreApplication::sendEvent(search, &press);
        QCoreApplication::processEvents();
        page.repaint();
      });
    }
    record(bench, halvex::bench::measureUiSteps(keystrokes, 30), "longest_keystroke_ms", int(kQuery.size()));
  }
}
BENCHMARK(BM_SkillSquareFilterTyping)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The interface font is registered once the QApplication exists.
  return halvex::bench::runQtBenchmarks<QApplication>(argc, argv, registerInterfaceFont);
}
