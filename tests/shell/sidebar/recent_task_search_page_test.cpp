// The recent-task search page of the sidebar's drawer form: which tasks a query shows, and the
// page's answer (the tapped task, or none when the user goes back or the window goes away).

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QTest>

#include "app/core/widgets/styled_button.h"
#include "app/shell/sidebar/recent_task_search_page.h"
#include "tests/support/coro_test.h"

namespace halvex::testing {
namespace {

Json task(const char* id, const char* title) { return Json{{"id", id}, {"title", title}}; }

std::vector<std::string> idsOf(const std::vector<Json>& tasks) {
  std::vector<std::string> ids;
  for (const Json& entry : tasks) ids.push_back(entry.value("id", std::string()));
  return ids;
}

TEST(RecentTaskSearchPageTest, TitlesContainingTheTrimmedQuery_IgnoringCase_InListOrder) {
  const std::vector<Json> tasks{task("1", "Weekly 周报"), task("2", "整理周报模板"), task("3", "旅行计划"),
                                Json{{"id", "4"}}, Json{{"id", "5"}, {"title", 7}}};
  struct Case {
    const char* query;
    std::vector<std::string> ids;
  };
  const std::vector<Case> cases{
      {"", {"1", "2", "3", "4", "5"}},   // nothing typed: every task
      {"  周报 ", {"1", "2"}},           // blanks around the query do not count
      {"WEEKLY", {"1"}},                 // case does not matter
      {"计划", {"3"}},
      {"没有", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(idsOf(tasksMatching(tasks, QString::fromUtf8(c.query))), c.ids) << c.query;
}

TEST(RecentTaskSearchPageTest, ATappedRowIsTheAnswer_BackAndAClosedWindowAnswerNone) {
  QWidget window;
  window.resize(420, 700);
  window.show();
  const std::vector<Json> tasks{task("a", "周报"), task("b", "月报"), task("c", "旅行")};
  // The page that is open now (a closed one may wait for its deletion).
  const auto page = [&]() -> RecentTaskSearchPage* {
    for (auto* open : window.findChildren<RecentTaskSearchPage*>()) {
      if (open->isVisible()) return open;
    }
    return nullptr;
  };

  {
    auto choosing = RecentTaskSearchPage::choose(&window, tasks);
    ASSERT_TRUE(spinUntil([&] { return page() != nullptr; }));
    auto* field = page()->findChild<QLineEdit*>(QStringLiteral("recentTaskSearchField"));
    EXPECT_EQ(field->placeholderText(), QStringLiteral("搜索任务标题"));
    field->setText(QStringLiteral("报"));
    auto* list = page()->findChild<QListWidget*>(QStringLiteral("recentTaskSearchList"));
    ASSERT_EQ(list->count(), 2);
    emit list->itemClicked(list->item(1));
    const std::optional<Json> chosen = runTask(std::move(choosing));
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(chosen->value("id", std::string()), "b");
  }
  {
    auto choosing = RecentTaskSearchPage::choose(&window, tasks);
    ASSERT_TRUE(spinUntil([&] { return page() != nullptr; }));
    page()->findChild<QLineEdit*>(QStringLiteral("recentTaskSearchField"))->setText(QStringLiteral("没有"));
    auto* empty = page()->findChild<QLabel*>(QStringLiteral("recentTaskSearchEmpty"));
    EXPECT_EQ(empty->text(), QStringLiteral("没有匹配的任务"));
    page()->findChild<StyledButton*>(QStringLiteral("recentTaskSearchBack"))->click();
    EXPECT_FALSE(runTask(std::move(choosing)).has_value());
  }
  {
    auto* over = new QWidget(&window);
    auto choosing = RecentTaskSearchPage::choose(over, {});
    ASSERT_TRUE(spinUntil([&] { return over->findChild<RecentTaskSearchPage*>() != nullptr; }));
    EXPECT_EQ(over->findChild<QLabel*>(QStringLiteral("recentTaskSearchEmpty"))->text(), QStringLiteral("暂无最近任务"));
    delete over;
    EXPECT_FALSE(runTask(std::move(choosing)).has_value());
  }
}

}  // namespace
}  // namespace halvex::testing
