// Start-up, restore, the periodic timers and shut-down of the workspace state.

#include <qcoro/qcorotimer.h>

#include "app/core/api/json_members.h"
#include "app/session/conversation_history.h"
#include "app/session/conversation_list.h"
#include "tests/support/workspace_state_fixture.h"

namespace halvex::testing {
namespace {

using namespace std::chrono_literals;

TEST_F(WorkspaceStateTest, StartWithoutToken_KeepsInitialValuesAndCallsNoService) {
  // No token is stored, so start-up finishes without any request, every field keeps its initial
  // value and no timer starts.
  auto state = startedState();

  EXPECT_FALSE(state->starting);
  EXPECT_FALSE(state->performing);
  EXPECT_TRUE(service.requests().empty());
  EXPECT_EQ(state->planName, QStringLiteral("未开通"));
  EXPECT_EQ(state->creditBalance, QStringLiteral("—"));
  EXPECT_EQ(state->channel, QStringLiteral("sms"));
  EXPECT_TRUE(state->models().selectedModel().isEmpty());
  EXPECT_FALSE(state->hasProfileTimer());
  EXPECT_FALSE(state->hasRemotePollTimer());
  EXPECT_TRUE(state->errorLine().isEmpty());
}

TEST_F(WorkspaceStateTest, StartWithToken_LoadsAccountCatalogAndConversationsAndStartsTimers) {
  storeToken();
  // A stored font size of 16 is not applied at start-up; the size reads 15 below.
  storePreference("fontSize", 16);
  scriptAccount();
  auto state = startedState();

  // Each of the three start-up routes is called exactly once.
  EXPECT_EQ(count("GET", "/api/v1/me"), 1u);
  EXPECT_EQ(count("GET", "/api/v1/catalog/models"), 1u);
  EXPECT_EQ(count("GET", "/api/v1/conversations"), 1u);
  EXPECT_EQ(state->userId, QStringLiteral("u1"));
  EXPECT_EQ(state->destination, QStringLiteral("+8613800000000"));
  EXPECT_EQ(state->nickname, QStringLiteral("小明"));
  EXPECT_EQ(state->creditBalance, QStringLiteral("1200"));
  EXPECT_EQ(state->planName, QStringLiteral("专业版"));
  EXPECT_EQ(state->conversations().tasks().size(), 1u);
  EXPECT_EQ(state->models().catalog().size(), 2u);
  EXPECT_EQ(state->models().selectedModel(), QStringLiteral("m1"));  // the platform default
  EXPECT_EQ(state->chatFontSize, 15);  // the profile has none: 15 wins over the stored preference
  // All four periodic timers run once an account is loaded.
  EXPECT_TRUE(state->hasProfileTimer());
  EXPECT_TRUE(state->hasPermissionsTimer());
  EXPECT_TRUE(state->hasHeartbeatTimer());
  EXPECT_TRUE(state->hasRemotePollTimer());
  EXPECT_FALSE(state->performing);
  // Every request carried the restored token.
  for (const auto& request : service.requests()) EXPECT_EQ(request.header("authorization"), "Bearer tok-1");
}

TEST_F(WorkspaceStateTest, StartWithInitialConversation_LoadsItsLastPageBeforeRecordingTheVisit) {
  storeToken();
  scriptAccount();
  // The history row names its model by the display name 模型二, and restoring it selects m2.
  service.on("GET", "/api/v1/conversations/c1/messages")
      .data(Json::array({Json{{"id", "x1"}, {"role", "assistant"}, {"model_name", "模型二"}}}));
  auto state = startedState(QStringLiteral("c1"));

  ASSERT_EQ(count("GET", "/api/v1/conversations/c1/messages"), 1u);
  // Exactly one page request, limited to 50 rows, is made for the initial conversation.
  EXPECT_EQ(service.requests("GET", "/api/v1/conversations/c1/messages")[0].query("limit"), "50");
  EXPECT_EQ(state->visibleConversation, QStringLiteral("c1"));
  EXPECT_EQ(state->history().messages().size(), 1u);
  EXPECT_EQ(state->models().selectedModel(), QStringLiteral("m2"));  // named by the history
  // The visit to c1 is recorded after its load, as the second entry after the starting one.
  ASSERT_EQ(state->navigation().visits().visits().size(), 2);
  EXPECT_EQ(state->navigation().visits().visits().back().conversationId, QStringLiteral("c1"));
}

TEST_F(WorkspaceStateTest, AwakePreference_AsksHostBeforeTheAccountLoads) {
  storeToken();
  storePreference("awake", true);
  scriptAccount();
  auto state = startedState();
  // The host receives the awake request as its only call, and the account still loads.
  ASSERT_EQ(host.calls, std::vector<std::string>{"awake true"});
  EXPECT_EQ(state->userId, QStringLiteral("u1"));
}

// Keeping the computer awake is optional: a refusing host must not cost the window its account.
TEST_F(WorkspaceStateTest, AwakeFailure_DoesNotStopTheAccountLoad) {
  storeToken();
  storePreference("awake", true);
  scriptAccount();
  // The host refuses the awake request. The account still loads and no error line is shown.
  host.failAwake = true;
  auto state = startedState();
  EXPECT_EQ(state->userId, QStringLiteral("u1"));
  EXPECT_EQ(state->conversations().tasks().size(), 1u);
  EXPECT_TRUE(state->errorLine().isEmpty());
}

TEST_F(WorkspaceStateTest, RestoreFailure_ShowsGeneralTextAndLoadsNothing) {
  storeToken();
  // Reading the store fails, so start-up ends at once with the general text and sends nothing.
  store->failReads = true;
  auto state = startedState();
  EXPECT_FALSE(state->starting);
  EXPECT_EQ(state->errorLine(), QStringLiteral("操作失败，请检查网络与本机安全存储后重试"));
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(WorkspaceStateTest, RejectedTokenAtStart_SignsOutWithNotice) {
  storeToken();
  // A 401 for the profile at start signs out. The token leaves the client and the store, one
  // expiry notice appears, and the error line stays empty. No profile timer starts, and the host's
  // only call clears the taskbar badge.
  service.on("GET", "/api/v1/me").error(401, "UNAUTHENTICATED");
  service.on("GET", "/api/v1/catalog/models").data(Json::array());
  service.on("GET", "/api/v1/conversations").data(Json::array());
  auto state = startedState();
  EXPECT_TRUE(api.token().isEmpty());
  EXPECT_EQ(store->entries.count(QStringLiteral("access_token")), 0u);
  EXPECT_EQ(notices, std::vector<QString>{QStringLiteral("登录已过期，请重新登录")});
  EXPECT_TRUE(state->errorLine().isEmpty());
  EXPECT_FALSE(state->hasProfileTimer());
  EXPECT_EQ(host.calls, std::vector<std::string>{"clearTaskbarBadge"});
}

TEST_F(WorkspaceStateTest, FailedLoad_AppliesNothingAndShowsTheServiceMessage) {
  storeToken();
  service.on("GET", "/api/v1/me").data(profile());
  // Only the catalogue fails. The profile and conversation answers succeed, yet neither the user
  // nor the conversation is applied.
  service.on("GET", "/api/v1/catalog/models").error(500, "INTERNAL");
  service.on("GET", "/api/v1/conversations").data(Json::array({Json{{"id", "c1"}}}));
  auto state = startedState();
  EXPECT_TRUE(state->userId.isEmpty());
  EXPECT_TRUE(state->conversations().tasks().empty());
  EXPECT_FALSE(state->errorLine().isEmpty());
  EXPECT_EQ(state->navigation().visits().visits().size(), 1);  // no visit recorded after a failed start
}

TEST_F(WorkspaceStateTest, DisposeWhileRestoring_StopsStartupAndSendsNothing) {
  storeToken();
  scriptAccount();
  // Delays the store so that dispose can run before start-up gets past restoring.
  store->delays = {5};
  auto state = makeState();
  state->start();
  state->dispose();
  // After dispose, start-up ends without a request and applies nothing, so starting stays true.
  runTask(state->startupDone());
  EXPECT_TRUE(service.requests().empty());
  EXPECT_TRUE(state->starting);  // not shown any more: nothing is applied
  EXPECT_EQ(api.token(), QStringLiteral("tok-1"));
}

TEST_F(WorkspaceStateTest, ProfileTick_SkipsWhileTheLastRefreshStillRuns) {
  storeToken();
  scriptAccount();
  auto state = startedState();
  service.clearRoutes();
  service.clearRequests();
  // The profile answer is held for 400 ms, so the second tick arrives while the first refresh is
  // still running.
  service.on("GET", "/api/v1/me").delay(400ms).data(profile());
  service.on("GET", "/api/v1/announcements/unread").data(true);

  timers.tick(WorkspaceState::kProfilePeriod);
  ASSERT_TRUE(service.waitForRequest("/api/v1/me"));
  // The second tick finds the refresh still running and sends nothing; the count stays at 1.
  timers.tick(WorkspaceState::kProfilePeriod);
  ASSERT_TRUE(spinUntil([&] { return !state->profileRefreshing; }));
  EXPECT_EQ(count("GET", "/api/v1/me"), 1u);
  // The unread route's answer has been applied by the time the refresh ends.
  EXPECT_TRUE(state->unreadAnnouncements);
}

TEST_F(WorkspaceStateTest, DeviceTimers_SkipAndJoinWhileTheirWorkRuns) {
  storeToken();
  scriptAccount();
  int syncs = 0, heartbeats = 0, polls = 0;
  std::vector<std::shared_ptr<bool>> gates;
  // Each held run adds its own gate and checks it every 5 ms until the test opens it, so the work
  // stays in flight as long as the test needs.
  auto hold = [&gates]() -> QCoro::Task<> {
    auto open = std::make_shared<bool>(false);
    gates.push_back(open);
    while (!*open) co_await QCoro::sleepFor(std::chrono::milliseconds(5));
  };
  auto state = makeState();
  // Each of the three works counts its run before holding on a gate.
  state->setDeviceWork({[&]() -> QCoro::Task<> { ++syncs; co_await hold(); },
                        [&]() -> QCoro::Task<> { ++heartbeats; co_await hold(); },
                        [&]() -> QCoro::Task<> { ++polls; co_await hold(); }});
  state->start();
  runTask(state->startupDone());
  // The first runs came from startProfileRefresh, before the profile was known: the poll did
  // nothing then, and refresh found the timers held.
  EXPECT_EQ(syncs, 1);
  EXPECT_EQ(heartbeats, 1);
  EXPECT_EQ(polls, 0);

  // The poll tick starts the first poll, which now holds on its gate.
  timers.tick(WorkspaceState::kRemotePollPeriod);
  EXPECT_EQ(polls, 1);
  // These ticks arrive while the sync, the heartbeat and the poll each still wait on their gate.
  timers.tick(WorkspaceState::kPermissionsPeriod);
  timers.tick(WorkspaceState::kHeartbeatPeriod);
  timers.tick(WorkspaceState::kRemotePollPeriod);
  EXPECT_EQ(syncs, 1);  // joined the sync in flight
  EXPECT_EQ(heartbeats, 1);
  EXPECT_EQ(polls, 1);
  // Opening every gate lets the held runs end, and the next poll tick then runs a second poll.
  for (auto& gate : gates) *gate = true;
  spinUntil([&] { return !state->heartbeatRunning && !state->remotePollRunning; });
  timers.tick(WorkspaceState::kRemotePollPeriod);
  EXPECT_EQ(polls, 2);
  // The second poll added a new gate; opening it lets that run end before the test finishes.
  for (auto& gate : gates) *gate = true;
  spinUntil([&] { return !state->remotePollRunning; });
}

TEST_F(WorkspaceStateTest, Dispose_StopsEveryTimer) {
  storeToken();
  scriptAccount();
  auto state = startedState();
  EXPECT_EQ(timers.liveCount(WorkspaceState::kProfilePeriod), 2);  // profile and heartbeat
  state->dispose();
  // No timer of either period is left running.
  EXPECT_EQ(timers.liveCount(WorkspaceState::kProfilePeriod), 0);
  EXPECT_EQ(timers.liveCount(WorkspaceState::kRemotePollPeriod), 0);
  EXPECT_FALSE(state->isMounted());
}

TEST_F(WorkspaceStateTest, NewConversation_ShowsAnEmptyNewTaskWithTheDefaultModel) {
  storeToken();
  scriptAccount();
  service.on("GET", "/api/v1/conversations/c1/messages").data(Json::array({Json{{"id", "x1"}}}));
  auto state = startedState(QStringLiteral("c1"));
  // An explicit choice made before the new conversation.
  state->models().selectModel(QStringLiteral("m2"));
  state->setErrorLine(QStringLiteral("旧的错误"));
  // The empty key is the new conversation's project folder.
  state->projectFolders[QString()] = QStringLiteral("/tmp/p");
  // Clears the shown conversation, its rows, the error line and that folder, keeps m2 selected,
  // and records a chat visit with no conversation.
  state->newConversation();
  EXPECT_TRUE(state->visibleConversation.isEmpty());
  EXPECT_TRUE(state->history().messages().empty());
  EXPECT_TRUE(state->errorLine().isEmpty());
  EXPECT_EQ(state->projectFolders.count(QString()), 0u);
  EXPECT_EQ(state->models().selectedModel(), QStringLiteral("m2"));  // the explicit choice became the default
  EXPECT_EQ(state->navigation().visits().visits().back(), (WorkspaceVisit{WorkspaceSection::Chat, QString()}));
}

// The new task's draft, with its enabled skill and expert, comes back after a restart.
TEST_F(WorkspaceStateTest, Restart_BringsBackTheNewTasksDraftWithItsSkillAndExpert) {
  storeToken();
  scriptAccount();
  // The new task's draft is stored under the account with an empty conversation id and names skill
  // s1 and expert e1.
  storePreference("composer-draft-u1:", Json{{"text", "写一份周报"},
                                            {"skill", Json{{"id", "s1"}, {"name", "周报"}}},
                                            {"expert", Json{{"id", "e1"}, {"profile", Json{{"name", "老王"}, {"avatar", ""}}}}}});
  // Without this enabled entry the skill would be dropped, as the next test shows.
  storePreference("installed-skill-u1:s1", "enabled");
  auto state = startedState();
  EXPECT_EQ(state->composer().text(), QStringLiteral("写一份周报"));
  ASSERT_TRUE(state->composer().referencedSkill());
  EXPECT_EQ(jsonTextOrEmpty(*state->composer().referencedSkill(), "id"), QStringLiteral("s1"));
  ASSERT_TRUE(state->composer().visibleExpert());
  // The caret waits at the end of the restored text.
  EXPECT_EQ(state->composer().takeLoadedSelection(), DraftSelection::collapsed(5));
}

TEST_F(WorkspaceStateTest, Restart_DropsADraftSkillThatIsDisabledOrNotInstalled) {
  // The skill entry is either marked disabled or absent; the empty string stores nothing.
  for (const char* installed : {"disabled", ""}) {
    SCOPED_TRACE(installed);
    store->entries.clear();
    storeToken();
    scriptAccount();
    storePreference("composer-draft-u1:", Json{{"text", "草稿"}, {"skill", Json{{"id", "s1"}}}});
    if (*installed) storePreference("installed-skill-u1:s1", installed);
    auto state = startedState();
    EXPECT_EQ(state->composer().text(), QStringLiteral("草稿"));
    EXPECT_FALSE(state->composer().referencedSkill());
  }
}

// A sent message whose reply never arrived comes back into the composer of its conversation; one
// whose answer is in the history does not, and its marked draft goes.
TEST_F(WorkspaceStateTest, Restart_BringsBackAnUnansweredSendOnly) {
  struct Case {
    const char* answeredRequest;
    const char* shown;
    bool draftKept;
  };
  // The history's assistant row answers request k-other in the first case and k1 in the second.
  // The draft was sent as k1.
  for (const Case& c : {Case{"k-other", "还没回复的问题", true}, Case{"k1", "", false}}) {
    SCOPED_TRACE(c.answeredRequest);
    store->entries.clear();
    service.clearRoutes();
    storeToken();
    scriptAccount();
    service.on("GET", "/api/v1/conversations/c1/messages")
        .data(Json::array({Json{{"id", "x1"}, {"role", "assistant"}, {"request_id", c.answeredRequest}}}));
    storePreference("composer-draft-u1:c1", Json{{"text", "还没回复的问题"}, {"request", "k1"}});
    auto state = startedState(QStringLiteral("c1"));
    // If the send is unanswered its text comes back into the composer; if it is answered, the
    // composer is empty.
    EXPECT_EQ(state->composer().text(), QString::fromUtf8(c.shown));
    runTask(state->composer().drafts().writesDone());
    // Once the draft writes settle, the marked draft stays only when its send went unanswered.
    EXPECT_EQ(store->entries.count(QStringLiteral("halvex_pref_composer-draft-u1:c1")), c.draftKept ? 1u : 0u);
  }
}

// Text the user typed into the new task while the account loaded is not replaced by its draft.
TEST_F(WorkspaceStateTest, TypedBeforeTheAccountLoaded_KeepsTheTypedText) {
  storeToken();
  scriptAccount();
  storePreference("composer-draft-u1:", Json{{"text", "旧草稿"}});
  auto state = makeState();
  // Text typed into the new task before start runs.
  state->composer().textEdited(QStringLiteral("刚打的字"));
  state->start();
  runTask(state->startupDone());
  EXPECT_EQ(state->composer().text(), QStringLiteral("刚打的字"));
}

// Signing in again (the same account) brings back the draft written before the sign-out; the
// media choices are kept through the sign-out.
TEST_F(WorkspaceStateTest, SignInAgain_BringsBackTheDraftAndKeepsMediaChoices) {
  storeToken();
  scriptAccount();
  auto state = startedState();
  // Written into the new task's draft before the sign-out.
  state->composer().textEdited(QStringLiteral("登出前写的"));
  state->mediaChoices[QString()] = {{QStringLiteral("kind"), QStringLiteral("图片")}};
  service.on("POST", "/api/v1/auth/logout").data(nullptr);
  runTask(state->logout());
  // Logout empties the composer but keeps the media choices.
  EXPECT_TRUE(state->composer().text().isEmpty());
  EXPECT_EQ(state->mediaChoices.size(), 1u);

  login = [this]() -> QCoro::Task<bool> {
    co_await api.saveToken(QStringLiteral("tok-2"));
    co_return true;
  };
  // Signing in with another token loads the same profile u1, whose stored draft comes back.
  EXPECT_TRUE(runTask(state->ensureAuthenticated()));
  EXPECT_EQ(state->composer().text(), QStringLiteral("登出前写的"));
}

// The conversations' projects follow their groups every 45 s, also after they changed elsewhere.
TEST_F(WorkspaceStateTest, MaterialTimer_SyncsTheGroupsEvery45Seconds) {
  const std::string id = "0123abcd-0000-4000-8000-00000000c0de";
  storeToken();
  scriptAccount();
  // The service route that receives the conversation's project material.
  service.on("PUT", "/api/v1/project-materials/tasks/" + id).data(nullptr);
  auto state = startedState();
  ASSERT_TRUE(state->hasMaterialTimer());
  // The group labels are keyed by the account's destination, and the conversation is placed in
  // group g1.
  storePreference("group-labels-+8613800000000", Json{{"g1", "周报"}});
  storePreference(("chat-group-+8613800000000-" + id).c_str(), "g1");
  // Restoring again makes the client read the preferences just stored.
  runTask(api.restore());
  timers.tick(WorkspaceState::kMaterialPeriod);
  // The group's label is written under the user id and the conversation id.
  const QString sent = QStringLiteral("material-group-u1-") + QString::fromStdString(id);
  ASSERT_TRUE(spinUntil([&] { return api.preference(sent).has_value(); }));
  EXPECT_EQ(api.preference(sent), Json("周报"));
  // A sign-out keeps the timer; its ticks then do nothing.
  service.on("POST", "/api/v1/auth/logout").data(nullptr);
  runTask(state->logout());
  // The timer survives the sign-out, and only dispose removes it.
  EXPECT_TRUE(state->hasMaterialTimer());
  state->dispose();
  EXPECT_FALSE(state->hasMaterialTimer());
}

}  // namespace
}  // namespace halvex::testing
