// The scheduled-task page drawn against the scripted service: the narrow layout below 620 px, the
// card actions on every card of a compact page and under the pointer otherwise, the empty texts.

#include <gtest/gtest.h>

#include <QLabel>
#include <QToolButton>

#include "app/core/api/api_client.h"
#include "app/features/schedules/scheduled_tasks_page.h"
#include "tests/service/test_service.h"
#include "tests/support/coro_test.h"
#include "tests/support/service_fixture.h"
#include "tests/support/signed_in_api.h"

namespace halvex::testing {
namespace {

// Weekly on weekday 3 at 09:00 shows "周三 09:00". With next_at null, every card's countdown reads
// "已暂停", enabled or not.
Json task(const std::string& id, bool enabled) {
  return Json{{"id", id},
              {"spec", {{"title", "任务 " + id}, {"prompt", "内容"}, {"repeat", "weekly"}, {"weekday", 3}, {"time", "09:00"}}},
              {"enabled", enabled},
              {"next_at", nullptr},
              {"conversation_id", "conv-" + id}};
}

class ScheduledTasksPageTest : public ScriptedServiceTest {
 protected:
  void SetUp() override { signInApi(service, api); }

  // Waits for the first load, then spins another 30 ms so the page can lay out the loaded cards
  // before checks run.
  std::unique_ptr<ScheduledTasksPage> page(int width) {
    auto made = std::make_unique<ScheduledTasksPage>(api, ScheduledTasksPageLinks{});
    made->resize(width, 700);
    made->show();
    spinUntil([&] { return made->state().isLoaded(); });
    spinUntil([] { return false; }, std::chrono::milliseconds(30));
    return made;
  }

  // isVisibleTo checks the actions against the card itself, whether or not the card is on screen.
  static bool actionsShown(QWidget* card) {
    QWidget* actions = card->findChild<QWidget*>(QStringLiteral("cardActions"));
    return actions && actions->isVisibleTo(card);
  }
};

// At 600 the page is narrow with actions on every card. At 650 it is wide but still compact. At
// 700 the actions stay hidden, since no pointer hovers a card here.
TEST_F(ScheduledTasksPageTest, LayoutFollowsTheWidth_ActionsOnEveryCardWhenCompact) {
  service.playScheduledTasks(Json::array({task("t1", true), task("t2", false)}));
  const struct {
    int width;
    bool narrow;
    bool actionsEverywhere;
  } cases[] = {{600, true, true}, {650, false, true}, {700, false, false}};
  for (const auto& c : cases) {
    auto shown = page(c.width);
    EXPECT_EQ(shown->isNarrow(), c.narrow) << c.width;
    ASSERT_EQ(shown->cards().size(), 2u) << c.width;
    for (QWidget* card : shown->cards()) EXPECT_EQ(actionsShown(card), c.actionsEverywhere) << c.width;
    // The back button belongs to the narrow layout only.
    bool backShown = false;
    for (auto* button : shown->findChildren<QToolButton*>()) {
      if (button->toolTip() == QStringLiteral("返回") && button->isVisibleTo(shown.get())) backShown = true;
    }
    EXPECT_EQ(backShown, c.narrow) << c.width;
    const QLabel* schedule = shown->cards().front()->findChild<QLabel*>(QStringLiteral("scheduleText"));
    EXPECT_EQ(schedule->text(), QStringLiteral("周三 09:00"));
    const QLabel* countdown = shown->cards().back()->findChild<QLabel*>(QStringLiteral("countdownText"));
    EXPECT_EQ(countdown->text(), QStringLiteral("已暂停"));
  }
}

// The only task is enabled, so the paused filter shows nothing. The empty text must say no task
// matches, not that no tasks exist.
TEST_F(ScheduledTasksPageTest, EmptyTextsSayWhetherTasksExist) {
  service.playScheduledTasks(Json::array({task("t1", true)}));
  auto shown = page(800);
  shown->state().statusFilter = QStringLiteral("已暂停");
  // notifyChanged makes the page redraw after the filter is set directly; the 30 ms spin lets it
  // finish.
  shown->state().notifyChanged();
  spinUntil([] { return false; }, std::chrono::milliseconds(30));
  QStringList texts;
  for (auto* label : shown->findChildren<QLabel*>(QStringLiteral("emptyText"))) texts.append(label->text());
  EXPECT_TRUE(texts.contains(QStringLiteral("暂无符合条件的任务"))) << texts.join(QLatin1Char(',')).toStdString();
}

}  // namespace
}  // namespace halvex::testing
