// The feedback form and its history against the scripted service.

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include "app/core/api/api_client.h"
#include "app/features/account/feedback_dialog.h"
#include "tests/service/test_service.h"
#include "tests/support/coro_test.h"
#include "tests/support/memory_secure_store.h"
#include "tests/support/scoped_environment.h"

namespace halvex::testing {
namespace {

using namespace std::chrono_literals;

// Each test gets a fresh scripted service, a client on its base URL and an in-memory secure store;
// service must stay declared above api, whose initializer reads service.baseUrl().
class FeedbackTest : public ::testing::Test {
 protected:
  FeedbackTest() { api.setSecureStore(store); }
  // The predicate never holds, so this waits the full 100 ms, letting replies in flight and
  // deferred deletions run before teardown.
  void TearDown() override { spinUntil([] { return false; }, 100ms); }

  TestService service;
  ApiClient api{QUrl(QString::fromStdString(service.baseUrl()))};
  std::shared_ptr<MemorySecureStore> store = std::make_shared<MemorySecureStore>();
};

TEST_F(FeedbackTest, Form_SendsTheTrimmedText_KeepsItOnAFailure_RefusesBlankAndOverlong) {
  FeedbackDialog dialog(&api);
  dialog.show();
  // Blank text cannot be sent.
  dialog.input()->setPlainText(QStringLiteral("  \n\t\n "));
  EXPECT_FALSE(dialog.submitButton()->isEnabled());

  // A refused report: the service's sentence under the input, the text kept, the form open.
  service.on("POST", "/api/v1/me/feedback").error(500, "INTERNAL").times(1);
  dialog.input()->setPlainText(QStringLiteral("\n  保存按钮没有反应  \n"));
  ASSERT_TRUE(dialog.submitButton()->isEnabled());
  // click() only starts the send, so the next checks see the form mid-request.
  dialog.submitButton()->click();
  EXPECT_EQ(dialog.submitButton()->text(), QStringLiteral("提交中…"));
  EXPECT_FALSE(dialog.cancelButton()->isEnabled());
  EXPECT_FALSE(dialog.historyButton()->isEnabled());
  dialog.reject();  // Escape while it is on its way changes nothing
  EXPECT_TRUE(dialog.isVisible());
  ASSERT_TRUE(spinUntil([&] { return !dialog.submitting(); }, 10s));
  EXPECT_EQ(dialog.errorLabel()->text(), QStringLiteral("请求失败，请稍后重试"));
  // The text stays untrimmed, exactly as typed, ready for a second click.
  EXPECT_EQ(dialog.input()->toPlainText(), QStringLiteral("\n  保存按钮没有反应  \n"));
  EXPECT_TRUE(dialog.isVisible());

  // A success with a null payload is enough to close the form as accepted.
  service.on("POST", "/api/v1/me/feedback").data(nullptr);
  dialog.submitButton()->click();
  ASSERT_TRUE(spinUntil([&] { return !dialog.isVisible(); }, 10s));
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  const auto sent = service.requests("POST", "/api/v1/me/feedback");
  ASSERT_EQ(sent.size(), 2u);
  // The sent content is trimmed: the outer newlines and spaces are gone.
  EXPECT_EQ(sent.back().json(), (Json{{"content", "保存按钮没有反应"}}));
}

TEST_F(FeedbackTest, Form_CountsUserPerceivedCharacters_Takes2000_RefusesThe2001st) {
  FeedbackDialog dialog(&api);
  // A thumb with its skin tone: two code points, four UTF-16 units, one character to the user.
  const QString thumb = QStringLiteral("👍🏽");
  QString full;
  // 2000 of these emoji make 8000 UTF-16 units, yet the limit counts them as 2000.
  for (int index = 0; index < FeedbackDialog::kMaxCharacters; ++index) full += thumb;
  dialog.input()->setPlainText(full);
  EXPECT_EQ(dialog.input()->toPlainText(), full);
  EXPECT_EQ(dialog.counter()->text(), QStringLiteral("2000/2000"));
  dialog.input()->moveCursor(QTextCursor::End);
  dialog.input()->insertPlainText(QStringLiteral("a"));
  EXPECT_EQ(dialog.input()->toPlainText(), full);
  EXPECT_EQ(dialog.counter()->text(), QStringLiteral("2000/2000"));

  // A paste past the limit into a shorter text keeps what fits.
  FeedbackDialog pasted(&api);
  // A single insert of 2003 characters keeps the first 2000.
  pasted.input()->setPlainText(full + QStringLiteral("abc"));
  EXPECT_EQ(pasted.input()->toPlainText(), full);
}

TEST_F(FeedbackTest, OpenAnswersTrueOnlyAfterASentReport) {
  service.on("POST", "/api/v1/me/feedback").data(nullptr);
  // The zero-delay timer fires only once runTask spins the loop, after open() has shown its form;
  // with a null parent the form is top-level, and hidden forms left by earlier calls are skipped.
  const auto answer = [&](bool send) {
    QTimer::singleShot(0, [send] {
      for (QWidget* top : QApplication::topLevelWidgets()) {
        auto* form = qobject_cast<FeedbackDialog*>(top);
        if (!form || !form->isVisible()) continue;
        if (!send) {
          form->cancelButton()->click();
          continue;
        }
        form->input()->setPlainText(QStringLiteral("建议"));
        form->submitButton()->click();
      }
    });
    return runTask(FeedbackDialog::open(nullptr, &api));
  };
  EXPECT_FALSE(answer(false));
  EXPECT_TRUE(answer(true));
}

TEST_F(FeedbackTest, History_PagesOnWithMore_RetriesTheSamePage_ShowsStatesRepliesAndLocalTimes) {
  // At UTC+8, 16:05:09Z shows as 00:05:09 of the next day and 01:02:03.456Z as 09:02:03, without
  // milliseconds.
  ScopedEnvironment zone("TZ", QStringLiteral("Asia/Shanghai"));
  // The unknown status "someday" gives an empty state label, the null reply adds no row, and more
  // being true adds a load-more row.
  service.on("GET", "/api/v1/me/feedback")
      .data(Json{{"items",
                  Json::array({Json{{"content", "无法上传"}, {"status", "resolved"}, {"created_at", "2026-03-01T16:05:09Z"},
                                    {"admin_reply", "已修复"}},
                               Json{{"content", "新想法"}, {"status", "someday"}, {"created_at", "2026-03-02T01:02:03.456Z"},
                                    {"admin_reply", nullptr}}})},
                 {"more", true}})
      .times(1);
  service.on("GET", "/api/v1/me/feedback").error(503, "UNAVAILABLE").times(1);
  service.on("GET", "/api/v1/me/feedback")
      .data(Json{{"items", Json::array({Json{{"content", "第三条"}, {"status", "open"}, {"created_at", "2026-03-03T00:00:00Z"}}})},
                 {"more", "yes"}});
  FeedbackHistory history(&api);
  history.show();
  // Each check waits for the new rows to show, one event after they were added.
  const auto shows = [&](const QStringList& texts, qsizetype from = 0) {
    spinUntil([&] { return !history.loading() && history.shownTexts().mid(from) == texts; }, 10s);
    return history.shownTexts().mid(from);
  };
  EXPECT_EQ(shows({"无法上传", "已解决 · 2026-03-02 00:05:09", "管理员回复：已修复", "新想法", " · 2026-03-02 09:02:03", "加载更多"}),
            (QStringList{"无法上传", "已解决 · 2026-03-02 00:05:09", "管理员回复：已修复", "新想法",
                         " · 2026-03-02 09:02:03", "加载更多"}));

  history.moreButton()->click();
  // The five item rows stay; the load-more row at index 5 gives way to the error sentence and a
  // retry row.
  EXPECT_EQ(shows({"请求失败，请稍后重试", "重试"}, 5), (QStringList{"请求失败，请稍后重试", "重试"}));
  // The failed page is not counted, so the retry asks for page 2 again.
  EXPECT_EQ(history.nextPage(), 2);

  history.retryButton()->click();
  // "more" that is not exactly true ends the pages.
  EXPECT_EQ(shows({"第三条", "待处理 · 2026-03-03 08:00:00"}, 5), (QStringList{"第三条", "待处理 · 2026-03-03 08:00:00"}));
  QStringList pages;
  for (const auto& request : service.requests("GET", "/api/v1/me/feedback")) {
    pages << QString::fromStdString(request.query("page").value_or("-"));
  }
  // "-" would mark a request without a page query.
  EXPECT_EQ(pages, (QStringList{"1", "2", "2"}));
}

TEST_F(FeedbackTest, History_EmptyFirstPageSaysSo) {
  // No items and no more key: the list shows only its placeholder row.
  service.on("GET", "/api/v1/me/feedback").data(Json{{"items", Json::array()}});
  FeedbackHistory history(&api);
  history.show();
  EXPECT_TRUE(spinUntil([&] { return !history.loading() && history.shownTexts() == QStringList{"暂无反馈"}; }, 10s));
}

// A click outside the history closes it, over the form or over the window; one outside the form
// leaves the form, and what is typed in it, as it was.
TEST_F(FeedbackTest, AClickOutsideClosesTheHistoryButNotTheForm) {
  service.on("GET", "/api/v1/me/feedback").data(Json{{"items", Json::array()}});
  QWidget window;
  window.resize(900, 700);
  window.show();
  // The task is not awaited yet; the form is a child of window, so findChild reaches it.
  auto answer = FeedbackDialog::open(&window, &api);
  FeedbackDialog* form = window.findChild<FeedbackDialog*>();
  ASSERT_NE(form, nullptr);
  form->input()->setPlainText(QStringLiteral("留着"));
  const auto barrierOf = [](QWidget* below) {
    const auto barriers = below->findChildren<QWidget*>(QStringLiteral("dialogBarrier"), Qt::FindDirectChildrenOnly);
    return barriers.isEmpty() ? nullptr : barriers.last();
  };
  // Sends only a press at (5, 5), delivered synchronously.
  const auto click = [](QWidget* target) {
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), target->mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                      Qt::LeftButton, {});
    QApplication::sendEvent(target, &press);
  };

  ASSERT_NE(barrierOf(&window), nullptr);
  click(barrierOf(&window));
  QApplication::processEvents();
  EXPECT_TRUE(form->isVisible());

  // First the barrier the history laid over the form, then the window's barrier; each click must
  // delete the history.
  for (const bool overTheForm : {true, false}) {
    form->historyButton()->click();
    // QPointer turns null on destruction, so the wait checks deletion, not just hiding.
    QPointer<FeedbackHistory> history = form->findChild<FeedbackHistory*>();
    ASSERT_TRUE(history);
    EXPECT_TRUE(history->isVisible());
    QWidget* outside = barrierOf(overTheForm ? static_cast<QWidget*>(form) : &window);
    ASSERT_NE(outside, nullptr);
    click(outside);
    EXPECT_TRUE(spinUntil([&] { return history.isNull(); }, 2s)) << overTheForm;
    EXPECT_TRUE(form->isVisible());
  }
  EXPECT_EQ(form->input()->toPlainText(), QStringLiteral("留着"));
  form->cancelButton()->click();
  // Cancelling resolves the open() task to false.
  EXPECT_FALSE(runTask(std::move(answer)));
}

}  // namespace
}  // namespace halvex::testing
