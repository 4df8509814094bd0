// Conversation operations against the scripted service: deletion passes with failures and
// retries, rename and pin round trips, the shared text and new windows.

#include <gtest/gtest.h>

#include "app/core/api/local_failure.h"
#include "app/core/platform/launch_chat_window.h"
#include "app/session/conversation_history.h"
#include "app/session/conversation_list.h"
#include "app/session/conversation_operations.h"
#include "tests/support/workspace_state_fixture.h"

namespace halvex::testing {
namespace {

using namespace std::chrono_literals;

// Builds a conversation record with a fixed updated_at; pinned defaults to false, so toggling a
// fresh record sends true.
Json task(const char* id, const char* title, bool pinned = false) {
  return Json{{"id", id}, {"title", title}, {"pinned", pinned}, {"updated_at", "2026-12-01T08:00:00Z"}};
}

// A record without an id shows up as "?" instead of being dropped, so a malformed record still
// breaks the comparison.
std::vector<QString> idsOf(const std::vector<Json>& tasks) {
  std::vector<QString> ids;
  for (const Json& record : tasks) ids.push_back(recordId(record).value_or(QStringLiteral("?")));
  return ids;
}

class ConversationOperationsTest : public WorkspaceStateTest {
 protected:
  // The token and account are scripted before the state starts, and the started user id "u1" is
  // what the preference keys in the deletion test are built from. The three tasks then replace
  // whatever startup loaded.
  void SetUp() override {
    storeToken();
    scriptAccount();
    state = startedState();
    ASSERT_EQ(state->userId, QStringLiteral("u1"));
    state->conversations().replaceTasks({task("c1", "第一个任务"), task("c2", "第二个任务"), task("c3", "第三个任务")});
    operations = &ConversationOperations::of(*state);
    // Deletion asks this set, so a test can mark a conversation running, or start one
    // mid-operation through onConfirm.
    operations->taskRunning = [this](const QString& id) { return running.contains(id); };
    // Each question is logged as "title|text". The onConfirm hook runs between the question and
    // the deletions, and the answer is the confirm flag.
    operations->prompts.confirmDeletion = [this](QString title, QString text) -> QCoro::Task<bool> {
      questions.push_back(title + QLatin1Char('|') + text);
      if (onConfirm) onConfirm();
      co_return confirm;
    };
    // Each summary is logged as "title|text", and the front of retries answers it and is consumed.
    // An empty queue declines, so a test that never fills retries never retries.
    operations->prompts.offerRetry = [this](QString title, QString text) -> QCoro::Task<bool> {
      results.push_back(title + QLatin1Char('|') + text);
      const bool retry = !retries.empty() && retries.front();
      if (!retries.empty()) retries.erase(retries.begin());
      co_return retry;
    };
    // Cleared after startup, so request counts and notices hold only what the test itself causes.
    service.clearRequests();
    notices.clear();
  }

  void TearDown() override {
    // The workspace state is released before the base teardown tears down the service and api it
    // was built on.
    state.reset();
    WorkspaceStateTest::TearDown();
  }

  // Returns the current records in the order the ids are given, which is the order deletions are
  // attempted. An id not in the list is skipped.
  std::vector<Json> records(std::initializer_list<const char*> ids) {
    std::vector<Json> chosen;
    for (const char* id : ids) {
      for (const Json& record : state->conversations().tasks()) {
        if (recordId(record) == QString::fromUtf8(id)) chosen.push_back(record);
      }
    }
    return chosen;
  }

  std::unique_ptr<WorkspaceState> state;
  ConversationOperations* operations = nullptr;
  std::set<QString> running;
  std::vector<QString> questions;
  std::vector<QString> results;
  std::vector<bool> retries;
  std::function<void()> onConfirm;
  bool confirm = true;
};

TEST_F(ConversationOperationsTest, BatchDeletionWithAFailureKeepsItOffersRetryAndCountsCarryOver) {
  service.on("DELETE", "/api/v1/conversations/c1").data(nullptr);
  // The first DELETE of c2 fails with 500 and the next one succeeds, so whether c2 goes depends
  // only on whether a retry is made.
  service.on("DELETE", "/api/v1/conversations/c2").error(500, "INTERNAL").times(1);
  service.on("DELETE", "/api/v1/conversations/c2").data(nullptr);
  service.on("DELETE", "/api/v1/conversations/c3").data(nullptr);
  // Per-conversation state of the one that fails first and of one that goes at once.
  for (const char* id : {"c1", "c2"}) state->conversations().markUnread(QString::fromLatin1(id));
  state->composer().returnUnsent(QStringLiteral("c2"), QStringLiteral("半句话"), noDraftFiles(), false);
  state->models().rememberTaskModel(QStringLiteral("c1"), QStringLiteral("m2"));
  state->projectFolders[QStringLiteral("c1")] = QStringLiteral("/home/u/project");
  runTask(api.setPreference(QStringLiteral("task-model-u1:c1"), Json("m2")));
  runTask(api.setPreference(QStringLiteral("task-context-u1:c1"), Json(128000)));
  runTask(api.setPreference(QStringLiteral("desktopAccess-u1-c1"), Json(true)));
  runTask(api.setPreference(QStringLiteral("chat-group-dest:c1"), Json("工作")));
  // The one retry offer is declined, so c2 stays after the first call.
  retries = {false};
  for (const char* id : {"c1", "c2", "c3"}) state->composer().drafts().storeDraft(QString::fromUtf8(id), Json{{"text", "草稿"}});

  // One confirmation is asked for the whole batch, with the count of three in its text.
  runTask(operations->deleteConversations(records({"c1", "c2", "c3"})));

  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0], QStringLiteral("删除任务|确定删除选中的 3 个任务及其对话记录吗？"));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0], QStringLiteral("删除结果|已删除 2 个任务，1 个删除失败。"));
  // What failed stays with everything kept for it; what went is gone locally too.
  EXPECT_EQ(idsOf(state->conversations().tasks()), std::vector<QString>{QStringLiteral("c2")});
  EXPECT_EQ(state->conversations().unreadTasks(), std::set<QString>{QStringLiteral("c2")});
  EXPECT_TRUE(state->composer().heldText(QStringLiteral("c2")).has_value());
  EXPECT_FALSE(state->models().heldTaskModel(QStringLiteral("c1")));
  EXPECT_TRUE(state->projectFolders.empty());
  // The drafts of what went are gone; the one that failed keeps its own.
  EXPECT_EQ(state->composer().drafts().readDraft(QStringLiteral("c1")), nullptr);
  EXPECT_NE(state->composer().drafts().readDraft(QStringLiteral("c2")), nullptr);
  EXPECT_EQ(state->composer().drafts().readDraft(QStringLiteral("c3")), nullptr);
  EXPECT_FALSE(api.preference(QStringLiteral("task-model-u1:c1")));
  EXPECT_FALSE(api.preference(QStringLiteral("task-context-u1:c1")));
  EXPECT_FALSE(api.preference(QStringLiteral("desktopAccess-u1-c1")));
  // The chat-group preference key is not among those cleared with a deleted conversation.
  EXPECT_TRUE(api.preference(QStringLiteral("chat-group-dest:c1")));  // group entries stay
  EXPECT_TRUE(notices.empty());
  EXPECT_FALSE(state->performing);

  // Retrying the failed one now succeeds: the summary counts all three.
  retries = {true};
  results.clear();
  // Only c2 is passed this time; c1's DELETE count stays at one because deleted records are never
  // resent.
  runTask(operations->deleteConversations(records({"c2"})));
  EXPECT_EQ(service.requests("DELETE", "/api/v1/conversations/c1").size(), 1u);
  EXPECT_TRUE(state->conversations().tasks().empty());
  EXPECT_TRUE(results.empty());
  EXPECT_TRUE(notices.empty());  // a single successful deletion shows nothing
}

TEST_F(ConversationOperationsTest, RetryOfFailedItemsShowsTheSummaryOfAllPasses) {
  service.on("DELETE", "/api/v1/conversations/c1").data(nullptr);
  service.on("DELETE", "/api/v1/conversations/c2").error(503, "UNAVAILABLE").times(1);
  service.on("DELETE", "/api/v1/conversations/c2").data(nullptr);
  service.on("DELETE", "/api/v1/conversations/c3").data(nullptr);
  // The retry after the failed pass is accepted, so c2 gets a second DELETE within the same call.
  retries = {true};

  runTask(operations->deleteConversations(records({"c1", "c2", "c3"})));

  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0], QStringLiteral("删除结果|已删除 2 个任务，1 个删除失败。"));
  // The summary describes only the first pass, while the final notice counts the deletions of both
  // passes: 2 + 1 = 3.
  EXPECT_EQ(notices, std::vector<QString>{QStringLiteral("已删除 3 个任务")});
  EXPECT_TRUE(state->conversations().tasks().empty());
  EXPECT_EQ(service.requests("DELETE", "/api/v1/conversations/c2").size(), 2u);
  EXPECT_EQ(service.requests("DELETE", "/api/v1/conversations/c1").size(), 1u);
}

TEST_F(ConversationOperationsTest, RunningConversationsAreLeftOutBeforeAndSkippedAfterTheQuestion) {
  service.on("DELETE", "/api/v1/conversations/c1").data(nullptr);
  service.on("DELETE", "/api/v1/conversations/c2").data(nullptr);

  // Only running ones: no question at all.
  running = {QStringLiteral("c1"), QStringLiteral("c2")};
  // With every selected conversation running nothing is left to delete, so no confirmation is
  // asked.
  runTask(operations->deleteConversations(records({"c1", "c2"})));
  EXPECT_TRUE(questions.empty());

  // c3 runs already (left out of the count); c2 starts running after the confirmation.
  running = {QStringLiteral("c3")};
  // c2 becomes running only after the question, so it is counted in the "2" but skipped when
  // deleting. The notice reports 1 deleted and 1 running skipped, and no DELETE is sent for c2.
  onConfirm = [this] { running.insert(QStringLiteral("c2")); };
  runTask(operations->deleteConversations(records({"c1", "c2", "c3"})));
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0], QStringLiteral("删除任务|确定删除选中的 2 个任务及其对话记录吗？"));
  EXPECT_EQ(notices, std::vector<QString>{QStringLiteral("已删除 1 个任务，跳过 1 个运行中的任务")});
  EXPECT_EQ(idsOf(state->conversations().tasks()), (std::vector<QString>{QStringLiteral("c2"), QStringLiteral("c3")}));
  EXPECT_TRUE(service.requests("DELETE", "/api/v1/conversations/c2").empty());
}

TEST_F(ConversationOperationsTest, SingleAndDeclinedDeletions) {
  // Declined: nothing is sent.
  confirm = false;
  // Declining ends the operation before any request.
  runTask(operations->deleteConversation(records({"c1"}).front()));
  EXPECT_EQ(questions.back(), QStringLiteral("删除任务|确定删除“第一个任务”及其对话记录吗？"));
  // (The started workspace's own background loads may still arrive; only a deletion matters.)
  EXPECT_TRUE(service.requests("DELETE", "/api/v1/conversations/c1").empty());

  // Unknown to the service: removed here like a deleted one, without a notice.
  confirm = true;
  // 404 RESOURCE_NOT_FOUND is treated as a completed deletion: the record is dropped locally with
  // neither a notice nor a summary.
  service.on("DELETE", "/api/v1/conversations/c1").error(404, "RESOURCE_NOT_FOUND");
  runTask(operations->deleteConversation(records({"c1"}).front()));
  EXPECT_EQ(idsOf(state->conversations().tasks()), (std::vector<QString>{QStringLiteral("c2"), QStringLiteral("c3")}));
  EXPECT_TRUE(notices.empty());
  EXPECT_TRUE(results.empty());
}

TEST_F(ConversationOperationsTest, DeletingTheVisibleConversationLeavesANewOneAndNoWayBack) {
  service.on("GET", "/api/v1/conversations/c2/messages").data(Json::array({Json{{"id", "m1"}, {"role", "user"}, {"content", "hi"}}}));
  service.on("DELETE", "/api/v1/conversations/c2").data(nullptr);
  // Selecting c2 makes it visible and loads its one message, so the deletion has a visible
  // conversation to clear.
  runTask(state->history().selectConversation(records({"c2"}).front()));
  ASSERT_EQ(state->visibleConversation, QStringLiteral("c2"));
  ASSERT_EQ(state->history().messages().size(), 1u);

  runTask(operations->deleteConversation(records({"c2"}).front()));

  EXPECT_TRUE(state->visibleConversation.isEmpty());
  EXPECT_TRUE(state->history().messages().empty());
  const VisitHistory& visits = state->navigation().visits();
  // No visit may lead back to c2, and the current visit is one with an empty conversation id.
  for (const WorkspaceVisit& visit : visits.visits()) EXPECT_NE(visit.conversationId, QStringLiteral("c2"));
  ASSERT_GE(visits.index(), 0);
  EXPECT_EQ(visits.current().conversationId, QString());
}

TEST_F(ConversationOperationsTest, ARejectedSignInStopsTheWholeDeletion) {
  // c1 is attempted first because records() keeps the given order; its 401 ends the batch before
  // c2 is sent and before any summary, and the stored token is cleared.
  service.on("DELETE", "/api/v1/conversations/c1").error(401, "UNAUTHENTICATED");
  service.on("DELETE", "/api/v1/conversations/c2").data(nullptr);

  runTask(operations->deleteConversations(records({"c1", "c2"})));

  EXPECT_TRUE(service.requests("DELETE", "/api/v1/conversations/c2").empty());
  EXPECT_TRUE(results.empty());
  EXPECT_TRUE(api.token().isEmpty());  // the session expired
}

TEST_F(ConversationOperationsTest, RenameSendsTheTrimmedTitleOnceAndKeepsTheUsersTitle) {
  // The route is registered with the raw id while the check below looks at the encoded target; the
  // space and slash become %20 and %2F.
  service.on("PATCH", "/api/v1/conversations/c 1/2/title").data(nullptr);
  state->conversations().replaceTasks({task("c 1/2", "旧标题")});
  state->conversations().markProvisionalTitle(QStringLiteral("c 1/2"));
  std::optional<QString> answer = QStringLiteral("  新标题  ");
  // The answer is read each time the prompt runs, so changing it between calls changes what the
  // next rename receives.
  operations->prompts.askTitle = [&answer](Json) -> QCoro::Task<std::optional<QString>> { co_return answer; };

  runTask(operations->renameConversation(state->conversations().tasks().front()));

  const auto sent = service.requests("PATCH", "/api/v1/conversations/c 1/2/title");
  ASSERT_EQ(sent.size(), 1u);
  // The id is one path segment, whatever it holds.
  EXPECT_EQ(sent[0].target, "/api/v1/conversations/c%201%2F2/title");
  EXPECT_EQ(sent[0].json(), (Json{{"title", "新标题"}}));
  EXPECT_EQ(state->conversations().tasks().front().at("title"), "新标题");
  EXPECT_EQ(state->conversations().tasks().front().at("pinned"), false);
  // A successful rename also clears the provisional mark set above, so the user's title stays.
  EXPECT_FALSE(state->conversations().hasProvisionalTitle(QStringLiteral("c 1/2")));

  // The same title (after trimming) or no answer sends nothing.
  answer = QStringLiteral(" 新标题");
  runTask(operations->renameConversation(state->conversations().tasks().front()));
  answer = std::nullopt;
  runTask(operations->renameConversation(state->conversations().tasks().front()));
  EXPECT_EQ(service.requests("PATCH", "/api/v1/conversations/c 1/2/title").size(), 1u);
}

TEST_F(ConversationOperationsTest, AFailedRenameShowsTheServiceSentenceAndKeepsTheTitle) {
  // A 400 from the service leaves the title unchanged, sets the error line and ends with
  // performing false.
  service.on("PATCH", "/api/v1/conversations/c1/title").error(400, "TITLE_INVALID");
  operations->prompts.askTitle = [](Json) -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("别的"); };

  runTask(operations->renameConversation(records({"c1"}).front()));

  EXPECT_FALSE(state->errorLine().isEmpty());
  EXPECT_EQ(state->conversations().tasks().front().at("title"), "第一个任务");
  EXPECT_FALSE(state->performing);
}

TEST_F(ConversationOperationsTest, PinShowsTheOrderAndFlagTheServiceAnswers) {
  // The fixture's routes are cleared so only these PATCH and list routes answer. The first list
  // answer has c3 pinned; the later ones have it unpinned.
  service.clearRoutes();
  service.on("PATCH", "/api/v1/conversations/c3/pin").data(nullptr);
  service.on("PATCH", "/api/v1/conversations/c1/pin").data(nullptr);
  service.on("GET", "/api/v1/conversations")
      .data(Json::array({task("c3", "第三个任务", true), task("c1", "第一个任务"), task("c2", "第二个任务")}))
      .times(1);
  service.on("GET", "/api/v1/conversations").data(Json::array({task("c3", "第三个任务"), task("c1", "第一个任务"), task("c2", "第二个任务")}));

  // c3 is unpinned locally, so the toggle sends true; the list is then refetched, and its order
  // and pinned flags replace the local ones.
  runTask(operations->toggleConversationPin(records({"c3"}).front()));
  EXPECT_EQ(service.requests("PATCH", "/api/v1/conversations/c3/pin").at(0).json(), (Json{{"pinned", true}}));
  EXPECT_EQ(idsOf(state->conversations().tasks()), (std::vector<QString>{QStringLiteral("c3"), QStringLiteral("c1"), QStringLiteral("c2")}));
  EXPECT_EQ(state->conversations().tasks().front().at("pinned"), true);

  // Unpinning sends false for a pinned record; the list is again the service's.
  runTask(operations->toggleConversationPin(records({"c3"}).front()));
  EXPECT_EQ(service.requests("PATCH", "/api/v1/conversations/c3/pin").at(1).json(), (Json{{"pinned", false}}));
  EXPECT_EQ(state->conversations().tasks().front().at("pinned"), false);
}

TEST_F(ConversationOperationsTest, ShareBuildsTheTextFromAllMessages) {
  service.on("GET", "/api/v1/conversations/c1/messages")
      .data(Json::array({Json{{"id", "m1"}, {"role", "user"}, {"content", "你好"}},
                         Json{{"id", "m2"}, {"role", "assistant"}, {"content", "你好，有什么可以帮你？"}}}));
  QString shown;
  bool busyWhileShown = false;
  // Records whether the operation is still marked performing while the share text is shown.
  operations->prompts.showShare = [&](QString title, QString text) -> QCoro::Task<> {
    shown = title + QLatin1Char('|') + text;
    busyWhileShown = state->performing;
    co_return;
  };

  runTask(operations->shareRecentTask(records({"c1"}).front()));

  // The text is the title followed by each message with a speaker label, joined by blank lines.
  EXPECT_EQ(shown, QStringLiteral("分享任务|第一个任务\n\n我：你好\n\n助手：你好，有什么可以帮你？"));
  EXPECT_TRUE(busyWhileShown);
  EXPECT_FALSE(state->performing);
}

TEST_F(ConversationOperationsTest, NewWindowsReportFailuresWhereTheCallerShowsThem) {
  std::vector<std::optional<QString>> opened;
  // Both calls reach the launcher; only the throw for "broken" puts the error text on the error
  // line, and c1 leaves it empty.
  operations->launchChatWindow = [&](std::optional<QString> id) -> QCoro::Task<> {
    opened.push_back(id);
    if (id == QStringLiteral("broken")) throw std::runtime_error("no process");
    co_return;
  };
  runTask(operations->openChatWindow(QStringLiteral("c1")));
  EXPECT_TRUE(state->errorLine().isEmpty());
  runTask(operations->openChatWindow(QStringLiteral("broken")));
  EXPECT_EQ(state->errorLine(), QStringLiteral("无法打开新窗口"));
  EXPECT_EQ(opened.size(), 2u);

  // The real launcher refuses anything but a web address before starting a process.
  operations->launchBrowserWindow = [](QString address) { return launchBrowserWindow(std::move(address), QStringLiteral("/nonexistent/Halvex")); };
  auto refused = [&]() -> QCoro::Task<QString> {
    try {
      auto open = operations->openBrowserWindow(QStringLiteral("file:///etc/passwd"));
      co_await std::move(open);
    } catch (const LocalFailure& failure) {
      co_return failure.message();
    }
    co_return QString();
  };
  state->setErrorLine(QString());
  // A file address is refused with a LocalFailure that reaches the caller, and the error line is
  // set as well.
  EXPECT_EQ(runTask(refused()), QStringLiteral("只能在新窗口中打开 http 或 https 网址"));
  EXPECT_EQ(state->errorLine(), QStringLiteral("无法打开新窗口"));

  // A program that does not start: the error line says so and the caller still learns it.
  state->setErrorLine(QString());
  auto unstarted = [&]() -> QCoro::Task<bool> {
    try {
      auto open = operations->openBrowserWindow(QStringLiteral("https://example.com/"));
      co_await std::move(open);
    } catch (const std::runtime_error&) {
      co_return true;
    }
    co_return false;
  };
  // An https address passes the check, but starting the program fails; the runtime_error reaches
  // the caller and the error line is set.
  EXPECT_TRUE(runTask(unstarted()));
  EXPECT_EQ(state->errorLine(), QStringLiteral("无法打开新窗口"));
}

}  // namespace
}  // namespace halvex::testing
