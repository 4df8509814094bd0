#pragma once

// A turn engine on the scripted service, serving a real workspace state (not started: the test
// sets the signed-in values it needs). What the window would see is recorded: the visible turn at
// each repaint, the text growths, notices, focus requests.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "app/core/api/api_client.h"
#include "app/core/api/api_failure.h"
#include "app/core/api/json.h"
#include "app/core/api/local_failure.h"
#include "app/core/api/service_address.h"
#include "app/core/async/detached.h"
#include "app/session/composer_drafts.h"
#include "app/session/conversation_history.h"
#include "app/session/conversation_list.h"
#include "app/session/installed_skills.h"
#include "app/session/turn_engine.h"
#include "app/session/workspace_state.h"
#include "tests/service/test_service.h"
#include "tests/support/coro_test.h"
#include "tests/support/memory_secure_store.h"
#include "tests/support/scripted_workspace_state.h"
#include "tests/support/signed_in_window.h"

namespace halvex::testing {

struct Painted {
  QString reply;
  QString status;
};

// Installed skills: the ones named are enabled, nothing local is offered.
class EnabledSkills : public InstalledSkills {
 public:
  std::set<QString> enabled;
  bool isSkillEnabled(const QString& id) const override { return enabled.count(id) > 0; }
  Json localSkills() const override { return Json::array(); }
  std::vector<QString> disabledOfficialSkills() const override { return {}; }
};

class TurnEngineTest : public ::testing::Test {
 protected:
  TurnEngineTest() {
    api.setSecureStore(store);
    api.setToken(QStringLiteral("token-1"));
    state.userId = QStringLiteral("acct-1");
    state.visibleConversation = QStringLiteral("c1");
    state.models().setCatalog({Json{{"id", "model-a"}}, Json{{"id", "model-b"}}});
    state.performing = false;
    state.starting = false;
    WorkspaceScreens screens;
    screens.showNotice = [this](const QString& text) { notices.push_back(text); };
    state.setScreens(std::move(screens));
    engine.setInstalledSkills(&skills);
    QObject::connect(&engine, &TurnEngine::visibleTurnChanged, [this] {
      const TurnHandle turn = engine.pending();
      paints.push_back(turn ? Painted{turn->reply, turn->status.value_or(QString())} : Painted{});
    });
    // Keeps the last turn the visible conversation showed, so tests can read a finished turn.
    const auto keepVisible = [this] {
      if (TurnHandle turn = engine.pending()) lastTurn = turn;
    };
    QObject::connect(&engine, &TurnEngine::changed, keepVisible);
    QObject::connect(&engine, &TurnEngine::visibleTurnChanged, keepVisible);
    QObject::connect(&engine, &TurnEngine::visibleReplyGrew, [this, keepVisible] {
      ++growths;
      keepVisible();
    });
    QObject::connect(&state, &WorkspaceState::composerFocusRequested, [this](bool take) { focusRequests.push_back(take); });
  }
  // Detached work (the profile refresh after a reply, a sign-out) ends before the client goes.
  void TearDown() override { spinUntil([] { return false; }, std::chrono::milliseconds(100)); }

  // Sends the composer text and waits for the delivery to end.
  void send(const QString& text) {
    answerHistoryPages();
    state.composer().setText(text);
    runTask(engine.sendMessage());
  }
  // Sends without waiting: the delivery goes on in the background.
  void sendDetached(const QString& text) {
    answerHistoryPages();
    state.composer().setText(text);
    startDetached(engine.sendMessage());
  }
  // A finished reply asks for the newer history rows; unless a test scripted them, there are none.
  // Added behind the test's own routes, which are tried first.
  void answerHistoryPages() {
    if (historyAnswered_) return;
    historyAnswered_ = true;
    service.on("GET", "/api/v1/conversations/*/messages").data(Json::array());
  }
  std::vector<RecordedRequest> streams(const std::string& conversationId = "c1") const {
    return service.requests("POST", streamPathOf(conversationId));
  }
  // The recent list's entry of CONVERSATION_ID.
  Json recentTask(const QString& conversationId) const {
    for (const Json& row : state.conversations().tasks()) {
      if (recordId(row) == conversationId) return row;
    }
    return nullptr;
  }

  TestService service;
  ApiClient api{QUrl(QString::fromStdString(service.baseUrl()))};
  std::shared_ptr<MemorySecureStore> store = std::make_shared<MemorySecureStore>();
  WorkspaceState state{&api, QStringLiteral("c1")};
  ScriptedWorkspaceState screen{&api};
  EnabledSkills skills;
  TurnEngine engine{state, screen};
  TurnHandle lastTurn;
  std::vector<Painted> paints;
  int growths = 0;  // visibleReplyGrew, one per delta of the visible reply
  std::vector<QString> notices;
  std::vector<bool> focusRequests;

 private:
  bool historyAnswered_ = false;
};

}  // namespace halvex::testing
