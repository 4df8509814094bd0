// The message centre against the test service's announcements: paging, day headings, reading
// (the unread mark, the preview, the badge refresh), the failures it shows and the answers it
// drops after a change of sign-in.

#include <QPushButton>
#include <QToolButton>
#include <gtest/gtest.h>
#include <time.h>

#include "app/core/api/api_client.h"
#include "app/features/announcements/announcement_dialog.h"
#include "app/features/announcements/announcement_feed.h"
#include "tests/service/test_service.h"
#include "tests/support/coro_test.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/service_fixture.h"

namespace halvex::testing {
namespace {

using namespace std::chrono_literals;

// Builds one feed item whose body is its title plus a fixed suffix. "preview" is set only when
// given, so tests can tell a row's own preview apart from one taken from its body after reading.
Json announcement(int id, const std::string& title, const std::string& publishedAt, bool unread,
                  std::optional<std::string> preview = std::nullopt) {
  Json item{{"id", id}, {"title", title}, {"published_at", publishedAt}, {"body", title + "的正文"}, {"unread", unread}};
  if (preview) item["preview"] = *preview;
  return item;
}

// Sets token "tok-1" on the fixture's client before any dialog is opened.
class AnnouncementTest : public ScriptedServiceTest {
 protected:
  AnnouncementTest() { api.setToken(QStringLiteral("tok-1")); }

  // Opens the centre and waits for its first page.
  void open() {
    // Assigning a new dialog destroys the previous one, so a test can open twice and see a fresh
    // first load. The badge callback is a coroutine that only counts its calls; the close callback
    // counts closes.
    page = std::make_unique<AnnouncementDialog>(
        &api,
        [this]() -> QCoro::Task<> {
          ++badgeRefreshes;
          co_return;
        },
        [this] { ++closes; });
    page->resize(900, 700);
    page->show();
    settle();
  }
  // ASSERT inside a void helper only returns from the helper. The calling test keeps running after
  // a timeout, though the failure is still recorded.
  void settle() { ASSERT_TRUE(spinUntil([&] { return !page->feed().loading(); })); }

  std::unique_ptr<AnnouncementDialog> page;
  int badgeRefreshes = 0;
  int closes = 0;
};

// Seven items at three per page give pages of 3, 3 and 1. After two presses of next, page 3 holds
// one item and next is disabled. Previous then reloads page 2 with "page=2" in the target.
TEST_F(AnnouncementTest, PagesFollowTheServicesMore) {
  Json items = Json::array();
  // Ids run from 7 down to 1 with dates from the 7th down to the 1st, newest first.
  for (int id = 7; id >= 1; --id) items.push_back(announcement(id, "公告" + std::to_string(id), "2025-03-0" + std::to_string(id) + "T04:00:00Z", false));
  service.playAnnouncements(items, 3);
  open();
  EXPECT_FALSE(page->pagingLine()->isHidden());
  EXPECT_FALSE(page->previousButton()->isEnabled());
  EXPECT_TRUE(page->nextButton()->isEnabled());
  page->nextButton()->click();
  settle();
  page->nextButton()->click();
  settle();
  EXPECT_EQ(page->feed().page(), 3);
  EXPECT_EQ(page->feed().items().size(), 1u);
  EXPECT_FALSE(page->nextButton()->isEnabled()) << "the last page has no further one";
  page->previousButton()->click();
  settle();
  EXPECT_EQ(page->feed().page(), 2);
  EXPECT_EQ(service.requests("GET", "/api/v1/announcements").back().target, "/api/v1/announcements?page=2");
}

// An empty feed shows only the no-announcements line. One item also fits a single page, and both
// hide the paging line.
TEST_F(AnnouncementTest, EmptyOrSinglePage_ShowsNoPagingLine) {
  service.playAnnouncements(Json::array(), 3);
  open();
  EXPECT_EQ(page->shownLines(), QStringList{QStringLiteral("暂无公告")});
  EXPECT_TRUE(page->pagingLine()->isHidden());

  // open() again replaces the dialog, so this second check runs on a fresh load.
  service.playAnnouncements(Json::array({announcement(1, "唯一", "2025-03-01T04:00:00Z", false)}), 3);
  open();
  EXPECT_TRUE(page->pagingLine()->isHidden());
}

// With TZ set to Asia/Shanghai (UTC+8) and applied by tzset, 23:30Z on the 6th becomes 07:30 on
// the 7th. It shares the 2025/03/07 heading with 02:00Z on the 7th (10:00 local), while 08:00Z on
// the 6th stays on the 6th.
TEST_F(AnnouncementTest, RowsOfOneLocalDayShareTheirHeading) {
  ScopedEnvironment zone("TZ", "Asia/Shanghai");
  tzset();
  service.playAnnouncements(Json::array({announcement(3, "晚间", "2025-03-06T23:30:00Z", false),
                                         announcement(2, "同一天", "2025-03-07T02:00:00Z", true),
                                         announcement(1, "前一天", "2025-03-06T08:00:00Z", false)}),
                            10);
  open();
  EXPECT_EQ(page->shownLines(), (QStringList{"# 2025/03/07", "晚间", "同一天 [未读]", "# 2025/03/06", "前一天"}));
  // A published_at that does not parse yields an empty date.
  EXPECT_EQ(AnnouncementFeed::dateOf(Json{{"published_at", "not a time"}}), QString());
}

// The read answer is delayed 200 ms and carries a new title and body. While it runs, row 0 keeps
// its unread mark and the other row's toggle is disabled.
TEST_F(AnnouncementTest, ReadingMarksTheRowRead_RefreshesTheBadgeOnce_AndKeepsTheBodyAsItsPreview) {
  service.playAnnouncements(Json::array({announcement(2, "维护通知", "2025-03-07T02:00:00Z", true),
                                         announcement(1, "欢迎", "2025-03-06T02:00:00Z", true, "欢迎使用")}),
                            10);
  service.on("POST", "/api/v1/announcements/2/read").delay(200ms).data(
      {{"id", 2}, {"title", "维护通知（更新）"}, {"body", "周六凌晨维护两小时"}, {"published_at", "2025-03-07T02:00:00Z"}});
  open();
  page->toggleButton(0)->click();
  ASSERT_TRUE(service.waitForRequest("/api/v1/announcements/2/read"));
  EXPECT_TRUE(AnnouncementFeed::isUnread(page->feed().items()[0])) << "read only once the service answered";
  EXPECT_FALSE(page->toggleButton(1)->isEnabled()) << "no other row while the read runs";
  settle();
  // After the read, the badge refresh runs once and the body appears as a "> " line under the
  // updated title.
  EXPECT_EQ(badgeRefreshes, 1);
  EXPECT_TRUE(page->shownLines().contains(QStringLiteral("> 周六凌晨维护两小时")));
  EXPECT_TRUE(page->shownLines().contains(QStringLiteral("维护通知（更新）")));

  // Expanding another row collapses the first and reads the second.
  page->titleButton(1)->click();
  settle();
  EXPECT_EQ(page->feed().selected(), std::optional<int>(1));
  EXPECT_EQ(page->feed().items()[0].value("preview", std::string()), "周六凌晨维护两小时");
  EXPECT_EQ(page->feed().items()[1].value("preview", std::string()), "欢迎使用") << "a row's own preview stays";
  EXPECT_EQ(badgeRefreshes, 2);
  EXPECT_FALSE(AnnouncementFeed::isUnread(page->feed().items()[1]));
  EXPECT_FALSE(AnnouncementFeed::isUnread(service.announcements()[1])) << "the service marked it read";
  // Toggling the open row again collapses it, leaving nothing selected.
  page->toggleButton(1)->click();
  EXPECT_EQ(page->feed().selected(), std::nullopt);
}

// Each case scripts exactly one failing page load (times(1)), so the retry falls through to the
// played announcements. An empty text skips the exact-text check and asserts only that some error
// is set.
TEST_F(AnnouncementTest, Failures_ShowTheirTextWithRetry) {
  struct Case {
    const char* what;
    std::function<void()> script;
    QString text;
  } cases[] = {
      {"a page of the wrong shape", [&] { service.on("GET", "/api/v1/announcements").times(1).data(Json{{"items", "none"}}); },
       QStringLiteral("公告加载失败，请重试")},
      {"a service failure", [&] { service.on("GET", "/api/v1/announcements").times(1).error(500, "INTERNAL_ERROR"); },
       QString()},
  };
  service.playAnnouncements(Json::array({announcement(1, "欢迎", "2025-03-06T02:00:00Z", true)}), 10);
  // Each case opens a fresh dialog, so one case's state does not carry into the next.
  for (const Case& c : cases) {
    c.script();
    open();
    ASSERT_NE(page->retryButton(), nullptr) << c.what;
    EXPECT_FALSE(page->feed().error().isEmpty()) << c.what;
    if (!c.text.isEmpty()) {
      EXPECT_EQ(page->feed().error(), c.text) << c.what;
    }
    page->retryButton()->click();
    settle();
    EXPECT_EQ(page->shownLines(), (QStringList{"# 2025/03/06", "欢迎 [未读]"})) << c.what;
  }

  // A failed read stands under its row, keeps the mark, and collapsing reloads the page.
  service.on("POST", "/api/v1/announcements/1/read").times(1).error(500, "INTERNAL_ERROR");
  page->toggleButton(0)->click();
  settle();
  ASSERT_NE(page->retryButton(), nullptr);
  EXPECT_TRUE(page->shownLines().contains(QStringLiteral("欢迎 [未读]")));
  EXPECT_EQ(badgeRefreshes, 0);
  // Counting loads before the collapse isolates the single reload it causes.
  const size_t loads = service.requests("GET", "/api/v1/announcements").size();
  page->toggleButton(0)->click();
  settle();
  EXPECT_EQ(service.requests("GET", "/api/v1/announcements").size(), loads + 1);
}

// Four items at two per page. The next-page answer is delayed 300 ms while the token is cleared,
// and that answer is dropped. The next load fails with the sign-in-changed text, and close fires
// the callback once.
TEST_F(AnnouncementTest, AnotherSignIn_DropsTheAnswerInFlight_AndTurnsTheNextLoadIntoItsText) {
  Json items = Json::array();
  for (int id = 4; id >= 1; --id) items.push_back(announcement(id, "公告" + std::to_string(id), "2025-03-06T02:00:00Z", false));
  service.playAnnouncements(items, 2);
  open();
  service.on("GET", "/api/v1/announcements").times(1).delay(300ms).data({{"items", Json::array()}, {"more", false}});
  // Clearing the log lets waitForRequest match only the next-page request.
  service.clearRequests();
  page->nextButton()->click();
  ASSERT_TRUE(service.waitForRequest("/api/v1/announcements"));
  api.setToken(QString());
  settle();
  EXPECT_EQ(page->feed().page(), 1) << "the signed-out answer is not shown";
  EXPECT_TRUE(page->feed().error().isEmpty());

  page->nextButton()->click();
  settle();
  EXPECT_EQ(page->feed().error(), QStringLiteral("登录已变更，请重新打开公告"));
  page->closeButton()->click();
  EXPECT_EQ(closes, 1);
}


// A string id containing path characters must stay one path segment. "/" becomes %2F, "?" %3F and
// "=" %3D. The wildcard rule answers whatever id arrives.
TEST_F(AnnouncementTest, AnIdStaysOnePartOfTheReadPath) {
  Json odd = announcement(0, "路径", "2025-03-06T02:00:00Z", true);
  odd["id"] = "../me?x=1";
  service.playAnnouncements(Json::array({odd}), 10);
  service.on("POST", "/api/v1/announcements/*/read").data({{"title", "路径"}, {"body", "正文"}, {"published_at", "2025-03-06T02:00:00Z"}});
  open();
  page->toggleButton(0)->click();
  settle();
  const auto reads = service.requests();
  ASSERT_FALSE(reads.empty());
  EXPECT_EQ(reads.back().target, "/api/v1/announcements/..%2Fme%3Fx%3D1/read");
}

}  // namespace
}  // namespace halvex::testing
