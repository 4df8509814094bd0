// The turn engine joined to the real workspace state through the controller: a message sent for
// the visible conversation streams its reply into the state's history, and a stream the service
// refuses for the sign-in signs the workspace out.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>

#include "app/core/api/api_client.h"
#include "app/session/conversation_history.h"
#include "app/session/conversation_list.h"
#include "app/session/turn_engine.h"
#include "app/shell/workspace_controller.h"
#include "tests/service/test_service.h"
#include "tests/support/signed_in_window.h"
#include "tests/support/coro_test.h"
#include "tests/support/memory_secure_store.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/service_fixture.h"

namespace halvex::testing {
namespace {

class WorkspaceTurnsTest : public ScriptedServiceTest {
 protected:
  WorkspaceTurnsTest() {
    store->entries[QStringLiteral("access_token")] = QStringLiteral("tok-stored");
    scriptSignedInWindow(service, "周报", Json::parse(R"([{"id": "m1", "role": "user", "content": "早"}])")).times(1);
  }

  void start(const QString& conversationId = QStringLiteral("c1")) {
    WorkspaceControllerParts parts;
    parts.store = store;
    parts.signIn = [](ApiClient*, QWidget*) -> QCoro::Task<bool> { co_return false; };
    controller = std::make_unique<WorkspaceController>(HomeRequest{.api = &api, .conversationId = conversationId},
                                                       std::move(parts));
    runTask(controller->started());
    ASSERT_EQ(controller->userId(), QStringLiteral("acct-1"));
    ASSERT_EQ(controller->workspace().history().messages().size(), conversationId.isEmpty() ? 0u : 1u);
  }

  // Sends TEXT from the composer of the visible conversation and waits for the delivery to end.
  void send(const QString& text) {
    controller->workspace().composer().setText(text);
    runTask(controller->turns().sendMessage());
  }

  std::unique_ptr<WorkspaceController> controller;
};

TEST_F(WorkspaceTurnsTest, AReplyStreamsIntoTheVisibleHistory) {
  service.on("POST", streamPathOf("c1"))
      .events({{{"type", "delta"}, {"content", "好的，"}},
               {{"type", "delta"}, {"content", "这是提纲。"}},
               {{"type", "done"}, {"message", {{"id", "m3"}, {"content", "好的，这是提纲。"}}}}},
              std::chrono::milliseconds(20));
  service.on("GET", "/api/v1/conversations/c1/messages")
      .data(Json::parse(R"([{"id": "m2", "role": "user", "content": "写周报"},
                            {"id": "m3", "role": "assistant", "content": "好的，这是提纲。"}])"));
  start();
  WorkspaceState& state = controller->workspace();
  state.conversations().markUnread(QStringLiteral("c1"));
  state.setErrorLine(QStringLiteral("旧的错误"));

  // What the window sees while the reply streams: the visible turn's text on each change the
  // window hears of.
  bool sawStreaming = false;
  QString lastPainted;
  QObject::connect(controller.get(), &WorkspaceScreenState::changed, controller.get(), [&] {
    if (controller->streaming()) sawStreaming = true;
    if (TurnHandle turn = controller->turns().pending()) lastPainted = turn->reply;
  });

  send(QStringLiteral("写周报"));

  const auto streams = service.requests("POST", streamPathOf("c1"));
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0].json()["content"], "写周报");
  EXPECT_EQ(streams[0].json()["model_id"], "model-a");
  EXPECT_TRUE(sawStreaming);
  EXPECT_EQ(lastPainted, QStringLiteral("好的，这是提纲。"));
  // The newer rows are asked after the last row held and merged behind it.
  const auto pages = service.requests("GET", "/api/v1/conversations/c1/messages");
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[1].query("after"), "m1");
  ASSERT_EQ(state.history().messages().size(), 3u);
  EXPECT_EQ(state.history().messages()[0]["id"], "m1");
  EXPECT_EQ(state.history().messages()[2]["content"], "好的，这是提纲。");
  EXPECT_FALSE(controller->streaming());
  EXPECT_FALSE(state.busy());
  // The send cleared the composer, the unread mark and the error line.
  EXPECT_TRUE(state.composer().text().isEmpty());
  EXPECT_FALSE(state.conversations().isUnread(QStringLiteral("c1")));
  EXPECT_TRUE(state.errorLine().isEmpty());
  ASSERT_EQ(state.conversations().tasks().size(), 1u);
  EXPECT_TRUE(state.conversations().tasks()[0].contains("updated_at"));
  EXPECT_EQ(controller->turns().activeTurns().size(), 0u);
}

TEST_F(WorkspaceTurnsTest, EachStreamEvent_ReachesTheWindowOnce) {
  std::vector<Json> events;
  for (int step = 1; step <= 4; ++step) {
    events.push_back({{"type", "activity"}, {"event", {{"kind", "tool"}, {"id", "s" + std::to_string(step)}}}});
  }
  events.push_back({{"type", "done"}, {"message", {{"id", "m3"}, {"content", "好"}}}});
  service.on("POST", streamPathOf("c1")).events(events, std::chrono::milliseconds(40));
  start();

  // The steps the visible turn showed at each change the window heard of.
  std::vector<std::size_t> shownSteps;
  QObject::connect(controller.get(), &WorkspaceScreenState::changed, controller.get(), [&] {
    if (TurnHandle turn = controller->turns().pending()) shownSteps.push_back(turn->activity.size());
  });
  send(QStringLiteral("写周报"));

  // The engine's change and the visible turn's repaint are one notification, not two.
  for (std::size_t steps = 1; steps <= 3; ++steps) {
    SCOPED_TRACE(steps);
    EXPECT_EQ(std::count(shownSteps.begin(), shownSteps.end(), steps), 1);
  }
}

TEST_F(WorkspaceTurnsTest, TheTurnCarriesTheChosenWindowUpToTheModelsLimit_AndTheOpenPane) {
  service.on("POST", streamPathOf("c1")).events({{{"type", "done"}, {"message", {{"id", "m3"}, {"content", "好"}}}}});
  start();
  WorkspaceState& state = controller->workspace();
  struct Case {
    Json model;
    qint64 chosen;
    qint64 sent;
  };
  const std::vector<Case> cases = {
      {{{"id", "model-a"}, {"context_tokens", 1000000}}, 1000000, 1000000},
      {{{"id", "model-a"}, {"context_tokens", 1000000}}, 600000, 600000},
      {{{"id", "model-a"}, {"context_tokens", 600000}}, 1000000, 600000},
      {{{"id", "model-a"}}, 1000000, 300000},
      // A stored window that is no option is sent as the largest option not above it.
      {{{"id", "model-a"}, {"context_tokens", 1000000}}, 450000, 300000},
      {{{"id", "model-a"}, {"context_tokens", 1000000}}, 2000000, 1000000},
      {{{"id", "model-a"}, {"context_tokens", 1000000}}, 100000, 300000},
  };
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.model.dump() + " " + std::to_string(entry.chosen));
    service.clearRequests();
    state.models().setCatalog({entry.model});
    state.models().rememberContext(QStringLiteral("c1"), entry.chosen);
    send(QStringLiteral("写周报"));
    const auto streams = service.requests("POST", streamPathOf("c1"));
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].json()["context_tokens"], entry.sent);
    EXPECT_FALSE(streams[0].json().contains("sidebar_browser"));
  }

  // A message about "this page" goes to the sidebar browser only while the pane shows one.
  service.clearRequests();
  controller->rightPaneOpen = true;
  send(QStringLiteral("总结这个网页"));
  const auto streams = service.requests("POST", streamPathOf("c1"));
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0].json()["sidebar_browser"], true);
}

TEST_F(WorkspaceTurnsTest, TheFirstMessage_MovesTheNewConversationsStateToTheCreatedOne) {
  service.on("POST", "/api/v1/conversations").data({{"id", "c9"}, {"title", "新任务"}});
  service.on("POST", streamPathOf("c9")).events({{{"type", "done"}, {"message", {{"id", "m9"}, {"content", "好"}}}}});
  service.on("GET", "/api/v1/conversations/c9/messages")
      .data(Json::parse(R"([{"id": "m9", "role": "assistant", "content": "好"}])"));
  start(QString());
  WorkspaceState& state = controller->workspace();
  const Json expert{{"id", "e1"}, {"profile", {{"name", "顾问"}}}};
  state.composer().setExpert(QString(), expert);
  state.projectFolders[QString()] = QStringLiteral("/home/me/report");
  state.models().rememberContext(QString(), 600000);

  send(QStringLiteral("新任务"));

  EXPECT_EQ(state.visibleConversation, QStringLiteral("c9"));
  ASSERT_EQ(state.conversations().tasks().size(), 2u);
  EXPECT_EQ(state.conversations().tasks()[0]["id"], "c9");
  EXPECT_EQ(state.conversations().tasks()[0]["title"], "新任务");
  EXPECT_EQ(state.conversations().tasks()[1]["id"], "c1");
  EXPECT_FALSE(state.composer().expert(QString()).has_value());
  EXPECT_EQ(state.composer().expert(QStringLiteral("c9")).value(), expert);
  EXPECT_EQ(state.projectFolders.count(QString()), 0u);
  EXPECT_EQ(state.projectFolders[QStringLiteral("c9")], QStringLiteral("/home/me/report"));
  EXPECT_EQ(state.models().taskContext(QStringLiteral("c9")), std::optional<qint64>(600000));
  EXPECT_FALSE(state.models().taskContext(QString()));
  EXPECT_EQ(state.models().heldTaskModel(QStringLiteral("c9")), std::optional<QString>(QStringLiteral("model-a")));
  ASSERT_EQ(state.history().messages().size(), 1u);
  EXPECT_EQ(state.history().messages()[0]["id"], "m9");
  EXPECT_EQ(state.navigation().visits().visits().back().conversationId, QStringLiteral("c9"));
}

TEST_F(WorkspaceTurnsTest, AnUnauthenticatedStreamSignsTheWorkspaceOut) {
  service.on("POST", streamPathOf("c1")).error(401, "UNAUTHENTICATED");
  start();

  send(QStringLiteral("写周报"));

  WorkspaceState& state = controller->workspace();
  ASSERT_TRUE(spinUntil([&] { return api.token().isEmpty(); }));
  EXPECT_TRUE(state.userId.isEmpty());
  EXPECT_TRUE(state.visibleConversation.isEmpty());
  EXPECT_TRUE(state.history().messages().empty());
  EXPECT_TRUE(state.conversations().tasks().empty());
  EXPECT_TRUE(controller->turns().activeTurns().empty());
  EXPECT_FALSE(controller->streaming());
  EXPECT_TRUE(spinUntil([&] { return !store->entries.count(QStringLiteral("access_token")); }));
}

// A new task whose first message the service refuses for the sign-in: the message comes back
// into the new task once signed in again, and the empty conversation made for it goes.
TEST_F(WorkspaceTurnsTest, AnExpiredSignInOnANewTask_KeepsItsMessageAndLeavesNoEmptyConversation) {
  service.on("POST", "/api/v1/conversations").data({{"id", "c9"}, {"title", "写周报"}});
  service.on("POST", streamPathOf("c9")).error(401, "UNAUTHENTICATED");
  start(QString());
  WorkspaceState& state = controller->workspace();

  send(QStringLiteral("写周报"));
  ASSERT_TRUE(spinUntil([&] { return api.token().isEmpty(); }));
  EXPECT_TRUE(state.composer().text().isEmpty());

  // Signed in again, the service still lists the conversation it made.
  service.clearRoutes();
  service.on("GET", "/api/v1/me").data({{"id", "acct-1"}, {"destination", "+8613800000000"}});
  service.on("GET", "/api/v1/catalog/models").data(Json::parse(R"([{"id": "model-a", "platform_default": true}])"));
  service.on("GET", "/api/v1/announcements/unread").data(false);
  service.on("GET", "/api/v1/conversations")
      .data(Json::array({Json{{"id", "c9"}, {"title", "写周报"}}, Json{{"id", "c1"}, {"title", "周报"}}}));
  service.on("DELETE", "/api/v1/conversations/c9").data(nullptr);
  runTask(api.saveToken(QStringLiteral("tok-again")));
  runTask(state.perform([&state] { return state.refresh(true); }));

  EXPECT_EQ(state.composer().text(), QStringLiteral("写周报"));
  ASSERT_TRUE(spinUntil([&] { return !service.requests("DELETE", "/api/v1/conversations/c9").empty(); }));
  ASSERT_EQ(state.conversations().tasks().size(), 1u);
  EXPECT_EQ(state.conversations().tasks()[0]["id"], "c1");
}

}  // namespace
}  // namespace halvex::testing
