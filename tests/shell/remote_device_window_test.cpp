// Two signed-in windows of one account on two computers: the first sends a task to the second
// computer, the scripted service hands it to the second window's poll, the second runs it as a
// remote turn, and the first window's watch sees it complete.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <qcoro/qcorotimer.h>

#include "app/core/api/api_client.h"
#include "app/session/turn_engine.h"
#include "app/session/workspace_host.h"
#include "app/shell/workspace_controller.h"
#include "tests/service/test_service.h"
#include "tests/support/coro_test.h"
#include "tests/support/memory_secure_store.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/signed_in_window.h"
#include "tests/support/virtual_clock.h"

namespace halvex::testing {
namespace {

using namespace std::chrono_literals;

class CountingHost : public WorkspaceHost {
 public:
  QCoro::Task<> awake(bool) override { co_return; }
  void clearTaskbarBadge() override {}
  void badgeOnly() override { ++*badges; }
  std::shared_ptr<int> badges = std::make_shared<int>(0);
};

// One window on its own computer: its own client, store (so its own device id) and clock.
struct ComputerWindow {
  explicit ComputerWindow(const std::string& baseUrl) : api(QUrl(QString::fromStdString(baseUrl))) {
    store->entries[QStringLiteral("access_token")] = QStringLiteral("tok-stored");
    WorkspaceControllerParts parts;
    parts.store = store;
    parts.signIn = [](ApiClient*, QWidget*) -> QCoro::Task<bool> { co_return false; };
    auto host = std::make_unique<CountingHost>();
    badges = host->badges;
    parts.host = std::move(host);
    parts.timers = clock.periodic();
    controller = std::make_unique<WorkspaceController>(HomeRequest{.api = &api, .conversationId = QStringLiteral("c1")},
                                                       std::move(parts));
    runTask(controller->started());
  }
  ~ComputerWindow() {
    controller.reset();
    spinUntil([] { return false; }, 100ms);
  }

  ApiClient api;
  std::shared_ptr<MemorySecureStore> store = std::make_shared<MemorySecureStore>();
  VirtualClock clock;
  std::shared_ptr<int> badges;
  std::unique_ptr<WorkspaceController> controller;
};

TEST(RemoteDeviceWindows, ATaskSentToAnotherComputer_RunsThere_AndTheSendersWatchSeesItComplete) {
  QTemporaryDir support;
  ScopedEnvironment localAppData{"LOCALAPPDATA", support.path()};
  ScopedEnvironment xdgData{"XDG_DATA_HOME", support.path()};
  ScopedEnvironment userProfile{"USERPROFILE", support.path()};
  TestService service;
  scriptSignedInWindow(service, "整理文件", Json::array());
  service.playDesktopDevices();
  service.setDevicePermission("c1", true);
  ProjectRunPlan plan;
  plan.steps = {Json{{"name", "create_file"}, {"args", {{"path", "整理说明.md"}, {"text", "已整理\n"}}}}};
  plan.finished = Json{{"finished", true}, {"content", "下载文件夹已整理好"}};
  service.playProjectRun("/api/v1/conversations/c1/desktop-actions/m-remote", plan);

  ComputerWindow sender(service.baseUrl());
  ComputerWindow receiver(service.baseUrl());
  ASSERT_EQ(sender.controller->userId(), QStringLiteral("acct-1"));
  ASSERT_EQ(receiver.controller->userId(), QStringLiteral("acct-1"));
  const QString receiverDevice = runTask(receiver.api.desktopDeviceId(QStringLiteral("acct-1")));
  const QString senderDevice = runTask(sender.api.desktopDeviceId(QStringLiteral("acct-1")));
  ASSERT_NE(receiverDevice, senderDevice);
  // Both windows beat as devices of the account on their timers.
  sender.clock.advance(15s);
  receiver.clock.advance(15s);
  ASSERT_TRUE(spinUntil([&] { return service.requests("POST", "/api/v1/devices/desktop/heartbeat").size() >= 2; }));
  // Each beat ends with a poll; the task is queued only once both have asked and found nothing.
  const auto idle = [](ComputerWindow& window) {
    const WorkspaceState& state = window.controller->workspace();
    return !state.heartbeatRunning && !state.remotePollRunning;
  };
  ASSERT_TRUE(spinUntil([&] { return idle(sender) && idle(receiver); }));

  // The sender's turn is addressed to the other computer; the service answers with the task's
  // message and queues the task for that computer.
  service.on("POST", streamPathOf("c1"))
      .events({{{"type", "done"},
                {"message", {{"id", "m-remote"}, {"content", "已交给另一台电脑"},
                             {"desktop_action", {{"kind", "project"}, {"target", "@device-agent"}}}}}}});
  service.setDeviceMessage("c1", Json{{"id", "m-remote"}, {"role", "assistant"}, {"content", ""},
                                      {"desktop_action_state", "running"}});
  service.queueDeviceTask(Json{{"message_id", "m-remote"}, {"conversation_id", "c1"}, {"project_key", "key-remote"},
                               {"title", "整理下载文件夹"}, {"prompt", "整理下载文件夹"}, {"model_id", "model-a"}},
                          receiverDevice.toStdString());
  TurnEngine& sending = sender.controller->turns();
  sending.setDelay([](std::chrono::milliseconds) { return QCoro::sleepFor(50ms); });
  auto turn = std::make_shared<ChatTurn>(QStringLiteral("c1"), QStringLiteral("key-remote"), QStringLiteral("整理下载文件夹"),
                                         noDraftFiles(), QStringLiteral("model-a"),
                                         ChatTurnOptions{.targetDeviceId = receiverDevice});
  sending.addActiveTurn(turn);
  runTask(sending.deliverMessage(turn));
  const auto streams = service.requests("POST", streamPathOf("c1"));
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0].json()["target_device_id"], receiverDevice.toStdString());
  // The sender does not run the task itself, and announces nothing yet.
  EXPECT_TRUE(service.requests("POST", "/api/v1/conversations/c1/desktop-actions/m-remote/project-claim").empty());
  const int senderBadges = *sender.badges;

  // The receiver's next poll takes the task and runs it to its end.
  receiver.clock.advance(3s);
  ASSERT_TRUE(spinUntil([&] { return service.deviceMessage("c1", "m-remote")->value("desktop_action_state", "") == "completed"; }, 20s));
  ASSERT_TRUE(spinUntil([&] { return !receiver.controller->workspace().remotePollRunning; }));
  EXPECT_EQ(service.requests("POST", "/api/v1/conversations/c1/desktop-actions/m-remote/project-claim").size(), 1u);
  EXPECT_GT(*receiver.badges, 0);

  // The sender's watch sees the end and announces it once.
  ASSERT_TRUE(spinUntil([&] { return *sender.badges == senderBadges + 1; }));
  spinUntil([] { return false; }, 200ms);
  EXPECT_EQ(*sender.badges, senderBadges + 1);
}

}  // namespace
}  // namespace halvex::testing
