// Typing a query into the composer's "/" skill picker and into the add menu's skill catalogue,
// each over 5,000 skills, one keystroke every 30 ms: the longest UI-thread step (a keystroke with
// the repaint and whatever it set off) is reported beside the mean CPU time of a keystroke (the
// frame budget is 16 ms).

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTemporaryDir>
#include <memory>

#include "app/core/api/api_client.h"
#include "app/features/composer/composer_add_menu.h"
#include "app/features/composer/composer_skill_picker.h"
#include "app/features/composer/composer_text_field.h"
#include "app/features/composer/composer_view.h"
#include "app/features/workspace_pages.h"
#include "app/root/interface_font.h"
#include "app/session/skill_installations.h"
#include "app/shell/workspace_controller.h"
#include "bench/ui_thread_probe.h"
#include "tests/service/test_service.h"
#include "tests/support/coro_test.h"
#include "tests/support/memory_secure_store.h"
#include "tests/support/signed_in_window.h"
#include "qt_bench_main.h"

namespace {

using namespace halvex;

constexpr int kSkills = 5000;
// Typed one character at a time; each narrows the list, the last matches nothing. No blank: a
// blank ends a "/" query.
const QString kQuery = QStringLiteral("周报技能12x");

void settle() {
  for (int round = 0; round < 2; ++round) QCoreApplication::processEvents();
}

Json skillCatalogue() {
  Json skills = Json::array();
  for (int index = 0; index < kSkills; ++index) {
    skills.push_back({{"id", "s" + std::to_string(index)},
                      {"name", (index % 3 ? "周报技能" : "整理技能") + std::to_string(index)},
                      {"description", "Writes and files report number " + std::to_string(index)},
                      {"category", index % 2 ? "办公" : "设计"},
                      {"executable", true}});
  }
  return skills;
}

struct Workspace {
  Workspace() {
    store->entries[QStringLiteral("access_token")] = QStringLiteral("tok");
    testing::scriptSignedInWindow(service, "周报", Json::array());
    service.on("GET", "/api/v1/catalog/skills").data(skillCatalogue());
    WorkspaceControllerParts parts;
    parts.store = store;
    parts.signIn = [](ApiClient*, QWidget*) -> QCoro::Task<bool> { co_return false; };
    controller = std::make_unique<WorkspaceController>(HomeRequest{.api = &api, .conversationId = QStringLiteral("c1")},
                                                       std::move(parts));
    testing::runTask(controller->started());
    // Every other skill is installed and enabled, so the picker shows both kinds of rows.
    for (int index = 0; index < kSkills; index += 2) {
      testing::runTask(controller->workspace().skills().changeSkillInstallation(
          QStringLiteral("s%1").arg(index), SkillInstallState::Enabled));
    }
    installComposer();
    composer.reset(static_cast<ComposerView*>(
        WorkspacePageBuilders::registered().composer(*controller, true, nullptr)));
    composer->resize(900, 420);
    composer->show();
    settle();
  }

  QTemporaryDir support;
  testing::TestService service;
  ApiClient api{QUrl(QString::fromStdString(service.baseUrl()))};
  std::shared_ptr<testing::MemorySecureStore> store = std::make_shared<testing::MemorySecureStore>();
  std::unique_ptr<WorkspaceController> controller;
  std::unique_ptr<ComposerView> composer;
};

Workspace& workspace() {
  static Workspace shared;
  return shared;
}

void typeInto(QWidget* target, QChar character) {
  QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(character));
  QCoreApplication::sendEvent(target, &press);
}

// Types the query one character per step, 30 ms apart, each followed by a repaint of VIEW.
void typeQuery(benchmark::State& bench, QWidget* field, QWidget* view) {
  std::vector<std::function<void()>> keystrokes;
  for (const QChar character : kQuery) {
    keystrokes.emplace_back([field, view, character] {
      typeInto(field, character);
      view->repaint();
    });
  }
  const halvex::bench::UiThreadFigures figures = halvex::bench::measureUiSteps(keystrokes, 30);
  bench.counters["longest_keystroke_ms"] =
      std::max(bench.counters["longest_keystroke_ms"].value, static_cast<double>(figures.longestStallMs));
  bench.counters["mean_keystroke_cpu_ms"] = figures.cpuSeconds * 1000.0 / static_cast<double>(kQuery.size());
}

void BM_SlashPickerTyping(benchmark::State& bench) {
  Workspace& target = workspace();
  ComposerTextField* field = target.composer->field();
  WorkspaceState& state = target.controller->workspace();
  for (auto _ : bench) {
    bench.PauseTiming();
    field->clear();
    state.composer().closeSlash();
    const auto before = state.skills().officialCatalogue();
    typeInto(field, QLatin1Char('/'));
    // Each query that begins loads the catalogue anew; the keystrokes are timed once it is in.
    testing::spinUntil([&] { return state.skills().officialCatalogue() != before && !state.skills().isLoading(); });
    emit state.changed();
    settle();
    bench.ResumeTiming();
    typeQuery(bench, field, target.composer.get());
  }
}
BENCHMARK(BM_SlashPickerTyping)->Unit(benchmark::kMillisecond);

void BM_SkillsSubmenuTyping(benchmark::State& bench) {
  ComposerChoices choices;
  for (int index = 0; index < kSkills; ++index) {
    choices.push_back({QStringLiteral("周报技能%1").arg(index),
                       QStringLiteral("Writes and files report number %1").arg(index), {}, {QStringLiteral("puzzle"), 18}});
  }
  CatalogChoices view(QStringLiteral("技能"), [choices]() -> QCoro::Task<ComposerChoices> { co_return choices; }, {});
  view.show();
  testing::spinUntil([&] { return view.phase() == CatalogChoices::Phase::Loaded; });
  for (auto _ : bench) {
    bench.PauseTiming();
    view.searchField()->clear();
    settle();
    bench.ResumeTiming();
    typeQuery(bench, view.searchField(), &view);
  }
}
BENCHMARK(BM_SkillsSubmenuTyping)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return halvex::bench::runQtBenchmarks<QApplication>(argc, argv, registerInterfaceFont);
}
