// The workspace's watches of video and music jobs against the scripted service: one watch per
// job, the notices at the start and the end, the pending-job preference across a sign-out and
// the next sign-in, and the poller's rejected sign-in.

#include "app/session/media_watches.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "app/core/api/api_client.h"
#include "app/core/async/detached.h"
#include "app/core/media/media_job_status.h"
#include "app/session/conversation_list.h"
#include "app/session/turn_engine.h"
#include "app/session/workspace_host.h"
#include "app/session/workspace_state.h"
#include "tests/service/test_service.h"
#include "tests/support/coro_test.h"
#include "tests/support/memory_secure_store.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/scripted_workspace_state.h"
#include "tests/support/signed_in_window.h"
#include "tests/support/virtual_clock.h"

namespace halvex::testing {
namespace {

using namespace std::chrono_literals;

// A WorkspaceHost whose only effect is recording each notify call as "title|body", so whole
// notices can be compared; the other hooks do nothing.
class NoticeHost : public WorkspaceHost {
 public:
  QCoro::Task<> awake(bool) override { co_return; }
  void clearTaskbarBadge() override {}
  void replySound() override {}
  void badgeOnly() override {}
  void notify(const QString& title, const QString& body) override { notices.push_back(title + u'|' + body); }
  std::vector<QString> notices;
};

class MediaWatchesTest : public ::testing::Test {
 protected:
  // Order matters here. The store is attached before restore reads it, the token is set after
  // restore, and the job timers are driven by the virtual clock, so a poll fires only when the
  // test advances it.
  MediaWatchesTest() {
    api.setSecureStore(store);
    // Seeded before restore reads the store, so the notification preference is already on when the
    // session starts.
    store->entries[QStringLiteral("halvex_pref_notify")] = QStringLiteral("true");
    runTask(api.restore());
    api.setToken(QStringLiteral("token-1"));
    MediaJobStatus::setTimers(api, clock.oneShots());
    state.userId = QStringLiteral("acct-1");
    state.visibleConversation = QStringLiteral("c1");
    // c2 is listed as a task conversation so its running and unread state can be checked; c1 stays
    // the visible conversation.
    state.conversations().replaceTasks({Json{{"id", "c2"}, {"title", "海报视频"}}});
    WorkspaceScreens screens;
    // Toasts shown by the workspace are captured here, separately from the host's system notices.
    screens.showNotice = [this](const QString& text) { toasts.push_back(text); };
    state.setScreens(std::move(screens));
    // Answers /me with the same account id as state.userId, the id that appears in every
    // pending-job key below.
    service.on("GET", "/api/v1/me").data(Json{{"id", "acct-1"}, {"destination", "+8613800000000"}});
  }
  // Runs the event loop for 100 ms with a predicate that is never true, letting detached tasks
  // settle before the members are destroyed.
  void TearDown() override { spinUntil([] { return false; }, 100ms); }

  void watch(const char* conversation, const char* job, bool video, bool restored = false) {
    // Started detached so the test keeps control while the watch runs. restored defaults to false,
    // the path a freshly submitted job takes.
    startDetached(engine.mediaWatches().watchMediaTask(QString::fromUtf8(conversation), QString::fromUtf8(job), restored, video));
  }
  // Once ENDPOINT's poll in flight has ended, moves the clock by one poll.
  void poll(const char* endpoint) {
    // Waits until this endpoint's status object exists and holds a scheduled poll, meaning the
    // previous request has returned; advancing the clock earlier would fire nothing.
    ASSERT_TRUE(spinUntil([&] {
      const auto status = MediaJobStatus::held(api, QString::fromUtf8(endpoint));
      return status && status->hasPendingPoll();
    }));
    // Exactly one poll delay, so each call releases exactly one request.
    clock.advance(MediaJobStatus::kPollDelay);
  }
  // Preferences sit in the secure store under the halvex_pref_ prefix; only the key's presence is
  // checked.
  bool stored(const QString& name) const { return store->entries.count(QStringLiteral("halvex_pref_") + name) > 0; }

  // Members are built in declaration order. The service comes before api, which reads its base
  // URL, and api and clock come before state, which engine uses.
  QTemporaryDir support;
  ScopedEnvironment localAppData{"LOCALAPPDATA", support.path()};
  TestService service;
  ApiClient api{QUrl(QString::fromStdString(service.baseUrl()))};
  std::shared_ptr<MemorySecureStore> store = std::make_shared<MemorySecureStore>();
  NoticeHost host;
  VirtualClock clock;
  WorkspaceState state{&api, QStringLiteral("c1"), nullptr, &host, clock.periodic()};
  ScriptedWorkspaceState screen{&api};
  TurnEngine engine{state, screen};
  std::vector<QString> toasts;
};

TEST_F(MediaWatchesTest, AVideoJobIsWatchedOnce_RememberedWhileItRuns_AndAnnouncedAtItsEnd) {
  // Two running answers, then success, so the job ends on the third request.
  service.on("GET", "/api/v1/videos/v1").data(Json{{"status", "running"}}).times(2);
  service.on("GET", "/api/v1/videos/v1").data(Json{{"status", "success"}, {"preview_path", "/v.mp4"}});
  watch("c2", "v1", true);
  // Watching the same job again must not add a watch: the single toast and the three requests in
  // total show it did not.
  watch("c2", "v1", true);
  ASSERT_TRUE(spinUntil([&] { return stored(QStringLiteral("pending-video-acct-1:v1")); }));
  EXPECT_TRUE(engine.taskRunning(QStringLiteral("c2")));
  EXPECT_EQ(toasts, (std::vector<QString>{QStringLiteral("视频任务已提交，正在生成")}));
  // The preference value is the conversation id as a JSON string.
  EXPECT_EQ(store->entries[QStringLiteral("halvex_pref_pending-video-acct-1:v1")], QStringLiteral("\"c2\""));

  // The first advance gets the second running answer, so nothing is announced yet.
  poll("/api/v1/videos/v1");
  EXPECT_TRUE(host.notices.empty());
  poll("/api/v1/videos/v1");
  ASSERT_TRUE(spinUntil([&] { return !engine.taskRunning(QStringLiteral("c2")); }));
  EXPECT_EQ(host.notices, (std::vector<QString>{QStringLiteral("视频生成完成|视频已生成，点击返回 Halvex 查看。")}));
  EXPECT_EQ(toasts.back(), QStringLiteral("视频已生成，点击返回 Halvex 查看。"));
  // The finished job marks c2 unread; c1 stays the visible conversation.
  EXPECT_EQ(state.conversations().unreadTasks(), (std::set<QString>{"c2"}));
  ASSERT_TRUE(spinUntil([&] { return !stored(QStringLiteral("pending-video-acct-1:v1")); }));
  // Three requests: the initial one plus one per advance. The duplicate watch added none.
  EXPECT_EQ(service.requests("GET", "/api/v1/videos/v1").size(), 3u);
  EXPECT_EQ(engine.mediaWatches().waitingCount(), 0u);
}

TEST_F(MediaWatchesTest, AFailedMusicJob_IsAnnouncedWithTheServicesText_AndNoToast) {
  // m1 carries the service's error text and m2 carries none, so one notice uses the service's text
  // and the other the fixed fallback.
  service.on("GET", "/api/v1/music/m1").data(Json{{"status", "failed"}, {"error", "歌词含有敏感词"}}).times(1);
  service.on("GET", "/api/v1/music/m2").data(Json{{"status", "failed"}}).times(1);
  watch("c1", "m1", false);
  watch("c1", "m2", false);
  // Both jobs fail on their first request, so no clock advance is needed.
  ASSERT_TRUE(spinUntil([&] { return host.notices.size() == 2; }));
  // The two polls may end in either order.
  EXPECT_EQ(std::set<QString>(host.notices.begin(), host.notices.end()),
            (std::set<QString>{QStringLiteral("音乐生成失败|歌词含有敏感词"),
                               QStringLiteral("音乐生成失败|音乐生成失败，打开对话查看详情。")}));
  EXPECT_TRUE(toasts.empty());
  EXPECT_TRUE(state.conversations().unreadTasks().empty());
}

TEST_F(MediaWatchesTest, AJobThatVanished_EndsWithoutANotice) {
  service.on("GET", "/api/v1/music/gone").error(404, "RESOURCE_NOT_FOUND");
  // The pending preference is seeded before a fresh restore, so the watch comes from the store
  // rather than from watch().
  store->entries[QStringLiteral("halvex_pref_pending-music-acct-1:gone")] = QStringLiteral("\"c1\"");
  runTask(api.restore());
  api.setToken(QStringLiteral("token-1"));
  engine.restoreMediaWatches();
  // A 404 ends the watch and removes its preference without any notice.
  ASSERT_TRUE(spinUntil([&] { return !stored(QStringLiteral("pending-music-acct-1:gone")); }));
  EXPECT_TRUE(host.notices.empty());
  EXPECT_FALSE(engine.taskRunning(QStringLiteral("c1")));
}

TEST_F(MediaWatchesTest, SigningOutKeepsThePendingJob_AndTheNextSignInWatchesItAgainQuietly) {
  service.on("GET", "/api/v1/videos/v9").data(Json{{"status", "running"}});
  watch("c2", "v9", true);
  ASSERT_TRUE(spinUntil([&] { return stored(QStringLiteral("pending-video-acct-1:v9")); }));
  // A count of one means the watch is waiting between polls.
  ASSERT_TRUE(spinUntil([&] { return engine.mediaWatches().waitingCount() == 1; }));

  // Clearing the session drops the live watch but leaves its preference in the store.
  runTask(state.clearSession());
  ASSERT_TRUE(spinUntil([&] { return engine.mediaWatches().waitingCount() == 0; }));
  EXPECT_FALSE(engine.taskRunning(QStringLiteral("c2")));
  EXPECT_TRUE(stored(QStringLiteral("pending-video-acct-1:v9")));
  EXPECT_TRUE(host.notices.empty());

  // The next sign-in of the same account restores the watch from the preference.
  toasts.clear();
  // The store's write log is snapshotted so later writes can be checked: a restored watch must not
  // write its pending key again.
  const std::size_t writes = store->log.size();
  // Sign-in is scripted, then the new token is saved and the refresh run; the refresh restores the
  // watch from the preference.
  scriptSignedInWindow(service, "海报视频", Json::array());
  runTask(api.saveToken(QStringLiteral("token-2")));
  runTask(state.refresh(false));
  ASSERT_TRUE(spinUntil([&] { return engine.mediaWatches().waitingCount() == 1; }));
  EXPECT_TRUE(engine.taskRunning(QStringLiteral("c2")));
  // The restored watch shows no submission toast, unlike a freshly started one.
  EXPECT_TRUE(toasts.empty());
  for (std::size_t entry = writes; entry < store->log.size(); ++entry) {
    EXPECT_FALSE(store->log[entry].contains(QStringLiteral("pending-video"))) << store->log[entry].toStdString();
  }
  // The restored watch polls under the new sign-in.
  EXPECT_TRUE(spinUntil([&] {
    const auto polled = service.requests("GET", "/api/v1/videos/v9");
    // The last poll must carry token-2, so the watch reads the current token rather than keeping
    // the one it started with.
    return !polled.empty() && polled.back().header("Authorization") == "Bearer token-2";
  }));
  // The job answers running forever, so the waits are stopped explicitly before teardown.
  engine.stopMediaWaits();
}

TEST_F(MediaWatchesTest, ARejectedSignInWhilePolling_SignsTheUserOut) {
  // Every poll is rejected as unauthenticated.
  service.on("GET", "/api/v1/videos/v5").error(401, "UNAUTHENTICATED");
  watch("c1", "v5", true);
  // The rejected poll clears the token, and with it the signed-in user id.
  ASSERT_TRUE(spinUntil([&] { return api.token().isEmpty(); }));
  EXPECT_TRUE(state.userId.isEmpty());
  // The preference stays for the next sign-in of the account.
  EXPECT_TRUE(stored(QStringLiteral("pending-video-acct-1:v5")));
}

}  // namespace
}  // namespace halvex::testing
