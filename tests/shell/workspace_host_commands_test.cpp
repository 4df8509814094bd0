// The host's commands, the account actions and a reply's own actions on a wired workspace
// window: the tray's entries arrive over the real host channel and are answered when their
// handling ended; the account menu's actions open what they name; a reply's web link, feedback
// and changed-file step open theirs. Against the demo scenario with an in-memory secure store.

#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <fstream>

#include "app/core/api/api_client.h"
#include "app/features/chat/markdown/markdown_blocks.h"
#include "app/features/chat/message/chat_message.h"
#include "app/features/chat/view/file_changes_preview.h"
#include "app/core/widgets/app_notice.h"
#include "app/features/account/feedback_dialog.h"
#include "app/features/announcements/announcement_dialog.h"
#include "app/features/announcements/announcement_feed.h"
#include "app/features/account/welcome_page.h"
#include "app/features/account/logout_dialog.h"
#include "app/features/account/personal_profile_dialog.h"
#include "app/features/account/profile_editor.h"
#include "app/features/composer/composer_add_menu.h"
#include "app/features/composer/composer_text_field.h"
#include "app/features/settings/halvex_help.h"
#include "app/features/settings/settings_dialog.h"
#include "app/features/workspace_pages.h"
#include "app/session/draft_editing.h"
#include "app/core/widgets/styled_button.h"
#include "app/shell/sidebar/account_menu.h"
#include "app/shell/workspace_menu.h"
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
using markdown::TextBlock;

// Takes the addresses handed to the system's browser.
class SystemBrowser : public QObject {
  Q_OBJECT

 public:
  // Each address in the order it was handed over; tests compare the whole list.
  QList<QUrl> opened;

 public slots:
  // setUrlHandler finds this slot by its name, open, so renaming it breaks the routing of https
  // links here.
  void open(const QUrl& address) { opened << address; }
};

// Each test builds the home widget straight from the workspace builder and talks to it as the host
// does, through a method channel on the host end of a messenger pair.
class HostCommandsTest : public ScriptedServiceTest {
 protected:
  HostCommandsTest() {
    std::ifstream file(std::string(HALVEX_SCENARIOS_DIR) + "/demo.json");
    service.loadScenario(Json::parse(file));
  }
  // home owns the window's widgets; clearing the welcome page registration keeps it from carrying
  // into the next test.
  ~HostCommandsTest() override {
    delete home;
    WorkspacePageBuilders::registered().welcomePage = {};
  }

  // With signedIn false no token is stored, so anything that needs an account goes to the signIn
  // hook below.
  void open(bool signedIn = true) {
    if (signedIn) store->entries[QStringLiteral("access_token")] = QStringLiteral("tok-stored");
    HomeBuilder builder = installWorkspace([this] {
      WorkspaceControllerParts parts;
      parts.store = store;
      // The workspace host sits on the app end of the same messenger pair whose host end
      // hostChannel uses, so tray commands cross the real channel code.
      parts.host = std::make_unique<ChannelWorkspaceHost>(messengers.appEnd());
      // Counts each time the workspace asks for a sign-in and answers false, so no sign-in dialog
      // is shown and the caller sees a declined sign-in.
      parts.signIn = [this](ApiClient*, QWidget*) -> QCoro::Task<bool> {
        ++signInsShown;
        co_return false;
      };
      return parts;
    });
    HomeRequest request;
    request.api = &api;
    // Records each requested window, nullopt meaning one with no conversation, before throwing
    // when windowFails is set, so a failed request is still counted.
    request.openWindow = [this](std::optional<QString> conversation) -> QCoro::Task<> {
      windowsOpened.push_back(conversation);
      if (windowFails) throw std::runtime_error("no process");
      co_return;
    };
    // The home widget is built directly with this request; the destructor deletes it.
    home = builder(request);
    ASSERT_NE(home, nullptr);
    home->resize(1200, 800);
    home->show();
    workspace = qobject_cast<WorkspaceWindow*>(home);
    ASSERT_NE(workspace, nullptr);
    controller = qobject_cast<WorkspaceController*>(workspace->state());
    ASSERT_NE(controller, nullptr);
    // Awaiting start makes the stored sign-in and the loads finish before the test acts.
    runTask(controller->started());
  }

  // Calls METHOD as the host does and waits for the answer (none when it never came).
  std::optional<channel::MethodResponse> call(const std::string& method, channel::EncodableValue argument,
                                              std::chrono::milliseconds wait = 5s) {
    // The callback holds its own reference to the answer slot, so an answer arriving after the
    // wait ended still has somewhere to land.
    auto answer = std::make_shared<std::optional<channel::MethodResponse>>();
    hostChannel.invokeMethod(method, argument, [answer](const channel::MethodResponse& response) { *answer = response; });
    // A timeout is not an error here: the result of spinUntil is ignored and the returned optional
    // stays empty.
    spinUntil([&] { return answer->has_value(); }, wait);
    return *answer;
  }
  // Starts the call and hands back where its answer lands.
  std::shared_ptr<std::optional<channel::MethodResponse>> startCall(const std::string& method, channel::EncodableValue argument) {
    // Used where the answer comes only after a dialog closes; the caller polls the returned slot.
    auto answer = std::make_shared<std::optional<channel::MethodResponse>>();
    hostChannel.invokeMethod(method, argument, [answer](const channel::MethodResponse& response) { *answer = response; });
    return answer;
  }
  // Visible dialogs of type Dialog, looked for both among top-level widgets and among home's
  // children, each listed once even when found in both places.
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

  // Shows REPLY after one question as the visible conversation's history.
  void showReply(Json reply) {
    // The reply's id and role are forced to r1 and assistant, which replyMessage looks for;
    // emitting changed makes the window rebuild from the installed two-message history.
    WorkspaceState& state = controller->workspace();
    state.visibleConversation = QStringLiteral("demo-5");
    reply["id"] = "r1";
    reply["role"] = "assistant";
    state.installHistory({Json{{"id", "u1"}, {"role", "user"}, {"content", "问题"}}, std::move(reply)});
    emit state.changed();
  }

  // The reply's message once it is built.
  ChatMessage* replyMessage() const {
    // Null until the window has built the message, so callers poll it.
    for (ChatMessage* message : home->findChildren<ChatMessage*>()) {
      if (message->inputs().messageId == QStringLiteral("r1")) return message;
    }
    return nullptr;
  }

  channel::MessengerPair messengers;
  // Members are initialized in declaration order, so messengers exists before hostChannel takes
  // its host end.
  channel::MethodChannel hostChannel{messengers.hostEnd(), kSettingsChannel};
  QWidget* home = nullptr;
  WorkspaceWindow* workspace = nullptr;
  WorkspaceController* controller = nullptr;
  // One entry per requested window, in request order.
  std::vector<std::optional<QString>> windowsOpened;
  // Once set, makes openWindow throw for the rest of the test.
  bool windowFails = false;
  int signInsShown = 0;
};

TEST_F(HostCommandsTest, UnknownTrayActionsAndMethods_AnswerNotImplementedAndChangeNothing) {
  open();
  const QString visible = controller->visibleConversationId();
  // Two tray actions the workspace does not know, one given an integer instead of a string, and a
  // method it does not handle.
  for (const auto& [method, argument] : std::vector<std::pair<std::string, channel::EncodableValue>>{
           {"trayAction", channel::EncodableValue("quit")},
           {"trayAction", channel::EncodableValue(7)},
           {"openUrl", channel::EncodableValue("https://example.com")}}) {
    const auto answer = call(method, argument);
    ASSERT_TRUE(answer) << method;
    // Each must be answered, and as not implemented, with the visible conversation and the window
    // list unchanged.
    EXPECT_TRUE(answer->isNotImplemented()) << method;
  }
  EXPECT_EQ(controller->visibleConversationId(), visible);
  EXPECT_TRUE(windowsOpened.empty());
}

TEST_F(HostCommandsTest, NewTask_StartsInPlaceWhenIdle_ElseOpensAWindowAndLeavesTheTaskAlone) {
  open();
  controller->workspace().visibleConversation = QStringLiteral("demo-chat");
  // The spy records each focus request the workspace makes for its composer.
  QSignalSpy focus(&controller->workspace(), &WorkspaceState::composerFocusRequested);
  auto answer = call("trayAction", channel::EncodableValue("newTask"));
  ASSERT_TRUE(answer && answer->isSuccess());
  // Idle, newTask clears the visible conversation in place instead of asking for a window.
  EXPECT_TRUE(controller->visibleConversationId().isEmpty());
  EXPECT_TRUE(windowsOpened.empty());
  ASSERT_EQ(focus.size(), 1);  // the composer takes the keyboard focus
  EXPECT_TRUE(focus.at(0).at(0).toBool());

  // Busy: the task on screen stays, a new window is asked for.
  controller->workspace().visibleConversation = QStringLiteral("demo-chat");
  // Setting performing marks the workspace busy, which sends newTask to a new window instead.
  controller->workspace().performing = true;
  answer = call("trayAction", channel::EncodableValue("newTask"));
  ASSERT_TRUE(answer && answer->isSuccess());
  EXPECT_EQ(controller->visibleConversationId(), QStringLiteral("demo-chat"));
  ASSERT_EQ(windowsOpened.size(), 1u);
  // An empty optional asks for a window with no conversation.
  EXPECT_FALSE(windowsOpened[0]);

  // A window that cannot start says so on the error line; the call itself succeeded.
  windowFails = true;
  answer = call("trayAction", channel::EncodableValue("newTask"));
  ASSERT_TRUE(answer && answer->isSuccess());
  // The failure thrown by openWindow shows as the error line while the call still answers success.
  EXPECT_EQ(controller->errorLine(), QStringLiteral("无法打开新窗口"));
  // Resetting performing keeps the workspace from being left marked busy.
  controller->workspace().performing = false;
}

// The menu's "新建窗口" and the welcome page's take the same way to a new window, and so say the
// same when it cannot start.
TEST_F(HostCommandsTest, NewWindowFromTheMenuThatCannotStart_SaysSoOnTheErrorLine) {
  open();
  windowFails = true;
  // The menu path reaches the window request asynchronously, so both the request and the error
  // line are waited for.
  workspace->runMenuCommand(MenuCommand::NewWindow);
  ASSERT_TRUE(spinUntil([&] { return !windowsOpened.empty(); }, 5s));
  EXPECT_TRUE(spinUntil([&] { return controller->errorLine() == QStringLiteral("无法打开新窗口"); }, 5s));
}

// The welcome page's menus: "使用帮助" opens the help page, "关于澜序引擎" the settings' about page.
TEST_F(HostCommandsTest, WelcomeMenus_HelpOpensTheHelpPage_AboutOpensTheSettingsOnAbout) {
  open();
  QList<QUrl> opened;
  // The test opener records addresses instead of opening them; setExternalOpener hands back the
  // earlier one, restored before the checks because the lambda refers to the local list.
  ExternalOpener previous = setExternalOpener([&](const QUrl& address) {
    opened << address;
    return true;
  });
  // A fresh welcome page is built from the registry for this controller and owned by the test.
  std::unique_ptr<QWidget> welcome(WorkspacePageBuilders::registered().welcomePage(*controller, workspace));
  auto* page = qobject_cast<WelcomePage*>(welcome.get());
  ASSERT_NE(page, nullptr);
  // Looks one level into the menu bar: each top-level menu's actions, matched by exact text; null
  // when none matches.
  const auto item = [&](const QString& text) -> QAction* {
    for (QAction* menu : page->menuBar()->actions()) {
      if (!menu->menu()) continue;
      for (QAction* action : menu->menu()->actions()) {
        if (action->text() == text) return action;
      }
    }
    return nullptr;
  };
  ASSERT_NE(item(QStringLiteral("使用帮助")), nullptr);
  item(QStringLiteral("使用帮助"))->trigger();
  setExternalOpener(std::move(previous));
  EXPECT_EQ(opened, QList<QUrl>{QUrl(QStringLiteral("https://api.halvex.com/help"))});

  ASSERT_NE(item(QStringLiteral("关于澜序引擎")), nullptr);
  item(QStringLiteral("关于澜序引擎"))->trigger();
  ASSERT_TRUE(spinUntil([&] { return shown<SettingsDialog>().size() == 1; }, 5s));
  // The about entry opens the settings dialog already on its 关于 page.
  EXPECT_EQ(shown<SettingsDialog>().front()->state().page, QStringLiteral("关于"));
  shown<SettingsDialog>().front()->done(QDialog::Rejected);
}

// A user without any MCP server reaches their settings from the composer's connector menu.
TEST_F(HostCommandsTest, ConnectorMenuWithoutServers_OffersTheManageEntry_WhichOpensTheMcpPage) {
  open();
  ComposerAddMenu* add = nullptr;
  ASSERT_TRUE(spinUntil([&] { return (add = workspace->findChild<ComposerAddMenu*>()) != nullptr; }));
  // The connector submenu is read only after aboutToShow, which is emitted here as a real popup
  // would emit it.
  emit add->rootMenu()->aboutToShow();
  QMenu* connectors = add->submenu(QStringLiteral("连接器"));
  ASSERT_NE(connectors, nullptr);
  QStringList labels;
  for (QAction* action : connectors->actions()) labels << action->text();
  // With no MCP servers the submenu holds exactly one entry, the manage entry.
  ASSERT_EQ(labels, QStringList{QStringLiteral("管理 MCP 连接器")});
  connectors->actions().front()->trigger();
  ASSERT_TRUE(spinUntil([&] { return shown<SettingsDialog>().size() == 1; }, 5s));
  EXPECT_EQ(shown<SettingsDialog>().front()->state().page, QStringLiteral("MCP 连接器"));
  shown<SettingsDialog>().front()->done(QDialog::Rejected);
}

// The host's text drop over the composer: inserted at the composer's selection whatever point it
// fell on, Windows line ends made LF; a drop the host found too long says so and inserts nothing.
TEST_F(HostCommandsTest, TextDroppedOnTheComposer_GoesToItsSelection_AnOverflowingOneSaysTooLong) {
  open();
  ComposerTextField* field = nullptr;
  ASSERT_TRUE(spinUntil([&] { return (field = workspace->findChild<ComposerTextField*>()) != nullptr && field->isVisible(); }));
  ComposerDraft* draft = controller->composerDraft();
  ASSERT_NE(draft, nullptr);
  // Caret after hello: the collapsed selection sits at position 5 of hello world.
  draft->setValue({QStringLiteral("hello world"), DraftSelection::collapsed(5)});
  // Lets the field take the new value before the drop arrives.
  QCoreApplication::processEvents();
  // Near the field's top left, where a drop of the field's own would land before "hello".
  const QPoint at = field->mapTo(field->window(), QPoint(4, 4));
  // The point is sent scaled by the window's device pixel ratio; for example (20, 30) at ratio 2
  // is sent as (40, 60).
  const qreal ratio = field->window()->devicePixelRatioF();
  const auto drop = [&](const std::string& text, bool overflow) {
    // Arguments in order: the text, x, y, and whether the host found the text too long.
    return call("dropText", channel::EncodableList{channel::EncodableValue(text), channel::EncodableValue(at.x() * ratio),
                                                   channel::EncodableValue(at.y() * ratio), channel::EncodableValue(overflow)});
  };
  // A\r\nB becomes A\nB and goes in at 5: hello, then A\nB, then the space and world.
  auto answer = drop("A\r\nB", false);
  ASSERT_TRUE(answer && answer->isSuccess());
  EXPECT_EQ(draft->value().text, QStringLiteral("helloA\nB world"));

  // With the overflow flag set the 9000-character text is refused, the draft is unchanged and only
  // the notice reports the 8000-character limit.
  answer = drop(std::string(9000, 'x'), true);
  ASSERT_TRUE(answer && answer->isSuccess());
  EXPECT_EQ(draft->value().text, QStringLiteral("helloA\nB world"));
  ASSERT_NE(AppNotice::current(workspace), nullptr);
  EXPECT_EQ(AppNotice::current(workspace)->message(), QStringLiteral("草稿最多可输入 8000 字"));
}

TEST_F(HostCommandsTest, Settings_RunsOnceAtATime_AndIsAnsweredWhenItsDialogCloses) {
  open();
  auto first = startCall("trayAction", channel::EncodableValue("settings"));
  ASSERT_TRUE(spinUntil([&] { return shown<SettingsDialog>().size() == 1; }, 5s));
  EXPECT_FALSE(first->has_value());  // answered only once the dialog is closed

  // While the first dialog is open, a second settings call is answered at once and opens no second
  // dialog.
  const auto second = call("trayAction", channel::EncodableValue("settings"));
  ASSERT_TRUE(second && second->isSuccess());
  EXPECT_EQ(shown<SettingsDialog>().size(), 1);

  shown<SettingsDialog>().front()->reject();
  // Closing the dialog is what answers the first call.
  ASSERT_TRUE(spinUntil([&] { return first->has_value(); }, 5s));
  EXPECT_TRUE((*first)->isSuccess());
  // Closed: the next one opens a dialog again.
  auto third = startCall("trayAction", channel::EncodableValue("settings"));
  ASSERT_TRUE(spinUntil([&] { return shown<SettingsDialog>().size() == 1; }, 5s));
  shown<SettingsDialog>().front()->reject();
  ASSERT_TRUE(spinUntil([&] { return third->has_value(); }, 5s));
}

TEST_F(HostCommandsTest, Feedback_SignedOutAsksForTheSignInFirst_CancellingEndsTheCall) {
  // Signed out, feedback first asks for a sign-in; the hook declines, so the call ends as a
  // success with no form.
  open(false);
  const int before = signInsShown;
  const auto answer = call("trayAction", channel::EncodableValue("feedback"));
  ASSERT_TRUE(answer && answer->isSuccess());
  // Exactly one sign-in request for this feedback call.
  EXPECT_EQ(signInsShown, before + 1);
}

TEST_F(HostCommandsTest, AccountActions_AnnouncementsTakeTheFocus_UpdatesSayWhyNot_LogoutAsksFirst) {
  open();
  ComposerTextField* field = nullptr;
  ASSERT_TRUE(spinUntil([&] { return (field = workspace->findChild<ComposerTextField*>()) != nullptr; }));
  field->setFocus();
  ASSERT_TRUE(spinUntil([&] { return field->hasFocus(); }, 2s));
  // Opening the announcements moves the keyboard focus away from the composer.
  runTask(controller->accountAction(AccountAction::Announcements));
  EXPECT_TRUE(controller->navigation().announcementsOpen());
  EXPECT_FALSE(field->hasFocus());

  // This build has no update machinery: the manual check says so in the information dialog.
  auto check = controller->accountAction(AccountAction::Updates);
  QDialog* information = nullptr;
  ASSERT_TRUE(spinUntil([&] {
    for (QDialog* dialog : shown<QDialog>()) {
      // The information dialog is recognized by its object name.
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
  // A refused confirmation leaves the api's token in place.
  EXPECT_FALSE(api.token().isEmpty());
  auto confirmed = controller->accountAction(AccountAction::Logout);
  ASSERT_TRUE(spinUntil([&] { return shown<LogoutDialog>().size() == 1; }, 5s));
  shown<LogoutDialog>().front()->confirmButton()->click();
  runTask(std::move(confirmed));
  // After confirmation the token empties; the check polls for it.
  EXPECT_TRUE(spinUntil([&] { return api.token().isEmpty(); }, 5s));
}

// Signed in, the tray's feedback opens the form; a sent report is answered with the notice.
TEST_F(HostCommandsTest, Feedback_SignedInSendsTheFormAndSaysSo) {
  open();
  auto answer = startCall("trayAction", channel::EncodableValue("feedback"));
  ASSERT_TRUE(spinUntil([&] { return shown<FeedbackDialog>().size() == 1; }, 5s));
  FeedbackDialog* form = shown<FeedbackDialog>().front();
  // Leading and trailing spaces are trimmed from the sent content, as the JSON check below shows.
  form->input()->setPlainText(QStringLiteral("  表格导出很好用  "));
  form->submitButton()->click();
  // The call is answered once the form's submission has ended.
  ASSERT_TRUE(spinUntil([&] { return answer->has_value(); }, 10s));
  EXPECT_TRUE((*answer)->isSuccess());
  const auto sent = service.requests("POST", "/api/v1/me/feedback");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent.front().json(), (Json{{"content", "表格导出很好用"}}));
  // A visible label reading 反馈已提交 is the notice of a sent report.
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
  // The profile is opened only after the workspace's destination is non-empty.
  ASSERT_TRUE(spinUntil([&] { return !controller->workspace().destination.isEmpty(); }, 10s));
  int afterLogouts = 0;
  // The callback runs after a sign-out from the profile; the counter shows it ran exactly once.
  auto profile = controller->openPersonalProfile([&] { ++afterLogouts; });
  ASSERT_TRUE(spinUntil([&] { return shown<PersonalProfileDialog>().size() == 1; }, 5s));
  PersonalProfileDialog* page = shown<PersonalProfileDialog>().front();
  // The first row is the phone number, masked apart from its start and end.
  EXPECT_EQ(page->rowTexts().front(), QStringLiteral("手机号=+86 138****0000"));

  page->editButton()->click();
  ASSERT_TRUE(spinUntil([&] { return shown<ProfileEditor>().size() == 1; }, 5s));
  ProfileEditor* editor = shown<ProfileEditor>().front();
  EXPECT_EQ(editor->nameField()->text(), QStringLiteral("演示用户"));
  editor->nameField()->setText(QStringLiteral("演示用户二"));
  editor->saveButton()->click();
  // avatarVersion turning into demo-2 marks that the saved profile came back into the workspace;
  // the PATCH carries only the changed nickname.
  ASSERT_TRUE(spinUntil([&] { return controller->workspace().avatarVersion == QStringLiteral("demo-2"); }, 10s));
  EXPECT_EQ(service.requests("PATCH", "/api/v1/me/profile").back().json(), (Json{{"nickname", "演示用户二"}}));

  page->logoutButton()->click();
  ASSERT_TRUE(spinUntil([&] { return shown<LogoutDialog>().size() == 1; }, 5s));
  shown<LogoutDialog>().front()->confirmButton()->click();
  // The profile task ends once the sign-out was confirmed.
  runTask(std::move(profile));
  ASSERT_TRUE(spinUntil([&] { return afterLogouts == 1; }, 10s));
  EXPECT_TRUE(api.token().isEmpty());
  // The profile dialog is gone after the sign-out.
  EXPECT_TRUE(shown<PersonalProfileDialog>().isEmpty());
}

// ---- a reply's own actions ----

// The centre of the first character of link LINK in BLOCK.
QPoint linkPoint(TextBlock* block, int link) {
  // position is one past the link's start; for a link starting at 3 it is 4, the boundary after
  // the link's first character, and the 3-pixel step right below lands inside the link text.
  const int position = block->links().at(link).start + 1;
  // Text layouts count from their own block, so the document position is made block-relative
  // before asking for the line and the x offset.
  const QTextBlock textBlock = block->document().findBlock(position);
  const QTextLine line = textBlock.layout()->lineForTextPosition(position - textBlock.position());
  const QRectF blockRect = block->document().documentLayout()->blockBoundingRect(textBlock);
  const double x = line.cursorToX(position - textBlock.position());
  // x adds the block's left edge in the document layout; y is the middle of that line below the
  // block's top.
  return QPoint(int(blockRect.left() + x + 3), int(blockRect.top() + line.y() + line.height() / 2));
}

// Without a sidebar browser in the window, a web link opens in the system's browser.
TEST_F(HostCommandsTest, LeftClickOnAWebLink_OpensItInTheSystemsBrowser) {
  open();
  SystemBrowser browser;
  // https links now go to the recorder's open slot; the handler is removed before the checks so it
  // does not outlive the local recorder.
  QDesktopServices::setUrlHandler(QStringLiteral("https"), &browser, "open");
  showReply(Json{{"content", "详见 [官网](https://a.example/x)。"}});
  TextBlock* paragraph = nullptr;
  // The paragraph is the visible text block holding exactly one link.
  ASSERT_TRUE(spinUntil([&] {
    for (TextBlock* block : home->findChildren<TextBlock*>()) {
      if (block->isVisible() && block->links().size() == 1) paragraph = block;
    }
    return paragraph != nullptr;
  }, 5s));
  QTest::mouseClick(paragraph, Qt::LeftButton, {}, linkPoint(paragraph, 0));
  EXPECT_TRUE(spinUntil([&] { return !browser.opened.isEmpty(); }, 2s));
  QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
  EXPECT_EQ(browser.opened, QList<QUrl>{QUrl(QStringLiteral("https://a.example/x"))});
  // The error line is printed on failure to show why the link did not open.
  EXPECT_TRUE(controller->errorLine().isEmpty()) << controller->errorLine().toStdString();
}

TEST_F(HostCommandsTest, FeedbackOnAReply_OpensTheFeedbackForm) {
  open();
  showReply(Json{{"content", "这是回复。"}});
  ChatMessage* message = nullptr;
  ASSERT_TRUE(spinUntil([&] { return (message = replyMessage()) != nullptr; }, 5s));
  // openMenu builds the reply's menu; openedMenu gives it back for the entry search.
  message->openMenu();
  ASSERT_NE(message->openedMenu(), nullptr);
  QAction* feedback = nullptr;
  for (QAction* action : message->openedMenu()->actions()) {
    if (action->text() == QStringLiteral("提交反馈")) feedback = action;
  }
  ASSERT_NE(feedback, nullptr);
  // The entry must be enabled before being triggered.
  ASSERT_TRUE(feedback->isEnabled());
  feedback->trigger();
  ASSERT_TRUE(spinUntil([&] { return shown<FeedbackDialog>().size() == 1; }, 5s));
  shown<FeedbackDialog>().front()->reject();
}

// A finished step that changed a file opens that file's diff.
TEST_F(HostCommandsTest, TappingAStepThatChangedAFile_ShowsItsDiff) {
  open();
  // A finished edit_file step carrying a unified patch that swaps one line of CMakeLists.txt;
  // added and deleted give its one-line counts.
  const Json edit{{"kind", "tool"},   {"id", "s-edit"}, {"name", "edit_file"}, {"label", "编辑文件"},
                  {"path", "CMakeLists.txt"}, {"state", "done"}, {"offset", 0},  {"step", 1},
                  {"added", 1},        {"deleted", 1},
                  {"patch", "@@ -1 +1 @@\n-cmake_minimum_required(VERSION 3.28)\n+cmake_minimum_required(VERSION 3.25)\n"}};
  showReply(Json{{"content", "改好了。"}, {"activity_events", Json::array({edit})}});
  QWidget* step = nullptr;
  ASSERT_TRUE(spinUntil([&] {
    for (QWidget* row : home->findChildren<QWidget*>(QStringLiteral("chatTraceStep"))) {
      // Only a step row with a pointing-hand cursor is taken, marking the step that can open a
      // diff.
      if (row->cursor().shape() == Qt::PointingHandCursor) step = row;
    }
    return step != nullptr;
  }, 5s));
  // Only a left-button release is sent, straight to the row at (2, 2), and that alone must open
  // the diff.
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(2, 2), step->mapToGlobal(QPointF(2, 2)), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(step, &release);
  QDialog* dialog = nullptr;
  ASSERT_TRUE(spinUntil([&] {
    for (QDialog* shownDialog : shown<QDialog>()) {
      if (shownDialog->objectName() == QStringLiteral("fileChangesDialog")) dialog = shownDialog;
    }
    return dialog != nullptr;
  }, 5s));
  // The preview fills in asynchronously, so its completion is waited for before reading the shown
  // text.
  auto* preview = dialog->findChild<FileChangesPreview*>();
  ASSERT_NE(preview, nullptr);
  ASSERT_TRUE(spinUntil([&] { return preview->isComplete(); }, 5s));
  EXPECT_TRUE(preview->shownText().contains(QStringLiteral("+cmake_minimum_required(VERSION 3.25)")))
      << preview->shownText().toStdString();
  dialog->reject();
}


TEST_F(HostCommandsTest, Bell_OpensTheMessageCentre_ReadingClearsTheDot_ClosingRemovesIt) {
  // Registers the announcement pages before opening, so the workspace starts with the demo's
  // unread announcements.
  registerAnnouncements();
  open();
  WorkspaceState& state = controller->workspace();
  ASSERT_TRUE(spinUntil([&] { return state.unreadAnnouncements; }));
  auto* menu = workspace->findChild<AccountMenu*>();
  ASSERT_NE(menu, nullptr);
  // The bell's accessible name carries the unread suffix while unread announcements remain.
  ASSERT_TRUE(spinUntil([&] { return menu->bell()->accessibleName() == QStringLiteral("消息中心（有未读公告）"); }));
  menu->bell()->click();
  AnnouncementDialog* centre = nullptr;
  ASSERT_TRUE(spinUntil([&] { return (centre = workspace->findChild<AnnouncementDialog*>()) && centre->isVisible(); }));
  // The feed loads asynchronously; each row toggle below also reloads it, hence the wait after
  // each click.
  ASSERT_TRUE(spinUntil([&] { return !centre->feed().loading(); }));
  // The demo's two unread announcements lead the first page.
  for (int row : {0, 1}) {
    ASSERT_TRUE(AnnouncementFeed::isUnread(centre->feed().items()[row]));
    centre->toggleButton(row)->click();
    ASSERT_TRUE(spinUntil([&] { return !centre->feed().loading(); }));
  }
  // Reading both unread rows clears the workspace's unread flag, and with it the bell's suffix.
  ASSERT_TRUE(spinUntil([&] { return !state.unreadAnnouncements; }));
  EXPECT_EQ(menu->bell()->accessibleName(), QStringLiteral("消息中心"));

  QPointer<AnnouncementDialog> closed(centre);
  centre->closeButton()->click();
  EXPECT_FALSE(controller->navigation().announcementsOpen());
  EXPECT_FALSE(centre->isVisible());
  // Runs the pending deferred deletion of the closed centre so the QPointer can be checked.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(closed.isNull()) << "a closed centre goes; the next one starts afresh";
  // Clears the announcements registration so it does not carry into later tests.
  WorkspacePageBuilders::registered().announcements = {};
}

}  // namespace
}  // namespace halvex::testing

#include "workspace_host_commands_test.moc"
