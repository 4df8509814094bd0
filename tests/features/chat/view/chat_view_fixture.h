#pragma once

// A chat view over a real workspace state on the scripted service: the screen state forwards
// what the view reads to that state, as the workspace's controller does, and keeps the streaming
// flag and the composer draft in plain fields a test sets.

#include <QCoreApplication>
#include <QPlainTextEdit>
#include <functional>
#include <memory>
#include <vector>

#include "app/features/chat/message/chat_message.h"
#include "app/features/chat/view/chat_message_rows.h"
#include "app/features/chat/view/chat_view.h"
#include "app/features/chat/view/history_viewport.h"
#include "app/session/conversation_history.h"
#include "app/session/draft_editing.h"
#include "app/session/turn_engine.h"
#include "app/session/workspace_state.h"
#include "tests/support/scripted_workspace_state.h"
#include "tests/support/workspace_state_fixture.h"

namespace halvex::testing {

class ForwardingScreenState : public ScriptedWorkspaceState {
 public:
  ForwardingScreenState(ApiClient* api, WorkspaceState* state) : ScriptedWorkspaceState(api), state(state) {
    followChanges(*state, nullptr);
  }

  WorkspaceState* state;
  TurnEngine* engine = nullptr;

  void useEngine(TurnEngine& turns) {
    engine = &turns;
    followChanges(*state, engine);
  }

  WorkspaceState* workspaceState() const override { return state; }
  TurnEngine* turnEngine() const override { return engine; }
  bool operationRunning() const override { return state->performing; }
  bool readingFiles() const override { return state->isReadingFiles(); }
  QString errorLine() const override { return state->errorLine(); }
  QString visibleConversationId() const override { return state->visibleConversation; }
  QCoro::Task<> perform(std::function<QCoro::Task<>()> action) override { return state->perform(std::move(action)); }
  void switchDraft(const QString& conversationId, const Json&) override { state->visibleConversation = conversationId; }
  void installHistory(const Json& rows) override {
    std::vector<Json> history(rows.begin(), rows.end());
    state->installHistory(std::move(history));
  }
  bool jumpHistoryToEnd() override { return state->jumpHistoryToEnd(); }
};

class ChatViewTest : public WorkspaceStateTest {
 protected:
  void SetUp() override {
    state = makeState();
    state->performing = false;
    screen = std::make_unique<ForwardingScreenState>(&api, state.get());
  }
  void TearDown() override {
    view.reset();
    WorkspaceStateTest::TearDown();
  }

  ChatView& showView(QSize size = QSize(900, 700)) {
    view = std::make_unique<ChatView>(*screen, false, 0.0);
    view->resize(size);
    view->show();
    settle();
    return *view;
  }
  void settle() {
    for (int round = 0; round < 3; ++round) {
      QCoreApplication::processEvents();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }
  void setMessages(int count, const char* prefix = "m") {
    std::vector<Json> rows;
    for (int index = 0; index < count; ++index) rows.push_back(message(index, prefix));
    state->history().replaceMessages(std::move(rows));
  }
  // Changes the shown rows as EDIT does to a copy of them; no repaint of its own.
  void editMessages(const std::function<void(std::vector<Json>&)>& edit) {
    std::vector<Json> rows = state->history().messages();
    edit(rows);
    state->history().replaceMessages(std::move(rows));
  }
  const std::vector<Json>& messages() const { return state->history().messages(); }
  static Json message(int index, const char* prefix = "m") {
    const bool user = index % 2 == 0;
    return Json{{"id", std::string(prefix) + std::to_string(index)},
                {"role", user ? "user" : "assistant"},
                {"content", user ? "问题 " + std::to_string(index) : "回答 " + std::to_string(index) + "：这是一段较长的回复，用来让列表有足够的高度滚动。"}};
  }
  void changed() {
    emit state->changed();
    settle();
  }
  // The text the message of list row INDEX shows; "<none>" without a built message there.
  QString shownContent(int index) const {
    auto* row = qobject_cast<ChatRowWidget*>(view->history()->rowWidget(index));
    return row != nullptr && row->message() != nullptr ? row->message()->inputs().content : QStringLiteral("<none>");
  }
  // Opens conversation ID through the history's own selection, as a click in the sidebar does;
  // the jump to its latest message reaches the view as the window passes it on.
  void selectConversation(const char* id) {
    if (!scrollRequestsFollowed_) {
      scrollRequestsFollowed_ = true;
      QObject::connect(state.get(), &WorkspaceState::scrollToLatestRequested, screen.get(),
                       [screen = screen.get()](bool force) { screen->scrollToLatest(force); });
    }
    runTask(state->history().selectConversation(Json{{"id", id}}));
    settle();
  }
  // COUNT messages m0 … as the service stores them, oldest first.
  static std::vector<Json> storedMessages(int count, const char* prefix = "m") {
    std::vector<Json> rows;
    for (int index = 0; index < count; ++index) rows.push_back(message(index, prefix));
    return rows;
  }
  // Sends a message in "c1" through ENGINE (made the screen's) whose stream fails with CODE, so
  // its turn stays pending with a reply row; answers that turn.
  TurnHandle failedTurn(TurnEngine& engine, const char* code, const char* message) {
    screen->useEngine(engine);
    state->visibleConversation = QStringLiteral("c1");
    state->composer().setText(QStringLiteral("问题"));
    state->models().setCatalog({Json{{"id", "m1"}}});
    service.on("POST", "/api/v1/conversations/c1/messages/stream/interactive")
        .events({Json{{"type", "error"}, {"code", code}, {"message", message}}});
    runTask(engine.sendMessage());
    return engine.pending();
  }

  std::unique_ptr<WorkspaceState> state;
  std::unique_ptr<ForwardingScreenState> screen;
  std::unique_ptr<ChatView> view;
  bool scrollRequestsFollowed_ = false;
};

}  // namespace halvex::testing
