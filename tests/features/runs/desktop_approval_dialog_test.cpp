// The approval of a task sent from another device, against the scripted service: the dialog
// follows the request's state, answers the user's decision, and closes itself when the service
// or the turn says the question is over.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

#include "app/core/api/api_client.h"
#include "app/features/runs/desktop_approval_dialog.h"
#include "tests/service/test_service.h"
#include "tests/support/coro_test.h"
#include "tests/support/memory_secure_store.h"

namespace halvex::runs {
namespace {

using namespace std::chrono_literals;
using testing::runTask;
using testing::spinUntil;

// The status poll interval handed to each dialog, kept short so the tests below see several polls
// within one spinUntil.
constexpr auto kPoll = 40ms;
const std::string kStatus = "/api/v1/devices/approvals/ap-1";

// Builds the approval the dialog is opened with; the id ap-1 matches kStatus, so the dialog's
// polls and decisions reach the routes the tests script. A screenshot member is added only when
// one is given.
Json record(std::optional<std::string> screenshot = std::nullopt) {
  Json approval{{"id", "ap-1"},          {"title", "允许操作记事本？"}, {"device_name", "办公室电脑"},
                {"conversation_title", "整理文件"}, {"detail", "点击 保存"},   {"accept_label", "允许"}};
  if (screenshot) approval["screenshot"] = *screenshot;
  return approval;
}

class DesktopApprovalTest : public ::testing::Test {
 protected:
  // Gives the client an in-memory secure store, so a token saved during a test stays in the test.
  DesktopApprovalTest() { api.setSecureStore(std::make_shared<testing::MemorySecureStore>()); }
  // Shows the dialog and keeps its answer once it gives one.
  void open(Json approval = record()) {
    // The lambda reads `current` at each call, so a test can flip it later to tell the open dialog
    // that the turn no longer waits.
    dialog = new DesktopApprovalDialog(api, std::move(approval), [this] { return current; }, nullptr, kPoll);
    // With delete-on-close, closing the dialog also deletes it, and the QPointer turns null; the
    // tests use that as the sign that it closed.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dialog.data(), &DesktopApprovalDialog::decided, [this](bool allowed) { answer = allowed; });
    dialog->open();
  }
  // Deletes a dialog a test left open; when the dialog already deleted itself the QPointer is
  // null, and deleting null does nothing.
  ~DesktopApprovalTest() override { delete dialog.data(); }

  testing::TestService service;
  ApiClient api{QUrl(QString::fromStdString(service.baseUrl()))};
  QPointer<DesktopApprovalDialog> dialog;
  std::optional<bool> answer;
  bool current = true;
};

TEST_F(DesktopApprovalTest, TheServiceDecidingElsewhereClosesItWithItsAnswer) {
  struct Case {
    const char* status;
    bool allowed;
  };
  // Each final status is served after two pending answers, so the answer must come from polling
  // and not from the first reply. Only allowed maps to true.
  for (const Case& test : {Case{"allowed", true}, Case{"expired", false}, Case{"denied", false}}) {
    SCOPED_TRACE(test.status);
    // Clears the previous case's routes, whose pending answers are already used up.
    service.clearRoutes();
    service.on("GET", kStatus).data(Json{{"status", "pending"}}).times(2);
    service.on("GET", kStatus).data(Json{{"status", test.status}});
    answer.reset();
    open();
    ASSERT_TRUE(spinUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, test.allowed);
    EXPECT_GE(service.requests("GET", kStatus).size(), 3u);
    ASSERT_TRUE(spinUntil([&] { return dialog.isNull(); }));  // closed and deleted
  }
}

TEST_F(DesktopApprovalTest, ADecisionThatFailsOrStaysPendingKeepsItOpenForAnotherTry) {
  service.on("GET", kStatus).data(Json{{"status", "pending"}});
  service.on("POST", kStatus + "/decision").error(500, "INTERNAL").times(1);
  service.on("POST", kStatus + "/decision").data(Json{{"status", "pending"}}).times(1);
  service.on("POST", kStatus + "/decision").data(Json{{"status", "allowed"}});
  open();
  EXPECT_EQ(dialog->acceptButton()->text(), QStringLiteral("允许"));

  // Keeps the task unstarted-to-finish so the submitting state can be checked before the failing
  // POST returns.
  auto first = dialog->decide(true);
  EXPECT_TRUE(dialog->isSubmitting());
  EXPECT_EQ(dialog->acceptButton()->text(), QStringLiteral("提交中…"));
  EXPECT_FALSE(dialog->refuseButton()->isEnabled());
  runTask(std::move(first));
  EXPECT_EQ(dialog->message(), QStringLiteral("提交失败，请重试"));
  EXPECT_TRUE(dialog->acceptButton()->isEnabled());

  // The second POST answers pending: no answer is given, and the earlier failure message is
  // cleared.
  runTask(dialog->decide(true));
  EXPECT_FALSE(answer.has_value());
  EXPECT_TRUE(dialog->message().isEmpty());

  dialog->acceptButton()->click();
  ASSERT_TRUE(spinUntil([&] { return answer.has_value(); }));
  EXPECT_TRUE(*answer);
  const auto decisions = service.requests("POST", kStatus + "/decision");
  // Three POSTs: the failure, the pending answer and the click, which sends allowed true.
  ASSERT_EQ(decisions.size(), 3u);
  EXPECT_EQ(decisions.back().json(), (Json{{"allowed", true}}));
}

TEST_F(DesktopApprovalTest, RefusingPostsFalseAndAnswersFalse) {
  service.on("GET", kStatus).data(Json{{"status", "pending"}});
  service.on("POST", kStatus + "/decision").data(Json{{"status", "denied"}});
  open();
  dialog->refuseButton()->click();
  ASSERT_TRUE(spinUntil([&] { return answer.has_value(); }));
  EXPECT_FALSE(*answer);
  EXPECT_EQ(service.requests("POST", kStatus + "/decision").front().json(), (Json{{"allowed", false}}));
}

TEST_F(DesktopApprovalTest, APollThatFailsSaysSoAndKeepsPolling) {
  // Three 503 polls show the retry message, and the fourth poll's allowed answer still closes the
  // dialog with true.
  service.on("GET", kStatus).error(503, "UNAVAILABLE").times(3);
  service.on("GET", kStatus).data(Json{{"status", "allowed"}});
  open();
  ASSERT_TRUE(spinUntil([&] { return !dialog->message().isEmpty(); }));
  EXPECT_EQ(dialog->message(), QStringLiteral("授权状态同步失败，正在重试"));
  ASSERT_TRUE(spinUntil([&] { return answer.has_value(); }));
  EXPECT_TRUE(*answer);
}

TEST_F(DesktopApprovalTest, ATurnThatStopsWaitingOrANewSignInClosesItWithFalse) {
  service.on("GET", kStatus).data(Json{{"status", "pending"}});
  open();
  ASSERT_TRUE(spinUntil([&] { return !service.requests("GET", kStatus).empty(); }));
  // Once the first poll has been seen, the turn stops waiting; the dialog notices on a later poll
  // and answers false.
  current = false;
  ASSERT_TRUE(spinUntil([&] { return answer.has_value(); }));
  EXPECT_FALSE(*answer);

  current = true;
  answer.reset();
  open();
  // Saving another token before the click means a different sign-in; the dialog answers false and
  // posts no decision.
  runTask(api.saveToken(QStringLiteral("tok-other")));
  dialog->acceptButton()->click();
  ASSERT_TRUE(spinUntil([&] { return answer.has_value(); }));
  EXPECT_FALSE(*answer);
  EXPECT_TRUE(service.requests("POST", kStatus + "/decision").empty());
}

TEST_F(DesktopApprovalTest, EscapeDoesNotAnswerTheQuestion) {
  // The pending answer is held back 10 seconds, so no status closes the dialog while Escape and
  // close() are tried.
  service.on("GET", kStatus).data(Json{{"status", "pending"}}).delay(10s);
  open();
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QCoreApplication::sendEvent(dialog.data(), &escape);
  dialog->close();
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_FALSE(answer.has_value());
}

TEST_F(DesktopApprovalTest, TheScreenshotShowsWhenItDecodes_AMalformedOneSaysSo) {
  service.on("GET", kStatus).data(Json{{"status", "pending"}}).delay(10s);
  QImage picture(600, 300, QImage::Format_RGB32);
  picture.fill(Qt::darkCyan);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  picture.save(&buffer, "PNG");

  open(record(png.toBase64().toStdString()));
  ASSERT_NE(dialog->screenshotView(), nullptr);
  // The 600 by 300 picture is shown scaled to a width of 400.
  EXPECT_EQ(dialog->screenshotView()->pixmap().width(), 400);
  EXPECT_TRUE(dialog->message().isEmpty());
  // The dialog is deleted by hand before the next open(), because open() replaces the pointer.
  delete dialog.data();

  open(record("@@not base64@@"));
  EXPECT_EQ(dialog->message(), QStringLiteral("截图预览加载失败"));
  EXPECT_EQ(dialog->screenshotView(), nullptr);
  EXPECT_TRUE(dialog->acceptButton()->isEnabled());
  delete dialog.data();

  open(record());
  EXPECT_EQ(dialog->screenshotView(), nullptr);
  EXPECT_TRUE(dialog->message().isEmpty());
}

}  // namespace
}  // namespace halvex::runs
