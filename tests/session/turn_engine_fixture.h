#pragma once

// A turn engine on the scripted service, with a small workspace that records what the engine
// asked of it and a frame timer that only fires when the test moves its clock.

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
#include "app/session/turn_engine.h"
#include "app/session/turn_workspace.h"
#include "tests/service/test_service.h"
#include "tests/support/coro_test.h"
#include "tests/support/memory_secure_store.h"
#include "tests/support/signed_in_window.h"

namespace halvex::testing {

// A frame timer on a clock that moves only when the test says so.
class ManualFrameTimer : public FrameTimer {
 public:
  struct Clock {
    std::chrono::milliseconds now{0};
    std::optional<std::chrono::milliseconds> due;
    std::function<void()> fire;
    int starts = 0;
    int fired = 0;
    void advance(std::chrono::milliseconds by) {
      now += by;
      if (due && *due <= now) {
        due.reset();
        auto callback = std::exchange(fire, {});
        ++fired;
        if (callback) callback();
      }
    }
  };

  explicit ManualFrameTimer(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {}
  void start(std::chrono::milliseconds delay, std::function<void()> fire) override {
    ++clock_->starts;
    clock_->due = clock_->now + delay;
    clock_->fire = std::move(fire);
  }
  void stop() override {
    clock_->due.reset();
    clock_->fire = {};
  }
  bool isActive() const override { return clock_->due.has_value(); }

 private:
  std::shared_ptr<Clock> clock_;
};

struct Painted {
  QString reply;
  QString status;
};

class FakeWorkspace : public TurnWorkspace {
 public:
  explicit FakeWorkspace(ApiClient& api)
      : drafts_(api, [this] { return account; }, [this](const QString& key) { failedDraftWrites.push_back(key); }) {}

  TurnEngine* engine = nullptr;
  bool shown = true;
  QString visible = QStringLiteral("c1");
  QString account = QStringLiteral("acct-1");
  ComposerInput composer{.selectedModel = QStringLiteral("model-a")};
  std::set<QString> enabledSkills;
  std::map<QString, Json> agentOptions;
  Json rows = Json::array();
  std::vector<Json> historyAnswers;  // answered in order, then empty pages
  std::vector<Painted> paints;
  std::vector<bool> scrolls;
  std::vector<QString> notices;
  std::vector<QString> expired;
  std::vector<CreatedConversation> created;
  std::vector<std::pair<QString, QString>> returned;  // conversation, text
  std::vector<std::pair<QString, QString>> completed;
  std::vector<QString> failedDraftWrites;
  int composerSaves = 0;
  int composerClears = 0;
  std::set<QString> provisional;
  std::vector<std::pair<QString, QString>> retitled;  // conversation, title
  std::vector<bool> focusRequests;
  std::map<QString, QString> laikeReports;

  bool isShown() const override { return shown; }
  QString visibleConversation() const override { return visible; }
  QString accountId() const override { return account; }
  ComposerInput composerInput() const override { return composer; }
  std::optional<Json> takeAgentOptions(const QString& id) override {
    auto found = agentOptions.find(id);
    if (found == agentOptions.end()) return std::nullopt;
    Json options = found->second;
    agentOptions.erase(found);
    return options;
  }
  bool isSkillEnabled(const QString& id) const override { return enabledSkills.count(id) > 0; }
  std::optional<QString> projectRootFor(const QString&) const override { return std::nullopt; }
  std::optional<Json> composerSnapshot() const override {
    if (composer.text.isEmpty()) return std::nullopt;
    return Json{{"text", composer.text.toStdString()}};
  }
  void clearComposerAfterSend(const QString&) override {
    ++composerClears;
    composer.text.clear();
    composer.files = noDraftFiles();
    composer.mediaChoice.clear();
    composer.referencedSkill.reset();
  }
  void returnToComposer(const QString& id, const QString& text, DraftFiles, bool) override {
    returned.emplace_back(id, text);
  }
  void saveComposer() override {
    ++composerSaves;
    drafts_.storeDraft(visible, composerSnapshot());
  }
  ComposerDrafts& drafts() override { return drafts_; }
  void turnSent(const QString&) override {}
  void conversationCreated(const CreatedConversation& conversation) override {
    created.push_back(conversation);
    if (conversation.wasVisible) visible = conversation.id;
  }
  void recentTaskUpdated(const QString&, const QString&) override {}
  bool hasProvisionalTitle(const QString& id) const override { return provisional.count(id) > 0; }
  void forgetProvisionalTitle(const QString& id) override { provisional.erase(id); }
  void retitleRecentTask(const QString& id, const QString& title) override { retitled.emplace_back(id, title); }
  bool composerMayTakeFocus(const QString& id) const override { return shown && id == visible; }
  void focusComposer(bool take) override { focusRequests.push_back(take); }
  void expireSession(const QString& message) override {
    expired.push_back(message);
    account.clear();
    if (engine) engine->cancelTurns();
  }
  void showNotice(const QString& text) override { notices.push_back(text); }
  void repaint() override {
    const TurnHandle turn = engine ? engine->pending() : nullptr;
    paints.push_back(turn ? Painted{turn->reply, turn->status.value_or(QString())} : Painted{});
  }
  void scrollToLatest(bool force) override { scrolls.push_back(force); }
  const Json& messages() const override { return rows; }
  void setMessages(Json newRows) override { rows = std::move(newRows); }
  QCoro::Task<Json> historyPage(QString, std::optional<QString>) override {
    Json page = Json::array();
    if (!historyAnswers.empty()) {
      page = historyAnswers.front();
      historyAnswers.erase(historyAnswers.begin());
    }
    co_return page;
  }
  void turnCompleted(const QString& id, const QString& text, bool) override { completed.emplace_back(id, text); }
  void storeLaikeReport(const QString& id, const QString& text) override { laikeReports[id] = text; }
  void watchMediaJobs(const QString&, const std::vector<QString>&, bool) override {}
  Json localSkills() const override { return Json::array(); }
  std::vector<QString> localConnectors() const override { return {}; }
  std::vector<QString> disabledOfficialSkills() const override { return {}; }

 private:
  ComposerDrafts drafts_;
};

class TurnEngineTest : public ::testing::Test {
 protected:
  TurnEngineTest() {
    api.setSecureStore(store);
    api.setToken(QStringLiteral("token-1"));
    workspace.engine = &engine;
    // Keeps the last turn the visible conversation showed, so tests can read a finished turn.
    QObject::connect(&engine, &TurnEngine::changed, [this] {
      if (TurnHandle turn = engine.pending()) lastTurn = turn;
    });
  }

  // Sends the composer text and waits for the delivery to end.
  void send(const QString& text) {
    workspace.composer.text = text;
    runTask(engine.sendMessage());
  }
  // Sends without waiting: the delivery goes on in the background.
  void sendDetached(const QString& text) {
    workspace.composer.text = text;
    startDetached(engine.sendMessage());
  }
  std::vector<RecordedRequest> streams(const std::string& conversationId = "c1") const {
    return service.requests("POST", streamPathOf(conversationId));
  }

  TestService service;
  ApiClient api{QUrl(QString::fromStdString(service.baseUrl()))};
  std::shared_ptr<MemorySecureStore> store = std::make_shared<MemorySecureStore>();
  FakeWorkspace workspace{api};
  std::shared_ptr<ManualFrameTimer::Clock> clock = std::make_shared<ManualFrameTimer::Clock>();
  TurnEngine engine{api, workspace, std::make_unique<ManualFrameTimer>(clock)};
  TurnHandle lastTurn;
};

}  // namespace halvex::testing
