// The host's commands and the account actions on a wired workspace window: the tray's entries
// arrive over the real host channel and are answered when their handling ended; the account
// menu's actions open what they name. Against the demo scenario with an in-memory secure store.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <fstream>

#include "app/core/api/api_client.h"
#include "app/features/account/feedback_dialog.h"
#include "app/features/account/logout_dialog.h"
#include "app/features/account/personal_profile_dialog.h"
#include "app/features/account/profile_editor.h"
#include "app/features/composer/composer_text_field.h"
#include "app/features/settings/settings_dialog.h"
#include "app/features/workspace_pages.h"
#include "app/session/workspace_host.h"
#include "app/shell/workspace_controller.h"
#include "app/shell/workspace_window.h"
#include "channel/binary_messenger.h"
#include "channel/engine.h"
#include "channel/method_channel.h"
#include "tests/service/test_service.h"
#include "tests/support/coro_test.h"
#include "tests/support/memory_secure_store.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/service_fixture.h"

namespace halvex::testing {
namespace {

using namespace std::chrono_literals;

class HostCommandsTest : public ScriptedServiceTest {
 protected:
  HostCommandsTest() {
    std::ifstream file(std::string(HALVEX_SCENARIOS_DIR) + "/demo.json");
    service.loadScenario(Json::parse(file));
  }
  ~HostCommandsTest() override {
    delete home;
    WorkspacePageBuilders::registered().welcomePage = {};
  }

  void open(bool signedIn = true) {
    if (signedIn) store->entries[QStringLiteral("access_token")] = QStringLiteral("tok-stored");
    HomeBuilder builder = installWorkspace([this] {
      WorkspaceControllerParts parts;
      parts.store = store;
      parts.host = std::make_unique<ChannelWorkspaceHost>(messengers.appEnd());
      parts.signIn = [this](ApiClient*, QWidget*) -> QCoro::Task<bool> {
        ++signInsShown;
        co_return false;
      };
      return parts;
    });
    HomeRequest request;
    request.api = &api;
    request.openWindow = [this](std::optional<QString> conversation) -> QCoro::Task<> {
      windowsOpened.push_back(conversation);
      if (windowFails) throw std::runtime_error("no process");
      co_return;
    };
    home = builder(request);
    ASSERT_NE(home, nullptr);
    home->resize(1200, 800);
    home->show();
    workspace = qobject_cast<WorkspaceWindow*>(home);
    ASSERT_NE(workspace, nullptr);
    controller = qobject_cast<WorkspaceController*>(workspace->state());
    ASSERT_NE(controller, nullptr);
    runTask(controller->started());
  }

  // Calls METHOD as the host does and waits for the answer (none when it never came).
  std::optional<channel::MethodResponse> call(const std::string& method, channel::EncodableValue argument,
                                              std::chrono::milliseconds wait = 5s) {
    auto answer = std::make_shared<std::optional<channel::MethodResponse>>();
    hostChannel.invokeMethod(method, argument, [answer](const channel::MethodResponse& response) { *answer = response; });
    spinUntil([&] { return answer->has_value(); }, wait);
    return *answer;
  }
  // Starts the call and hands back where its answer lands.
  std::shared_ptr<std::optional<channel::MethodResponse>> startCall(const std::string& method, channel::EncodableValue argument) {
    auto answer = std::make_shared<std::optional<channel::MethodResponse>>();
    hostChannel.invokeMethod(method, argument, [answer](const channel::MethodResponse& response) { *answer = response; });
    return answer;
  }
  template <typename Dialog>
  QList<Dialog*> shown() const {
    QList<Dialog*> dialogs;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (auto* dialog = qobject_cast<Dialog*>(widget); dialog && dialog->isVisible()) dialogs << dialog;
    }
    for (Dialog* dialog : home->findChildren<Dialog*>()) {
      if (dialog->isVisible() && !dialogs.contains(dialog)) dialogs << dialog;
    }
    return dialogs;
  }

  channel::MessengerPair messengers;
  channel::MethodChannel hostChannel{messengers.hostEnd(), kSettingsChannel};
  QWidget* home = nullptr;
  WorkspaceWindow* workspace = nullptr;
  WorkspaceController* controller = nullptr;
  std::vector<std::optional<QString>> windowsOpened;
  bool windowFails = false;
  int signInsShown = 0;
};

TEST_F(HostCommandsTest, UnknownTrayActionsAndMethods_AnswerNotImplementedAndChangeNothing) {
  open();
  const QString visible = controller->visibleConversationId();
  for (const auto& [method, argument] : std::vector<std::pair<std::string, channel::EncodableValue>>{
           {"trayAction", channel::EncodableValue("quit")},
           {"trayAction", channel::EncodableValue(7)},
           {"openUrl", channel::EncodableValue("https://example.com")}}) {
    const auto answer = call(method, argument);
    ASSERT_TRUE(answer) << method;
    EXPECT_TRUE(answer->isNotImplemented()) << method;
  }
  EXPECT_EQ(controller->visibleConversationId(), visible);
  EXPECT_TRUE(windowsOpened.empty());
}

TEST_F(HostCommandsTest, NewTask_StartsInPlaceWhenIdle_ElseOpensAWindowAndLeavesTheTaskAlone) {
  open();
  controller->workspace().visibleConversation = QStringLiteral("demo-chat");
  QSignalSpy focus(&controller->workspace(), &WorkspaceState::composerFocusRequested);
  auto answer = call("trayAction", channel::EncodableValue("newTask"));
  ASSERT_TRUE(answer && answer->isSuccess());
  EXPECT_TRUE(controller->visibleConversationId().isEmpty());
  EXPECT_TRUE(windowsOpened.empty());
  ASSERT_EQ(focus.size(), 1);  // the composer takes the keyboard focus
  EXPECT_TRUE(focus.at(0).at(0).toBool());

  // Busy: the task on screen stays, a new window is asked for.
  controller->workspace().visibleConversation = QStringLiteral("demo-chat");
  controller->workspace().performing = true;
  answer = call("trayAction", channel::EncodableValue("newTask"));
  ASSERT_TRUE(answer && answer->isSuccess());
  EXPECT_EQ(controller->visibleConversationId(), QStringLiteral("demo-chat"));
  ASSERT_EQ(windowsOpened.size(), 1u);
  EXPECT_FALSE(windowsOpened[0]);

  // A window that cannot start says so on the error line; the call itself succeeded.
  windowFails = true;
  answer = call("trayAction", channel::EncodableValue("newTask"));
  ASSERT_TRUE(answer && answer->isSuccess());
  EXPECT_EQ(controller->errorLine(), QStringLiteral("无法打开新窗口"));
  controller->workspace().performing = false;
}

TEST_F(HostCommandsTest, Settings_RunsOnceAtATime_AndIsAnsweredWhenItsDialogCloses) {
  open();
  auto first = startCall("trayAction", channel::EncodableValue("settings"));
  ASSERT_TRUE(spinUntil([&] { return shown<SettingsDialog>().size() == 1; }, 5s));
  EXPECT_FALSE(first->has_value());  // answered only once the dialog is closed

  const auto second = call("trayAction", channel::EncodableValue("settings"));
  ASSERT_TRUE(second && second->isSuccess());
  EXPECT_EQ(shown<SettingsDialog>().size(), 1);

  shown<SettingsDialog>().front()->reject();
  ASSERT_TRUE(spinUntil([&] { return first->has_value(); }, 5s));
  EXPECT_TRUE((*first)->isSuccess());
  // Closed: the next one opens a dialog again.
  auto third = startCall("trayAction", channel::EncodableValue("settings"));
  ASSERT_TRUE(spinUntil([&] { return shown<SettingsDialog>().size() == 1; }, 5s));
  shown<SettingsDialog>().front()->reject();
  ASSERT_TRUE(spinUntil([&] { return third->has_value(); }, 5s));
}

TEST_F(HostCommandsTest, Feedback_SignedOutAsksForTheSignInFirst_CancellingEndsTheCall) {
  open(false);
  const int before = signInsShown;
  const auto answer = call("trayAction", channel::EncodableValue("feedback"));
  ASSERT_TRUE(answer && answer->isSuccess());
  EXPECT_EQ(signInsShown, before + 1);
}

TEST_F(HostCommandsTest, AccountActions_AnnouncementsTakeTheFocus_UpdatesSayWhyNot_LogoutAsksFirst) {
  open();
  ComposerTextField* field = nullptr;
  ASSERT_TRUE(spinUntil([&] { return (field = workspace->findChild<ComposerTextField*>()) != nullptr; }));
  field->setFocus();
  ASSERT_TRUE(spinUntil([&] { return field->hasFocus(); }, 2s));
  runTask(controller->accountAction(AccountAction::Announcements));
  EXPECT_TRUE(controller->navigation().announcementsOpen());
  EXPECT_FALSE(field->hasFocus());

  // This build has no update machinery: the manual check says so in the information dialog.
  auto check = controller->accountAction(AccountAction::Updates);
  QDialog* information = nullptr;
  ASSERT_TRUE(spinUntil([&] {
    for (QDialog* dialog : shown<QDialog>()) {
      if (dialog->objectName() == QStringLiteral("workspaceInformationDialog")) information = dialog;
    }
    return information != nullptr;
  }, 5s));
  QStringList texts;
  for (QLabel* label : information->findChildren<QLabel*>()) texts << label->text();
  EXPECT_TRUE(texts.contains(QStringLiteral("检查更新")));
  EXPECT_TRUE(texts.contains(QStringLiteral("当前环境不支持客户端更新")));
  information->reject();
  runTask(std::move(check));

  // Sign-out: refusing the confirmation keeps the sign-in, confirming ends it.
  auto refused = controller->accountAction(AccountAction::Logout);
  ASSERT_TRUE(spinUntil([&] { return shown<LogoutDialog>().size() == 1; }, 5s));
  shown<LogoutDialog>().front()->reject();
  runTask(std::move(refused));
  EXPECT_FALSE(api.token().isEmpty());
  auto confirmed = controller->accountAction(AccountAction::Logout);
  ASSERT_TRUE(spinUntil([&] { return shown<LogoutDialog>().size() == 1; }, 5s));
  shown<LogoutDialog>().front()->confirmButton()->click();
  runTask(std::move(confirmed));
  EXPECT_TRUE(spinUntil([&] { return api.token().isEmpty(); }, 5s));
}

// Signed in, the tray's feedback opens the form; a sent report is answered with the notice.
TEST_F(HostCommandsTest, Feedback_SignedInSendsTheFormAndSaysSo) {
  open();
  auto answer = startCall("trayAction", channel::EncodableValue("feedback"));
  ASSERT_TRUE(spinUntil([&] { return shown<FeedbackDialog>().size() == 1; }, 5s));
  FeedbackDialog* form = shown<FeedbackDialog>().front();
  form->input()->setPlainText(QStringLiteral("  表格导出很好用  "));
  form->submitButton()->click();
  ASSERT_TRUE(spinUntil([&] { return answer->has_value(); }, 10s));
  EXPECT_TRUE((*answer)->isSuccess());
  const auto sent = service.requests("POST", "/api/v1/me/feedback");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent.front().json(), (Json{{"content", "表格导出很好用"}}));
  EXPECT_TRUE(spinUntil([&] {
    for (QLabel* label : home->findChildren<QLabel*>()) {
      if (label->isVisible() && label->text() == QStringLiteral("反馈已提交")) return true;
    }
    return false;
  }, 5s));
}

// The personal profile shows the account; an edit saved there becomes the workspace's, and a
// sign-out from it runs the caller's after-logout step once no sign-in remains.
TEST_F(HostCommandsTest, PersonalProfile_ShowsTheAccount_TakesTheEdit_SignsOut) {
  open();
  ASSERT_TRUE(spinUntil([&] { return !controller->workspace().destination.isEmpty(); }, 10s));
  int afterLogouts = 0;
  auto profile = controller->openPersonalProfile([&] { ++afterLogouts; });
  ASSERT_TRUE(spinUntil([&] { return shown<PersonalProfileDialog>().size() == 1; }, 5s));
  PersonalProfileDialog* page = shown<PersonalProfileDialog>().front();
  EXPECT_EQ(page->rowTexts().front(), QStringLiteral("手机号=+86 138****0000"));

  page->editButton()->click();
  ASSERT_TRUE(spinUntil([&] { return shown<ProfileEditor>().size() == 1; }, 5s));
  ProfileEditor* editor = shown<ProfileEditor>().front();
  EXPECT_EQ(editor->nameField()->text(), QStringLiteral("演示用户"));
  editor->nameField()->setText(QStringLiteral("演示用户二"));
  editor->saveButton()->click();
  ASSERT_TRUE(spinUntil([&] { return controller->workspace().avatarVersion == QStringLiteral("demo-2"); }, 10s));
  EXPECT_EQ(service.requests("PATCH", "/api/v1/me/profile").back().json(), (Json{{"nickname", "演示用户二"}}));

  page->logoutButton()->click();
  ASSERT_TRUE(spinUntil([&] { return shown<LogoutDialog>().size() == 1; }, 5s));
  shown<LogoutDialog>().front()->confirmButton()->click();
  runTask(std::move(profile));
  ASSERT_TRUE(spinUntil([&] { return afterLogouts == 1; }, 10s));
  EXPECT_TRUE(api.token().isEmpty());
  EXPECT_TRUE(shown<PersonalProfileDialog>().isEmpty());
}

}  // namespace
}  // namespace halvex::testing
