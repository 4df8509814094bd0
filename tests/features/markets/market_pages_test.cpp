// The market's views on the offscreen platform: the column counts, the installed-skills page's
// batch changes and the skill detail dialog's controls as its install state moves.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "app/core/widgets/compact_switch.h"
#include "app/features/markets/installed_skills_page.h"
#include "app/features/markets/skill_detail_dialog.h"
#include "app/features/markets/skill_marketplace_page.h"
#include "tests/support/coro_test.h"

#include <qcoro/qcorotimer.h>

namespace halvex {
namespace {

using testing::runTask;
using testing::spinUntil;

// A free, executable Windows skill named after its id; extra members override these defaults
// before MarketplaceSkill::fromJson reads the entry.
MarketplaceSkill skill(const char* id, Json extra = Json::object()) {
  Json entry{{"id", id}, {"name", std::string("技能") + id}, {"category", "办公"}, {"description", "描述"},
             {"instructions", "步骤"}, {"version", "1.0"}, {"platforms", Json::array({"windows"})},
             {"feeMode", "free"}, {"fee", 0}, {"executable", true}};
  for (auto& [key, value] : extra.items()) entry[key] = value;
  return MarketplaceSkill::fromJson(entry);
}

TEST(SkillMarketplacePage, ColumnsFollowTheWidthBetweenTwoAndFive) {
  // Below 820 gives 2 columns, 820 gives 3, 1086 gives 4, and 1352 or wider gives 5; 819 and 1085
  // check the edges.
  const std::vector<std::pair<int, int>> cases{{620, 2}, {819, 2}, {820, 3}, {1085, 3}, {1086, 4}, {1352, 5}, {4000, 5}};
  for (const auto& [width, columns] : cases) EXPECT_EQ(SkillMarketplacePage::columnsFor(width), columns) << width;
}

class InstalledPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    page = std::make_unique<InstalledSkillsPage>();
    // a starts enabled while b and c are disabled, so enabling all three only needs to change b
    // and c.
    inputs.entries = {skill("a"), skill("b"), skill("c")};
    inputs.installed = {{QStringLiteral("a"), SkillInstallState::Enabled},
                        {QStringLiteral("b"), SkillInstallState::Disabled},
                        {QStringLiteral("c"), SkillInstallState::Disabled}};
    inputs.columns = 2;
    // Records each id, optionally waits 50 ms on a single-shot timer to stay in flight, and
    // reports failure only for c.
    inputs.change = [this](MarketplaceSkill entry, SkillInstallState) -> QCoro::Task<bool> {
      calls.push_back(entry.id);
      if (pause) {
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(50);
        co_await timer;
      }
      co_return entry.id != QLatin1String("c");
    };
    page->setInputs(inputs);
    // Batch mode is on before every test, so the selection calls work from the start.
    page->toggleBatchMode();
  }

  template <typename Widget>
  Widget* named(const QString& name, const QString& text = {}) const {
    for (Widget* widget : page->findChildren<Widget*>(name)) {
      if (!widget->isHidden() && (text.isEmpty() || widget->property("text").toString() == text)) return widget;
    }
    return nullptr;
  }

  std::unique_ptr<InstalledSkillsPage> page;
  InstalledSkillsPage::Inputs inputs;
  std::vector<QString> calls;
  bool pause = false;
};

TEST_F(InstalledPageTest, ABatchChangesOnlyWhatDiffersAndKeepsFailuresSelected) {
  page->pressSelectAll();
  EXPECT_EQ(page->selection().size(), 3u);
  // Calls the change callback once for each entry whose state differs from Enabled.
  runTask(page->applyTo(page->selectedEntries(), SkillInstallState::Enabled));
  EXPECT_EQ(calls, (std::vector<QString>{"b", "c"}));
  // The already enabled skill stays selected, the failed one too; the changed one leaves.
  EXPECT_EQ(page->selection(), (QSet<QString>{QStringLiteral("a"), QStringLiteral("c")}));
  EXPECT_TRUE(page->busy().isEmpty());
  EXPECT_TRUE(page->isBatchMode());
}

TEST_F(InstalledPageTest, ASearchThatHidesEverythingKeepsTheHiddenSelectionActionable) {
  page->select(QStringLiteral("b"));
  // The space-padded query matches nothing, hiding b while it stays selected.
  page->setQuery(QStringLiteral("  无此技能 "));
  // Flushes deferred deletions so widgets replaced for the new query are gone before named
  // searches the children.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  auto* empty = named<QLabel>(QStringLiteral("marketEmpty"));
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->text(), QStringLiteral("没有找到相关技能"));
  auto* selectAll = named<QAbstractButton>(QStringLiteral("installedSelectAll"));
  ASSERT_NE(selectAll, nullptr);
  // Select-all is disabled with nothing visible to select, while the enable action below stays
  // enabled for the hidden selection.
  EXPECT_FALSE(selectAll->isEnabled());
  auto* enable = named<QAbstractButton>(QStringLiteral("installedBatchAction"), QStringLiteral("启用"));
  ASSERT_NE(enable, nullptr);
  EXPECT_TRUE(enable->isEnabled());
}

TEST_F(InstalledPageTest, ClosingThePageStopsTheBatchAfterTheChangeInProgress) {
  // Each change now waits 50 ms, so the batch is still on its first skill when the page is
  // destroyed.
  pause = true;
  page->pressSelectAll();
  bool done = false;
  // The coroutine holds the raw page pointer and sets done once applyTo returns, even after the
  // page is gone.
  [](InstalledSkillsPage* page, bool& done) -> QCoro::Task<> {
    co_await page->applyTo(page->selectedEntries(), SkillInstallState::Absent);
    done = true;
  }(page.get(), done);
  EXPECT_FALSE(page->busy().isEmpty());
  // Destroying the page during a's change stops the batch: done still becomes true, and b and c
  // are never asked.
  page.reset();
  ASSERT_TRUE(spinUntil([&] { return done; }));
  EXPECT_EQ(calls, (std::vector<QString>{"a"}));
}

struct DetailProbe {
  SkillDetailDialog& dialog;
  // Looks widgets up by object name; a name not present gives a null pointer.
  QPushButton* button(const char* name) const { return dialog.findChild<QPushButton*>(QString::fromLatin1(name)); }
  CompactSwitch* toggle() const { return dialog.findChild<CompactSwitch*>(QStringLiteral("skillDetailSwitch")); }
  QStringList texts() const {
    QStringList all;
    for (QLabel* label : dialog.findChildren<QLabel*>()) all.push_back(label->text());
    return all;
  }
};

TEST(SkillDetailDialog, InstallingTurnsTheButtonIntoTheSwitchAndOffersTheTry) {
  std::vector<SkillInstallState> asked;
  // Records each state asked for and always accepts.
  SkillDetailDialog dialog(skill("a"), SkillInstallState::Absent, [&](SkillInstallState state) -> QCoro::Task<bool> {
    asked.push_back(state);
    co_return true;
  });
  DetailProbe probe{dialog};
  EXPECT_FALSE(probe.button("skillInstallButton")->isHidden());
  EXPECT_TRUE(probe.toggle()->isHidden());
  EXPECT_TRUE(probe.button("skillTryButton")->isHidden());
  // Without usage and download counts only the version and the category are figures.
  EXPECT_FALSE(probe.texts().contains(QStringLiteral("使用量")));
  EXPECT_FALSE(probe.texts().contains(QStringLiteral("下载量")));
  EXPECT_TRUE(probe.texts().contains(QStringLiteral("v1.0")));

  // Enabling replaces the install button with the switch, turned on, and shows an enabled try
  // button.
  runTask(dialog.change(SkillInstallState::Enabled));
  EXPECT_TRUE(probe.button("skillInstallButton")->isHidden());
  EXPECT_FALSE(probe.toggle()->isHidden());
  EXPECT_TRUE(probe.toggle()->value());
  EXPECT_FALSE(probe.button("skillTryButton")->isHidden());
  EXPECT_TRUE(probe.button("skillTryButton")->isEnabled());

  // Disabling keeps the try button but disables it.
  runTask(dialog.change(SkillInstallState::Disabled));
  EXPECT_FALSE(probe.button("skillTryButton")->isEnabled());
  EXPECT_EQ(asked, (std::vector<SkillInstallState>{SkillInstallState::Enabled, SkillInstallState::Disabled}));
}

TEST(SkillDetailDialog, ARefusedChangeLeavesItsStateAndOneChangeRunsAtATime) {
  int calls = 0;
  // Counts are given here, so both figure labels appear; the callback waits 30 ms and then
  // refuses.
  SkillDetailDialog dialog(skill("a", {{"usageCount", 7}, {"downloadCount", 2}}), SkillInstallState::Disabled,
                           [&](SkillInstallState) -> QCoro::Task<bool> {
                             ++calls;
                             QTimer timer;
                             timer.setSingleShot(true);
                             timer.start(30);
                             co_await timer;
                             co_return false;
                           });
  DetailProbe probe{dialog};
  EXPECT_TRUE(probe.texts().contains(QStringLiteral("使用量")));
  EXPECT_TRUE(probe.texts().contains(QStringLiteral("下载量")));
  // The first change is held unawaited, so the dialog is busy and the switch disabled while the
  // change waits.
  auto first = dialog.change(SkillInstallState::Enabled);
  EXPECT_TRUE(dialog.isBusy());
  EXPECT_FALSE(probe.toggle()->isEnabled());
  // A second change while busy returns without calling the callback, so calls stays at 1.
  runTask(dialog.change(SkillInstallState::Enabled));  // ignored while busy
  runTask(std::move(first));
  EXPECT_EQ(calls, 1);
  // The refused change leaves the installation Disabled and the switch off.
  EXPECT_EQ(dialog.installation(), SkillInstallState::Disabled);
  EXPECT_FALSE(probe.toggle()->value());
}

}  // namespace
}  // namespace halvex
