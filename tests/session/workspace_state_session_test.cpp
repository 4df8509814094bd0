// Sign-in on demand, the profile and announcement refreshes, logout and session expiry.

#include <QTimer>
#include <qcoro/qcorotimer.h>

#include "app/session/conversation_list.h"
#include "tests/support/workspace_state_fixture.h"

namespace halvex::testing {
namespace {

using namespace std::chrono_literals;

// A sign-in that stores TOKEN as the dialog would.
std::function<QCoro::Task<bool>()> signingIn(ApiClient& api, QString token) {
  // Captures the client by reference, so the closure must not outlive it. It saves the token and
  // reports a completed sign-in.
  return [&api, token]() -> QCoro::Task<bool> {
    co_await api.saveToken(token);
    co_return true;
  };
}

TEST_F(WorkspaceStateTest, EnsureAuthenticated_WithTokenAnswersTrueWithoutCalls) {
  storeToken();
  scriptAccount();
  auto state = startedState();
  // The requests made during start-up are cleared, so the check below sees only what
  // ensureAuthenticated sends.
  service.clearRequests();
  EXPECT_TRUE(runTask(state->ensureAuthenticated()));
  EXPECT_EQ(loginsShown, 0);
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(WorkspaceStateTest, EnsureAuthenticated_AfterSignInLoadsTheAccountInParallel) {
  // No token is stored, so the login callback runs once and the account is then loaded from the
  // scripted routes.
  auto state = startedState();
  scriptAccount();
  login = signingIn(api, QStringLiteral("tok-new"));
  EXPECT_TRUE(runTask(state->ensureAuthenticated()));
  EXPECT_EQ(loginsShown, 1);
  EXPECT_FALSE(state->loginOpen);
  EXPECT_EQ(state->destination, QStringLiteral("+8613800000000"));
  EXPECT_EQ(state->conversations().tasks().size(), 1u);
  EXPECT_TRUE(state->hasProfileTimer());
  // The saved token lands in the store under access_token.
  EXPECT_EQ(store->entries[QStringLiteral("access_token")], QStringLiteral("tok-new"));
}

TEST_F(WorkspaceStateTest, EnsureAuthenticated_WhileBusyOrDeclinedAnswersFalse) {
  auto state = startedState();
  // While an operation is performing, the dialog is not even shown.
  state->performing = true;
  EXPECT_FALSE(runTask(state->ensureAuthenticated()));
  EXPECT_EQ(loginsShown, 0);
  state->performing = false;
  EXPECT_FALSE(runTask(state->ensureAuthenticated()));  // the dialog closed without a sign-in
  EXPECT_EQ(loginsShown, 1);
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(WorkspaceStateTest, EnsureAuthenticated_RefreshFailureAnswersFalseWithErrorLine) {
  auto state = startedState();
  // Sign-in succeeds but the profile fails with 500. ensureAuthenticated answers false, shows an
  // error line and applies no destination.
  service.on("GET", "/api/v1/me").error(500, "INTERNAL");
  service.on("GET", "/api/v1/catalog/models").data(Json::array());
  service.on("GET", "/api/v1/conversations").data(Json::array());
  login = signingIn(api, QStringLiteral("tok-new"));
  EXPECT_FALSE(runTask(state->ensureAuthenticated()));
  EXPECT_FALSE(state->errorLine().isEmpty());
  EXPECT_TRUE(state->destination.isEmpty());
}

TEST_F(WorkspaceStateTest, RefreshAfterTokenChanged_AppliesNothing) {
  storeToken();
  scriptAccount();
  auto state = startedState();
  service.clearRoutes();
  // The profile answer for u2 is delayed 300 ms so that the token can change while the request is
  // in flight.
  service.on("GET", "/api/v1/me").delay(300ms).data(profile("u2"));
  service.on("GET", "/api/v1/catalog/models").data(Json::array());
  service.on("GET", "/api/v1/conversations").data(Json::array());
  auto refreshing = state->refresh();
  ASSERT_TRUE(service.waitForRequest("/api/v1/me"));
  // After the token changes, the refresh's answer belongs to the old token and is dropped. The
  // user stays u1 and the one loaded task remains.
  api.setToken(QStringLiteral("tok-other"));
  runTask(std::move(refreshing));
  EXPECT_EQ(state->userId, QStringLiteral("u1"));
  EXPECT_EQ(state->conversations().tasks().size(), 1u);
}

TEST_F(WorkspaceStateTest, AnnouncementAnswerAfterSignOut_IsDropped) {
  storeToken();
  scriptAccount();
  auto state = startedState();
  service.clearRoutes();
  // The unread answer waits 300 ms, long enough for clearSession to run first.
  service.on("GET", "/api/v1/announcements/unread").delay(300ms).data(true);
  auto checking = state->refreshAnnouncementBadge();
  ASSERT_TRUE(service.waitForRequest("/api/v1/announcements/unread"));
  runTask(state->clearSession());
  runTask(std::move(checking));
  EXPECT_FALSE(state->unreadAnnouncements);
}

TEST_F(WorkspaceStateTest, ProfileRefreshRejected_SignsOut) {
  storeToken();
  scriptAccount();
  auto state = startedState();
  service.clearRoutes();
  // A 401 on a profile refresh clears the token and the user and shows the expiry notice once.
  service.on("GET", "/api/v1/me").error(401, "UNAUTHENTICATED");
  runTask(state->refreshProfile());
  EXPECT_TRUE(api.token().isEmpty());
  EXPECT_TRUE(state->userId.isEmpty());
  EXPECT_EQ(notices, std::vector<QString>{QStringLiteral("登录已过期，请重新登录")});
}

TEST_F(WorkspaceStateTest, Logout_SignsOutAtTheServiceAndClearsTheSession) {
  storeToken();
  scriptAccount();
  auto state = startedState();
  // A remembered model and an unread mark are set, so the checks after logout show what a sign-out
  // keeps and what it clears.
  state->models().rememberTaskModel(QStringLiteral("c1"), QStringLiteral("m2"));
  state->conversations().markUnread(QStringLiteral("c1"));
  service.on("POST", "/api/v1/auth/logout").data(nullptr);
  runTask(state->logout());

  EXPECT_EQ(count("POST", "/api/v1/auth/logout"), 1u);
  EXPECT_TRUE(api.token().isEmpty());
  EXPECT_EQ(store->entries.count(QStringLiteral("access_token")), 0u);
  EXPECT_TRUE(state->userId.isEmpty());
  EXPECT_TRUE(state->destination.isEmpty());
  EXPECT_TRUE(state->conversations().tasks().empty());
  EXPECT_TRUE(state->conversations().unreadTasks().empty());
  // Plan and balance return to their initial texts.
  EXPECT_EQ(state->planName, QStringLiteral("未开通"));
  EXPECT_EQ(state->creditBalance, QStringLiteral("—"));
  EXPECT_FALSE(state->hasProfileTimer());
  EXPECT_FALSE(state->hasPermissionsTimer());
  EXPECT_FALSE(state->hasHeartbeatTimer());
  EXPECT_TRUE(state->hasRemotePollTimer());  // keeps ticking idly until the next sign-in
  // Remembered choices are keyed by account and stay.
  state->userId = QStringLiteral("u1");  // the same account signing in again finds them
  EXPECT_EQ(state->models().taskModelKey(QStringLiteral("c1")), QStringLiteral("task-model-u1:c1"));
  EXPECT_TRUE(state->models().heldTaskModel(QStringLiteral("c1")));
  EXPECT_EQ(state->models().catalog().size(), 2u);
}

TEST_F(WorkspaceStateTest, LogoutUnreachable_KeepsTheAccountSignedInWithErrorLine) {
  storeToken();
  scriptAccount();
  auto state = startedState();
  // The connection drops before any answer, so the logout keeps the token and the user and shows
  // the connection text.
  service.on("POST", "/api/v1/auth/logout").dropBeforeAnswer();
  runTask(state->logout());
  EXPECT_EQ(api.token(), QStringLiteral("tok-1"));
  EXPECT_EQ(state->userId, QStringLiteral("u1"));
  EXPECT_EQ(state->errorLine(), QStringLiteral("无法连接服务器，请检查网络后重试"));
  EXPECT_FALSE(state->performing);
}

TEST_F(WorkspaceStateTest, Perform_TurnsFailuresIntoTheErrorLine) {
  auto state = startedState();
  // An ApiFailure's own message becomes the error line. Any other exception gives the general
  // text, and performing is false after both.
  runTask(state->perform([]() -> QCoro::Task<> {
    throw ApiFailure(QStringLiteral("账号或密码错误"));
    co_return;
  }));
  EXPECT_EQ(state->errorLine(), QStringLiteral("账号或密码错误"));
  runTask(state->perform([]() -> QCoro::Task<> {
    throw std::runtime_error("disk");
    co_return;
  }));
  EXPECT_EQ(state->errorLine(), QStringLiteral("操作失败，请检查网络与本机安全存储后重试"));
  EXPECT_FALSE(state->performing);
}

TEST_F(WorkspaceStateTest, Perform_OverlappingOperationsKeepTheFlagUntilTheLastEnds) {
  auto state = startedState();
  // Each operation waits on its own timer, so the first can end while the second still runs.
  const auto waiting = [](std::chrono::milliseconds delay) {
    return [delay]() -> QCoro::Task<> {
      QTimer timer;
      timer.setSingleShot(true);
      timer.start(delay);
      co_await timer;
    };
  };
  bool shortDone = false;
  bool longDone = false;
  // Marks done only after the task completes, so the test can see each end on its own.
  const auto track = [](QCoro::Task<> task, bool& done) -> QCoro::Task<> {
    co_await std::move(task);
    done = true;
  };
  auto first = track(state->perform(waiting(30ms)), shortDone);
  auto second = track(state->perform(waiting(300ms)), longDone);
  ASSERT_TRUE(spinUntil([&] { return shortDone; }));
  EXPECT_FALSE(longDone);
  EXPECT_TRUE(state->performing);
  ASSERT_TRUE(spinUntil([&] { return longDone; }));
  EXPECT_FALSE(state->performing);
}

TEST_F(WorkspaceStateTest, ProfileWithoutIdOrBalance_LeavesDefaults) {
  storeToken();
  // The profile holds only a destination. The destination is applied, while the user id and the
  // balance keep their initial values.
  scriptAccount(Json{{"destination", "+8613900000000"}});
  auto state = startedState();
  EXPECT_TRUE(state->userId.isEmpty());
  EXPECT_EQ(state->creditBalance, QStringLiteral("—"));
  EXPECT_EQ(state->destination, QStringLiteral("+8613900000000"));
}

}  // namespace
}  // namespace halvex::testing
