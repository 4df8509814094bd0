/*
 * Builds WorkspaceState objects on the scripted service for tests, with periodic timers that only
 * fire when a test ticks them and a host that logs its calls. WorkspaceStateTest gives the client
 * the in-memory store when it is constructed. storeToken and storePreference then seed what the
 * state finds when it starts, and scriptAccount scripts the profile, the model catalogue, the
 * conversation list and the unread-announcement check. makeState wires in the timers, the host and
 * screens that record notices and count login prompts; startedState also runs startup to its end.
 */
#pragma once

// A workspace state on the scripted service: a client whose secure store lives in memory, timers
// that tests tick by hand, and a host that records its calls.

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include "app/core/api/api_client.h"
#include "app/session/workspace_host.h"
#include "app/session/workspace_state.h"
#include "tests/service/test_service.h"
#include "tests/support/coro_test.h"
#include "tests/support/memory_secure_store.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/service_fixture.h"

namespace halvex::testing {

// Timers that never fire on their own; tick() runs every live timer of a period once.
class ManualTimers {
 public:
  // alive is shared with the Handle that is given out, so destroying the handle marks the entry
  // dead without removing it.
  struct Entry {
    std::chrono::milliseconds period;
    std::function<void()> tick;
    std::shared_ptr<bool> alive;
  };

  // Entries are only ever appended. A dead timer stays in entries_ with alive false, and tick and
  // liveCount skip it by that flag.
  TimerFactory factory() {
    return [this](std::chrono::milliseconds period, std::function<void()> tick) -> std::unique_ptr<WorkspaceTimer> {
      auto alive = std::make_shared<bool>(true);
      entries_.push_back({period, std::move(tick), alive});
      return std::make_unique<Handle>(alive);
    };
  }

  // The loop runs over a copy, so a tick that creates a timer does not invalidate it; a timer made
  // during this pass first fires on the next tick. The copies share each alive flag, so a timer
  // destroyed by an earlier tick in the same pass is skipped. Only exact matches fire: tick(30s)
  // leaves a 60s timer alone.
  void tick(std::chrono::milliseconds period) {
    auto entries = entries_;
    for (auto& entry : entries) {
      if (entry.period == period && *entry.alive) entry.tick();
    }
  }

  // Counts only timers whose handle still exists, for checking that the state stopped or replaced
  // a timer.
  int liveCount(std::chrono::milliseconds period) const {
    int count = 0;
    for (const auto& entry : entries_) count += entry.period == period && *entry.alive;
    return count;
  }

 private:
  struct Handle : WorkspaceTimer {
    explicit Handle(std::shared_ptr<bool> alive) : alive_(std::move(alive)) {}
    ~Handle() override { *alive_ = false; }
    std::shared_ptr<bool> alive_;
  };
  std::vector<Entry> entries_;
};

// Records each call in order. With failAwake set, awake records its call first and then throws
// HostCallFailure, so the failed call still appears in calls.
class RecordingHost : public WorkspaceHost {
 public:
  std::vector<std::string> calls;
  bool failAwake = false;

  QCoro::Task<> awake(bool keepAwake) override {
    calls.push_back(keepAwake ? "awake true" : "awake false");
    if (failAwake) throw HostCallFailure(QStringLiteral("power"), QStringLiteral("Windows power request failed"));
    co_return;
  }
  void clearTaskbarBadge() override { calls.push_back("clearTaskbarBadge"); }
};

class WorkspaceStateTest : public ScriptedServiceTest {
 protected:
  // The store is shared, so tokens and preferences written into it later through storeToken or
  // storePreference are what the client reads.
  WorkspaceStateTest() { api.setSecureStore(store); }
  // Detached work of the test (a badge check, a heartbeat) ends before the client goes.
  void TearDown() override { spinUntil([] { return false; }, std::chrono::milliseconds(150)); }

  // Default id "u1"; pass another id to sign in as a different account.
  static Json profile(const char* id = "u1") {
    return Json{{"id", id}, {"destination", "+8613800000000"}, {"nickname", "  小明 "},
                {"plan_name", "专业版"}, {"credit_balance", 1200}, {"channel", "sms"}};
  }

  void storeToken(const char* token = "tok-1") { store->entries[QStringLiteral("access_token")] = QString::fromUtf8(token); }
  // The value is stored as JSON text under halvex_pref_ plus NAME; for example
  // storePreference("theme", "dark") stores "\"dark\"" under halvex_pref_theme.
  void storePreference(const char* name, const Json& value) {
    store->entries[QStringLiteral("halvex_pref_") + QString::fromUtf8(name)] = QString::fromStdString(value.dump());
  }

  // The three loads of a signed-in window.
  void scriptAccount(const Json& me = profile()) {
    service.on("GET", "/api/v1/me").data(me);
    // Two models, and only m1 is marked platform_default.
    service.on("GET", "/api/v1/catalog/models").data(Json::array({Json{{"id", "m1"}, {"display_name", "模型一"}, {"platform_default", true}}, Json{{"id", "m2"}, {"display_name", "模型二"}}}));
    service.on("GET", "/api/v1/conversations").data(Json::array({Json{{"id", "c1"}, {"title", "第一个任务"}}}));
    service.on("GET", "/api/v1/announcements/unread").data(false);
  }

  // The state gets this fixture's host and timers, so host.calls and timers.tick observe and drive
  // it. showLogin counts each prompt and then defers to login, which answers false until a test
  // replaces it.
  std::unique_ptr<WorkspaceState> makeState(QString initialConversation = {}) {
    auto state = std::make_unique<WorkspaceState>(&api, std::move(initialConversation), nullptr, &host, timers.factory());
    WorkspaceScreens screens;
    screens.showNotice = [this](const QString& message) { notices.push_back(message); };
    screens.showLogin = [this]() -> QCoro::Task<bool> {
      ++loginsShown;
      const bool signedIn = co_await login();
      co_return signedIn;
    };
    state->setScreens(std::move(screens));
    return state;
  }

  // start alone only launches startup; runTask on startupDone blocks until it completes, so the
  // state that is returned has made its loads.
  std::unique_ptr<WorkspaceState> startedState(QString initialConversation = {}) {
    auto state = makeState(std::move(initialConversation));
    state->start();
    runTask(state->startupDone());
    return state;
  }

  // How many times the scripted service was asked METHOD PATH so far.
  std::size_t count(const char* method, const char* path) const { return service.requests(method, path).size(); }

  ManualTimers timers;
  RecordingHost host;
  std::vector<QString> notices;
  int loginsShown = 0;
  std::function<QCoro::Task<bool>()> login = []() -> QCoro::Task<bool> { co_return false; };
};

}  // namespace halvex::testing
