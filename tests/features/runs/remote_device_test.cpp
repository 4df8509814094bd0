// This computer as a desktop device: the heartbeat and its undo receipts, the permission sync,
// the poll for a task of another device and the remote turn that runs it, headless against the
// scripted service.

#include "app/features/runs/remote_device.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSysInfo>
#include <QTemporaryDir>

#include "app/core/api/api_client.h"
#include "app/core/async/detached.h"
#include "app/features/projects/file_change_journal.h"
#include "app/features/runs/desktop_runs.h"
#include "app/session/conversation_list.h"
#include "app/session/turn_engine.h"
#include "app/session/workspace_host.h"
#include "app/session/workspace_state.h"
#include "tests/features/runs/project_run_fixture.h"
#include "tests/service/test_service.h"
#include "tests/support/coro_test.h"
#include "tests/support/memory_secure_store.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/scripted_workspace_state.h"
#include "tests/support/virtual_clock.h"

namespace halvex::runs {
namespace {

using namespace std::chrono_literals;
using halvex::testing::Json;
using halvex::testing::runTask;
using halvex::testing::spinUntil;
using halvex::testing::TestService;

// Workspace host whose wake, badge-clearing and sound hooks do nothing. Only badgeOnly and notify
// are recorded, in call order, into notices: a badge as "badge" and a notification as
// "title|body". Tests can then assert which announcement a finished remote turn made, or that it
// made none.
class NoticeHost : public WorkspaceHost {
 public:
  QCoro::Task<> awake(bool) override { co_return; }
  void clearTaskbarBadge() override {}
  void replySound() override {}
  void badgeOnly() override { notices.push_back(QStringLiteral("badge")); }
  void notify(const QString& title, const QString& body) override { notices.push_back(title + u'|' + body); }
  std::vector<QString> notices;
};

// The three device endpoints that the tests count requests against: the heartbeat, the permission
// sync and the poll for the next action of another device.
const std::string kHeartbeat = "/api/v1/devices/desktop/heartbeat";
const std::string kSync = "/api/v1/devices/desktop/permissions/sync";
const std::string kNext = "/api/v1/devices/desktop/next-action";

class RemoteDeviceTest : public ::testing::Test {
 protected:
  // Order matters here. The secure store is attached before the token is saved, and /api/v1/me is
  // scripted before it is requested. deviceId is read for account acct-1 after sign-in, and every
  // device body below is compared with it. playDesktopDevices installs the scripted device routes,
  // and the message route answers an empty list.
  RemoteDeviceTest() {
    api.setSecureStore(store);
    service.on("GET", "/api/v1/me").data(Json{{"id", "acct-1"}, {"destination", "+8613800000000"}});
    runTask(api.saveToken(QStringLiteral("token-1")));
    runTask(api.request(QStringLiteral("/api/v1/me")));
    state.userId = QStringLiteral("acct-1");
    state.performing = false;
    state.visibleConversation = QStringLiteral("c1");
    // Hands the state the device's work. The tests then drive RemoteDevice only through the
    // state's heartbeat, sync and poll calls.
    state.setDeviceWork(device.work());
    state.conversations().replaceTasks({Json{{"id", "c1"}, {"title", "整理文件"}}});
    deviceId = runTask(api.desktopDeviceId(QStringLiteral("acct-1")));
    service.playDesktopDevices();
    service.on("GET", "/api/v1/conversations/*/messages").data(Json::array());
  }
  // Spins the event loop for 100 ms on a predicate that never holds. Detached coroutines and
  // delayed replies can then settle before the fixture's members are destroyed.
  void TearDown() override { spinUntil([] { return false; }, 100ms); }

  // Every callback reads live fixture state through this. isActive is true only while the turn is
  // among the engine's active turns. refresh and rememberProjectRoot do nothing. remoteFullAccess
  // is true only for conversations in state.remoteDesktopAccess, which the permission sync fills.
  // This is called while runs is being initialised, which works because state and engine are
  // declared, and so constructed, before runs.
  RunWorkspace workspace() {
    RunWorkspace shown;
    shown.isShown = [this] { return state.isMounted(); };
    shown.visibleConversation = [this] { return state.visibleConversation; };
    shown.isActive = [this](const TurnHandle& turn) {
      const auto& active = engine.activeTurns();
      return std::find(active.begin(), active.end(), turn) != active.end();
    };
    shown.refresh = [](const TurnHandle&) {};
    shown.projectRootFor = [this](const QString& id) { return state.projectRootFor(id); };
    shown.rememberProjectRoot = [](const QString&, const QString&) {};
    shown.remoteFullAccess = [this](const QString& id) { return state.remoteDesktopAccess.count(id) > 0; };
    return shown;
  }
  // Returns the JSON bodies of the recorded requests for one method and path, in the order they
  // were sent.
  std::vector<Json> bodies(const std::string& method, const std::string& path) const {
    std::vector<Json> found;
    for (const auto& request : service.requests(method, path)) found.push_back(request.json());
    return found;
  }
  // A next-action record. ARecordWithoutItsKeys removes project_key, message_id and
  // conversation_id one at a time.
  static Json task(const char* messageId, const char* conversationId = "c1") {
    return Json{{"message_id", messageId}, {"conversation_id", conversationId}, {"project_key", "key-1"},
                {"title", "整理下载文件夹"}, {"prompt", "整理下载文件夹"}, {"model_id", "model-a"}};
  }

  std::shared_ptr<halvex::testing::MemorySecureStore> store = std::make_shared<halvex::testing::MemorySecureStore>();
  QTemporaryDir appData;
  QTemporaryDir profile;
  // Points both per-user folders at temporary directories. The undo test writes its files under
  // profile, and nothing touches the real user folders.
  halvex::testing::ScopedEnvironment localAppData{"LOCALAPPDATA", appData.path()};
  halvex::testing::ScopedEnvironment userProfile{"USERPROFILE", profile.path()};
  TestService service;
  ApiClient api{QUrl(QString::fromStdString(service.baseUrl()))};
  NoticeHost host;
  halvex::testing::VirtualClock clock;
  WorkspaceState state{&api, QStringLiteral("c1"), nullptr, &host, clock.periodic()};
  halvex::testing::ScriptedWorkspaceState screen{&api};
  TurnEngine engine{state, screen};
  ScriptedPrompts prompts;
  DesktopRuns runs{api, workspace(), prompts};
  // Members are built in declaration order, so device is built last, on top of the state, the
  // engine and the runs it uses.
  RemoteDevice device{state, engine, runs};
  QString deviceId;
};

// One heartbeat sends exactly one body and then exactly one poll. The name falls back to "Linux
// 电脑" only when the trimmed host name is empty.
TEST_F(RemoteDeviceTest, TheHeartbeatNamesThisComputer_ThenPolls) {
  runTask(state.sendDesktopHeartbeat());
  const auto beats = bodies("POST", kHeartbeat);
  ASSERT_EQ(beats.size(), 1u);
  const QString host = QSysInfo::machineHostName().trimmed();
  EXPECT_EQ(beats[0], (Json{{"id", deviceId.toStdString()},
                            {"name", host.isEmpty() ? "Linux 电脑" : host.toStdString()},
                            {"platform", "linux"}}));
  EXPECT_EQ(bodies("POST", kNext), (std::vector<Json>{Json{{"device_id", deviceId.toStdString()}}}));
  EXPECT_FALSE(state.heartbeatRunning);
}

// The sync and the poll run every 3 s and the heartbeat every 15 s for as long as the window is
// open: none of them reads the secure store again (each read is a round of the keyring's calls).
TEST_F(RemoteDeviceTest, TheIdleDeviceWork_DoesNotReadTheSecureStoreAgain) {
  // Cleared first so that only store calls made by the idle loop are counted.
  store->log.clear();
  // Seconds 0, 3, …, 27 give 10 rounds, so there are 10 syncs and 10 polls. The heartbeat runs
  // only at 0 and 15, so there are 2 heartbeats.
  for (int second = 0; second < 30; second += 3) {
    runTask(state.syncDesktopPermissions());
    runTask(state.pollDesktopAction());
    if (second % 15 == 0) runTask(state.sendDesktopHeartbeat());
  }
  EXPECT_GE(service.requests("POST", kSync).size(), 10u);
  EXPECT_EQ(bodies("POST", kNext).back(), (Json{{"device_id", deviceId.toStdString()}}));
  // gtest builds the streamed message only when the expectation fails. front() is therefore read
  // only when the log is non-empty.
  EXPECT_TRUE(store->log.empty()) << store->log.size() << " store calls, the first " << store->log.front().toStdString();
}

TEST_F(RemoteDeviceTest, AnAnswerWithoutAnUndoMap_OnlyLeadsToThePoll) {
  // Four answers with no usable undo map: an empty object, a string, null and an array. times(1)
  // limits each scripted answer to one heartbeat, and clearRequests resets the counts, so each
  // case is judged alone.
  for (const Json& answer : {Json::object(), Json{{"undo", "r1"}}, Json{{"undo", nullptr}}, Json{{"undo", Json::array()}}}) {
    SCOPED_TRACE(answer.dump());
    service.clearRequests();
    service.on("POST", kHeartbeat).data(answer).times(1);
    runTask(state.sendDesktopHeartbeat());
    EXPECT_EQ(service.requests("POST", kNext).size(), 1u);
    for (const auto& request : service.requests()) EXPECT_EQ(request.path.find("/changes/receipt"), std::string::npos);
  }
}

// a.txt still holds what the reply wrote, so it is restored to "old a". b.txt was edited after the
// reply, so it is left as it is and named in the receipt's detail. An undo for a reply with no
// journal still gets a receipt.
TEST_F(RemoteDeviceTest, AnUndoRestoresOnlyWhatStillHoldsTheReplysContent_AndAlwaysSendsItsReceipt) {
  const QString root = QDir(profile.path()).canonicalPath();
  const auto write = [&](const char* name, const QByteArray& bytes) {
    QFile file(root + u'/' + QString::fromUtf8(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  };
  const auto read = [&](const char* name) {
    QFile file(root + u'/' + QString::fromUtf8(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
  };
  // The journal is keyed by account acct-1 and reply r1. Each record stores the root, the relative
  // name, the content before the reply and the content the reply wrote.
  auto journal = projects::FileChangeJournal::forReply(QStringLiteral("acct-1"), QStringLiteral("r1"));
  write("a.txt", "reply wrote a");
  runTask(journal.record(root, QStringLiteral("a.txt"), QByteArray("old a"), QByteArray("reply wrote a")));
  write("b.txt", "reply wrote b");
  runTask(journal.record(root, QStringLiteral("b.txt"), QByteArray("old b"), QByteArray("reply wrote b")));
  write("b.txt", "the user's own edit");  // since the reply

  // Two undos are queued and two heartbeats follow. The receipts show r1 carrying lease-1 and
  // no-journal carrying lease-2.
  service.queueDeviceUndo("c1", "r1");
  service.queueDeviceUndo("c1", "no-journal");
  runTask(state.sendDesktopHeartbeat());
  runTask(state.sendDesktopHeartbeat());

  EXPECT_EQ(read("a.txt"), QByteArray("old a"));
  EXPECT_EQ(read("b.txt"), QByteArray("the user's own edit"));
  EXPECT_EQ(bodies("POST", "/api/v1/conversations/c1/desktop-actions/r1/changes/receipt"),
            (std::vector<Json>{Json{{"device_id", deviceId.toStdString()},
                                    {"lease", "lease-1"},
                                    {"detail", "以下文件未撤销，请核对当前内容：\nb.txt"}}}));
  EXPECT_EQ(bodies("POST", "/api/v1/conversations/c1/desktop-actions/no-journal/changes/receipt"),
            (std::vector<Json>{Json{{"device_id", deviceId.toStdString()},
                                    {"lease", "lease-2"},
                                    {"detail", "原电脑缺少本轮文件记录"}}}));
  // Two polls, one per heartbeat: handling an undo does not replace the poll.
  EXPECT_EQ(service.requests("POST", kNext).size(), 2u);
}

TEST_F(RemoteDeviceTest, ASignInChangeDuringTheHeartbeat_SendsNoReceipt) {
  // The answer carries an undo with a numeric lease and is held back 200 ms. The token can then
  // change after the heartbeat was sent but before its answer arrives.
  service.on("POST", kHeartbeat).data(Json{{"undo", {{"message_id", "r1"}, {"conversation_id", "c1"}, {"lease", 7}}}}).delay(200ms);
  startDetached(state.sendDesktopHeartbeat());
  ASSERT_TRUE(spinUntil([&] { return !service.requests("POST", kHeartbeat).empty(); }));
  api.setToken(QStringLiteral("token-2"));
  ASSERT_TRUE(spinUntil([&] { return !state.heartbeatRunning; }));
  for (const auto& request : service.requests()) EXPECT_EQ(request.path.find("/changes/receipt"), std::string::npos);
}

// c2 is enabled and then disabled, so it ends at revision 2 while c1 and c3 stay at revision 1.
// Only the conversations that end enabled, c1 and c3, form the access set.
TEST_F(RemoteDeviceTest, ThePermissionSyncKeepsTheFullAccessSet_AndFailsClosed) {
  service.setDevicePermission("c1", true);
  service.setDevicePermission("c2", true);
  service.setDevicePermission("c2", false);
  service.setDevicePermission("c3", true);
  runTask(state.syncDesktopPermissions());
  EXPECT_EQ(state.remoteDesktopAccess, (std::set<QString>{"c1", "c3"}));
  // Every changed revision is acknowledged, and then there is nothing more to acknowledge.
  const auto acknowledgements = [&] {
    int count = 0;
    for (const Json& body : bodies("POST", kSync)) count += body.contains("receipts");
    return count;
  };
  EXPECT_EQ(acknowledgements(), 1);
  for (const Json& body : bodies("POST", kSync)) {
    if (body.contains("receipts")) {
      EXPECT_EQ(body["receipts"], Json::parse(R"([{"conversation_id":"c1","revision":1},{"conversation_id":"c2","revision":2},{"conversation_id":"c3","revision":1}])"));
      EXPECT_EQ(body["device_id"], deviceId.toStdString());
    }
  }
  runTask(state.syncDesktopPermissions());
  EXPECT_EQ(acknowledgements(), 1);
  EXPECT_EQ(state.remoteDesktopAccess, (std::set<QString>{"c1", "c3"}));

  // Any answer that cannot be trusted withdraws remote full access.
  struct Case {
    const char* name;
    std::function<void(halvex::testing::Reply)> script;
  };
  const std::vector<Case> failures = {
      {"not a list", [](halvex::testing::Reply reply) { reply.data(Json{{"conversation_id", "c1"}, {"enabled", true}}); }},
      {"an entry that is no map", [](halvex::testing::Reply reply) { reply.data(Json::array({"c1"})); }},
      {"an entry without conversation", [](halvex::testing::Reply reply) { reply.data(Json::parse(R"([{"enabled": true}])")); }},
      {"a service failure", [](halvex::testing::Reply reply) { reply.error(500, "INTERNAL"); }},
      {"a failed acknowledgement", [](halvex::testing::Reply reply) {
         // The reported revision 5 is above the acknowledged 4, so a receipt is due. The receipts
         // route, registered just before the list route, answers 500.
         reply.data(Json::parse(R"([{"conversation_id":"c1","enabled":true,"revision":5,"acknowledged_revision":4}])"));
       }},
  };
  for (const Case& test : failures) {
    SCOPED_TRACE(test.name);
    service.clearRoutes();
    service.playDesktopDevices();
    state.remoteDesktopAccess = {QStringLiteral("c1")};
    if (std::string(test.name) == "a failed acknowledgement") {
      service.on("POST", kSync).whenBodyContains("receipts").error(500, "INTERNAL");
    }
    test.script(service.on("POST", kSync));
    runTask(state.syncDesktopPermissions());
    EXPECT_TRUE(state.remoteDesktopAccess.empty());
  }
}

TEST_F(RemoteDeviceTest, ARecordWithoutItsKeys_IsIgnoredAndNotTaken) {
  // Three records for the same message m1, each missing a different key. After three polls none is
  // taken and no project claim is sent.
  for (const char* missing : {"project_key", "message_id", "conversation_id"}) {
    Json action = task("m1");
    action.erase(missing);
    service.queueDeviceTask(action);
  }
  for (int poll = 0; poll < 3; ++poll) runTask(state.pollDesktopAction());
  EXPECT_TRUE(device.takenMessages().empty());
  EXPECT_TRUE(service.requests("POST", "/api/v1/conversations/c1/desktop-actions/m1/project-claim").empty());
}

TEST_F(RemoteDeviceTest, ARemoteTaskRunsOnce_AndItsResultIsAnnounced) {
  const std::string action = "/api/v1/conversations/c1/desktop-actions/m1";
  service.setDevicePermission("c1", true);
  service.setDeviceMessage("c1", Json{{"id", "m1"}, {"role", "assistant"}, {"content", ""}, {"desktop_action_state", "running"}});
  halvex::testing::ProjectRunPlan plan;
  // One create_file step with a 100 ms delay keeps the turn active long enough to be inspected.
  // The visible conversation is set to "other", and completion is then expected to mark c1 unread
  // with a badge, not a notification.
  plan.steps = {Json{{"name", "create_file"}, {"args", {{"path", "说明.md"}, {"text", "整理好了\n"}}}}};
  plan.finished = Json{{"finished", true}, {"content", "已整理下载文件夹"}};
  plan.stepDelay = 100ms;
  service.playProjectRun(action, plan);
  service.queueDeviceTask(task("m1"), deviceId.toStdString());
  state.visibleConversation = QStringLiteral("other");

  startDetached(state.pollDesktopAction());
  ASSERT_TRUE(spinUntil([&] { return !engine.activeTurns().empty(); }));
  const TurnHandle turn = engine.activeTurns().front();
  EXPECT_TRUE(turn->remote);
  EXPECT_EQ(turn->turnKey, QStringLiteral("key-1"));
  // The record's title replaces the fixture's title "整理文件" for c1.
  EXPECT_EQ(state.conversations().tasks().front()["title"], "整理下载文件夹");
  // A tick while the task runs polls nothing more.
  const std::size_t polls = service.requests("POST", kNext).size();
  runTask(state.pollDesktopAction());
  EXPECT_EQ(service.requests("POST", kNext).size(), polls);

  // The remote poll ends only when the whole run has finished. After that there has been exactly
  // one claim, no active turn and no failure, and the service's message shows completed.
  ASSERT_TRUE(spinUntil([&] { return !state.remotePollRunning; }));
  EXPECT_EQ(service.requests("POST", action + "/project-claim").size(), 1u);
  EXPECT_TRUE(engine.activeTurns().empty());
  EXPECT_FALSE(turn->failure);
  EXPECT_TRUE(device.takenMessages().empty());
  EXPECT_EQ(state.conversations().unreadTasks(), (std::set<QString>{"c1"}));
  EXPECT_EQ(host.notices, (std::vector<QString>{QStringLiteral("badge")}));
  EXPECT_EQ(service.deviceMessage("c1", "m1")->value("desktop_action_state", std::string()), "completed");
}

TEST_F(RemoteDeviceTest, ASignOutWhileTheTaskRuns_EndsItWithoutANoticeOrAnError) {
  const std::string action = "/api/v1/conversations/c1/desktop-actions/m3";
  service.setDevicePermission("c1", true);
  service.setDeviceMessage("c1", Json{{"id", "m3"}, {"role", "assistant"}, {"desktop_action_state", "running"}});
  halvex::testing::ProjectRunPlan plan;
  plan.steps = {Json{{"name", "create_file"}, {"args", {{"path", "a.md"}, {"text", "a\n"}}}},
                Json{{"name", "create_file"}, {"args", {{"path", "b.md"}, {"text", "b\n"}}}}};
  // Two steps with 300 ms apart let clearSession land after the first project step and before the
  // run finishes.
  plan.stepDelay = 300ms;
  service.playProjectRun(action, plan);
  service.queueDeviceTask(task("m3"), deviceId.toStdString());

  startDetached(state.pollDesktopAction());
  ASSERT_TRUE(spinUntil([&] { return !service.requests("POST", action + "/project-step").empty(); }));
  runTask(state.clearSession());
  ASSERT_TRUE(spinUntil([&] { return !state.remotePollRunning; }));
  EXPECT_TRUE(engine.activeTurns().empty());
  EXPECT_TRUE(device.takenMessages().empty());
  EXPECT_TRUE(host.notices.empty());
  EXPECT_TRUE(state.errorLine().isEmpty());
  EXPECT_TRUE(state.conversations().unreadTasks().empty());
}

TEST_F(RemoteDeviceTest, AFailedRemoteTask_ShowsItsTextOnTheTurnAndTheErrorLine) {
  struct Case {
    Json message;
    QString shown;
  };
  // With no content, the failure falls back to "电脑任务执行失败". With content, that content is shown as
  // it is.
  const std::vector<Case> cases = {
      {Json{{"id", "m2"}, {"desktop_action_state", "failed"}}, QStringLiteral("电脑任务执行失败")},
      {Json{{"id", "m2"}, {"desktop_action_state", "failed"}, {"content", "磁盘已满"}}, QStringLiteral("磁盘已满")},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.shown.toStdString());
    // times(1) answers the claim as finished once for each case.
    service.on("POST", "/api/v1/conversations/c1/desktop-actions/m2/project-claim").data(Json{{"finished", true}}).times(1);
    service.setDeviceMessage("c1", test.message);
    state.clearErrorLine();
    TurnHandle seen;
    // The turn leaves activeTurns before runRemoteDesktopAction returns, so the last active turn
    // is captured on each changed signal. The connection is dropped before the checks, so later
    // cases never write into a previous iteration's seen.
    auto connection = QObject::connect(&engine, &TurnEngine::changed, [&] {
      if (!engine.activeTurns().empty()) seen = engine.activeTurns().front();
    });
    runTask(device.runRemoteDesktopAction(task("m2")));
    QObject::disconnect(connection);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->failure, test.shown);
    EXPECT_FALSE(seen->handlingDesktop);
    EXPECT_EQ(state.errorLine(), test.shown);
    EXPECT_TRUE(engine.activeTurns().empty());
  }
}

}  // namespace
}  // namespace halvex::runs
