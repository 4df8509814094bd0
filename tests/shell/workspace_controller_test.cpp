// The wired workspace: the root builds the workspace window over its controller, the welcome page
// shows while the stored sign-in is restored, and the sign-in dialog or the signed-in loads follow,
// all against the demo scenario of the scripted service with an in-memory secure store.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <fstream>

#include "app/core/api/api_client.h"
#include "app/session/conversation_list.h"
#include "app/core/theme/system_brightness.h"
#include "app/core/widgets/workspace_backdrop.h"
#include "app/features/account/login_dialog.h"
#include "app/features/account/welcome_page.h"
#include "app/features/chat/markdown/reply_markdown_view.h"
#include "app/features/composer/composer_text_field.h"
#include "app/root/quendaris_app.h"
#include "app/shell/workspace_controller.h"
#include "app/features/workspace_pages.h"
#include "app/shell/workspace_window.h"
#include "tests/service/test_service.h"
#include "tests/support/coro_test.h"
#include "tests/support/memory_secure_store.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/service_fixture.h"

namespace halvex::testing {
namespace {

using namespace std::chrono_literals;

// Each test builds the app root inside a plain window, so the workspace is reached the way the app
// reaches it: through QuendarisApp and its home().
class WiredWorkspaceTest : public ScriptedServiceTest {
 protected:
  WiredWorkspaceTest() {
    // The demo scenario supplies the service answers the tests check, such as the six
    // conversations, the acct-demo account and the demo-chat-1 conversation a first message
    // creates.
    std::ifstream file(std::string(HALVEX_SCENARIOS_DIR) + "/demo.json");
    service.loadScenario(Json::parse(file));
    // Every workspace the root builds gets its controller parts from here, with this fixture's
    // in-memory secure store; the lambda captures this, so it must not outlive the fixture.
    QuendarisApp::setWorkspaceBuilder(installWorkspace([this] {
      WorkspaceControllerParts parts;
      parts.store = store;
      return parts;
    }));
  }
  ~WiredWorkspaceTest() override {
    // Deleting the outer window also deletes the root, which was parented to it through the
    // layout.
    delete window;
    // Clearing the builder and the registered welcome page keeps a later test from reaching this
    // fixture's captured pointer or its registration.
    QuendarisApp::setWorkspaceBuilder({});
    WorkspacePageBuilders::registered().welcomePage = {};
  }

  void open() {
    window = new QWidget;
    window->resize(1200, 800);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    root = new QuendarisApp(&api, WindowLaunch{}, nullptr, std::make_unique<FixedSystemBrightness>(), window);
    layout->addWidget(root);
    window->show();
    // home() is expected to be the WorkspaceWindow made by the builder set in the constructor; the
    // controller is then found through the window's state().
    workspace = qobject_cast<WorkspaceWindow*>(root->home());
    ASSERT_NE(workspace, nullptr);
    controller = qobject_cast<WorkspaceController*>(workspace->state());
    ASSERT_NE(controller, nullptr);
  }

  // Gives the authorization header of the latest request seen for METHOD and PATH, or nullopt when
  // the service never saw one, so a missing call and a wrong token fail differently.
  std::optional<std::string> authorizationOf(const char* method, const char* path) const {
    const auto seen = service.requests(method, path);
    if (seen.empty()) return std::nullopt;
    return seen.back().header("authorization");
  }

  QWidget* window = nullptr;
  QuendarisApp* root = nullptr;
  WorkspaceWindow* workspace = nullptr;
  WorkspaceController* controller = nullptr;
};

TEST_F(WiredWorkspaceTest, WithoutStoredSignIn_WelcomeThenSignInDialog_SigningInLoadsTheWorkspace) {
  open();
  // Before the restore has run the window shows the registered welcome page.
  EXPECT_TRUE(controller->restoring());
  ASSERT_NE(qobject_cast<WelcomePage*>(workspace->welcomeView()), nullptr);
  EXPECT_TRUE(workspace->welcomeView()->isVisible());

  QPointer<LoginDialog> dialog;
  // spinUntil also stores the found dialog; the QPointer turns null once the dialog is destroyed,
  // which the wait after sign-in relies on.
  ASSERT_TRUE(spinUntil([&] { return (dialog = workspace->findChild<LoginDialog*>()) != nullptr; }));
  EXPECT_FALSE(controller->restoring());
  EXPECT_FALSE(workspace->welcomeView()->isVisible());
  EXPECT_TRUE(controller->workspace().loginOpen);
  // With no stored token the profile request is never made before signing in.
  EXPECT_TRUE(service.requests("GET", "/api/v1/me").empty());

  dialog->phoneMethodButton()->click();
  dialog->form().setPhone(QStringLiteral("13800000000"));
  dialog->codeButton()->click();
  // Requesting a code is asynchronous: the wait ends once the form is idle and has received the
  // local test code.
  ASSERT_TRUE(spinUntil([&] { return !dialog->form().busy() && !dialog->form().localTestCode().isEmpty(); }));
  // The code typed here must be one the demo scenario accepts, since the sign-in that follows
  // reaches acct-demo.
  dialog->form().setCode(QStringLiteral("246810"));
  dialog->agreementBox()->click();
  ASSERT_TRUE(dialog->signInButton()->isEnabled());
  dialog->signInButton()->click();

  ASSERT_TRUE(spinUntil([&] { return controller->userId() == QStringLiteral("acct-demo"); }));
  // Awaiting the controller's start task makes the profile and conversation loads finish before
  // the checks below.
  runTask(controller->started());
  EXPECT_TRUE(spinUntil([&] { return dialog.isNull(); }));
  EXPECT_FALSE(controller->workspace().loginOpen);
  // The SMS sign-in's token lands in the secure store under access_token and is the bearer sent on
  // the profile request.
  EXPECT_EQ(store->entries[QStringLiteral("access_token")], QStringLiteral("demo-token-sms"));
  EXPECT_EQ(authorizationOf("GET", "/api/v1/me"), std::optional<std::string>("Bearer demo-token-sms"));
  // Six is the count of conversations the demo scenario returns.
  EXPECT_EQ(controller->workspace().conversations().tasks().size(), 6u);
  EXPECT_EQ(controller->workspace().nickname, QStringLiteral("演示用户"));
  EXPECT_TRUE(controller->errorLine().isEmpty());
  EXPECT_TRUE(workspace->backdrop()->isVisible());
}

TEST_F(WiredWorkspaceTest, ClosingTheSignIn_LeavesTheWindowSignedOut) {
  open();
  QPointer<LoginDialog> dialog;
  ASSERT_TRUE(spinUntil([&] { return (dialog = workspace->findChild<LoginDialog*>()) != nullptr; }));
  // Rejecting the dialog cancels the sign-in; the start task then ends with no user, no running
  // operation and no profile request.
  dialog->reject();
  runTask(controller->started());
  EXPECT_FALSE(controller->workspace().loginOpen);
  EXPECT_TRUE(controller->userId().isEmpty());
  EXPECT_FALSE(controller->operationRunning());
  EXPECT_TRUE(service.requests("GET", "/api/v1/me").empty());
}

TEST_F(WiredWorkspaceTest, WithStoredSignIn_LoadsProfileAndConversationsWithoutSignIn) {
  store->entries[QStringLiteral("access_token")] = QStringLiteral("tok-stored");
  open();
  runTask(controller->started());
  EXPECT_EQ(controller->userId(), QStringLiteral("acct-demo"));
  EXPECT_EQ(controller->workspace().conversations().tasks().size(), 6u);
  EXPECT_EQ(controller->workspace().models().selectedModel(), QStringLiteral("halvex-pro"));
  EXPECT_EQ(authorizationOf("GET", "/api/v1/me"), std::optional<std::string>("Bearer tok-stored"));
  EXPECT_EQ(workspace->findChild<LoginDialog*>(), nullptr);
  // No verification-code request shows the stored token skipped the sign-in dialog entirely.
  EXPECT_TRUE(service.requests("POST", "/api/v1/auth/verification-codes").empty());
  EXPECT_FALSE(controller->restoring());
  EXPECT_FALSE(workspace->welcomeView()->isVisible());
  EXPECT_TRUE(workspace->backdrop()->isVisible());
}

// What a new user does first: type into the composer, press Enter and watch the reply come in.
TEST_F(WiredWorkspaceTest, WithStoredSignIn_AMessageTypedInTheComposerStreamsItsReplyIntoTheChat) {
  store->entries[QStringLiteral("access_token")] = QStringLiteral("tok-stored");
  open();
  runTask(controller->started());
  ComposerTextField* field = nullptr;
  ASSERT_TRUE(spinUntil([&] { return (field = workspace->findChild<ComposerTextField*>()) != nullptr; }));
  field->setFocus();
  field->setPlainText(QStringLiteral("帮我写个提纲"));
  // A plain Return carrying the \r text, sent straight to the focused field as a key press would
  // be; with no modifier the test expects it to send the message.
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
  QApplication::sendEvent(field, &enter);

  // The reply counts as shown once a visible markdown view holds the demo reply's "## 要点" heading.
  const auto replyShown = [&] {
    for (const auto* view : workspace->findChildren<ReplyMarkdownView*>()) {
      if (view->isVisible() && view->markdown().contains(QStringLiteral("## 要点"))) return true;
    }
    return false;
  };
  // Streaming and rendering finish asynchronously, hence the long 30-second wait for both.
  ASSERT_TRUE(spinUntil([&] { return !controller->streaming() && replyShown(); }, 30s));
  // Sending from a new task creates the conversation demo-chat-1; exactly one interactive stream
  // request went to it, carrying the typed text.
  EXPECT_EQ(controller->visibleConversationId(), QStringLiteral("demo-chat-1"));
  const auto streams = service.requests("POST", "/api/v1/conversations/demo-chat-1/messages/stream/interactive");
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0].json()["content"], "帮我写个提纲");
  // The composer is rebuilt in its conversation form, empty.
  field = workspace->findChild<ComposerTextField*>();
  ASSERT_NE(field, nullptr);
  EXPECT_TRUE(field->toPlainText().isEmpty());
  // The finished reply stays on screen from the history the service now holds.
  EXPECT_EQ(controller->visibleMessageCount(), 2);
}

}  // namespace
}  // namespace halvex::testing
