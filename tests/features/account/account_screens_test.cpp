// The sign-in dialog, the agreements, the logout confirmation and the welcome page as widgets.

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QMouseEvent>
#include <QScrollArea>

#include "app/core/theme/app_appearance.h"
#include "app/core/widgets/app_icon.h"
#include "app/features/account/account_policy_dialog.h"
#include "app/features/account/login_dialog.h"
#include "app/features/account/logout_dialog.h"
#include "app/features/account/welcome_page.h"
#include "tests/features/account/login_fixture.h"

namespace halvex::testing {
namespace {

using namespace std::chrono_literals;

// Fixture around one login dialog; the constructor records each value the form's closed signal
// carries into closings, in order, so a test can tell whether the dialog ended and with what
// result.
class LoginDialogTest : public LoginTest {
 protected:
  LoginDialogTest() {
    // The dialog member is built before this body runs, so its form already exists when the
    // connection is made.
    QObject::connect(&dialog.form(), &LoginFormState::closed, [this](bool result) { closings.push_back(result); });
  }
  // The clock lambda reads the fixture's now on every call, so a test can move the dialog's time
  // by changing that value.
  LoginDialog dialog{&api, timers.factory(), [this] { return now; }};
};

// Opening alone must send nothing: the request list stays empty after the loop has run for a
// while.
TEST_F(LoginDialogTest, Opening_ShowsMethodButtonsAndTheAgreementHint) {
  dialog.show();
  EXPECT_TRUE(dialog.phoneMethodButton()->isVisible());
  EXPECT_FALSE(dialog.backButton()->isVisible());
  EXPECT_EQ(dialog.qrBoxState(), QStringLiteral("hint"));
  // The condition is never true, so this just runs the event loop for 50ms to let any queued
  // request go out.
  spinUntil([] { return false; }, 50ms);
  EXPECT_TRUE(service.requests().empty());
  // A phone and a lock outline, both present in the icon set.
  for (const auto& [button, icon] : {std::pair{dialog.phoneMethodButton(), "smartphone"},
                                     std::pair{dialog.passwordMethodButton(), "lock"}}) {
    // Each method button holds an AppIcon child; its name must match the expected one and be
    // present in the icon set.
    auto* shown = button->findChild<AppIcon*>();
    ASSERT_NE(shown, nullptr) << icon;
    EXPECT_EQ(shown->name(), QString::fromLatin1(icon));
    EXPECT_TRUE(AppIcon::exists(shown->name())) << icon;
  }
}

// The code button works before the agreement is ticked; the sign-in button does not, and ticking
// the agreement also loads the QR box.
TEST_F(LoginDialogTest, Form_EnablesCodeButtonBeforeAgreementButSignInOnlyAfter) {
  dialog.show();
  dialog.phoneMethodButton()->click();
  ASSERT_TRUE(dialog.codeBox()->isVisible());
  EXPECT_TRUE(dialog.backButton()->isVisible());
  dialog.form().setPhone(QStringLiteral("13800000000"));
  dialog.form().setCode(QStringLiteral("123456"));
  EXPECT_EQ(dialog.phoneBox()->text(), QStringLiteral("13800000000"));
  EXPECT_TRUE(dialog.codeButton()->isEnabled());
  EXPECT_EQ(dialog.codeButton()->text(), QStringLiteral("获取验证码"));
  EXPECT_FALSE(dialog.signInButton()->isEnabled());
  // Registered before the agreement click so that the QR request it triggers gets this answer and
  // the box can move from hint to code.
  service.on("POST", "/api/v1/auth/desktop-qr").data(Json{{"qr", "q"}, {"poll", "k"}, {"expires_in", 120}});
  dialog.agreementBox()->click();
  EXPECT_TRUE(dialog.signInButton()->isEnabled());
  EXPECT_EQ(dialog.signInButton()->text(), QStringLiteral("登录"));
  ASSERT_TRUE(spinUntil([&] { return dialog.qrBoxState() == QStringLiteral("code"); }));
}

// A local verification code in the service's answer appears on the line under the code box, and
// the code button starts its 60-second countdown.
TEST_F(LoginDialogTest, LocalTestCode_IsShownUnderTheCodeBox) {
  service.on("POST", "/api/v1/auth/verification-codes").data(Json{{"local_verification_code", "246810"}});
  dialog.show();
  dialog.phoneMethodButton()->click();
  dialog.form().setPhone(QStringLiteral("13800000000"));
  dialog.codeButton()->click();
  // Waits for both the request to finish and the code to reach the form, since the line depends on
  // the latter.
  ASSERT_TRUE(spinUntil([&] { return !dialog.form().busy() && !dialog.form().localTestCode().isEmpty(); }));
  EXPECT_TRUE(dialog.localCodeLine()->isVisible());
  EXPECT_EQ(dialog.localCodeLine()->text(), QStringLiteral("本地测试验证码 246810"));
  EXPECT_EQ(dialog.codeButton()->text(), QStringLiteral("60s 后重发"));
}

// The 300ms delay keeps the code request running long enough to try closing while the form is
// busy.
TEST_F(LoginDialogTest, BusyDialog_RefusesEscapeAndClose) {
  service.on("POST", "/api/v1/auth/verification-codes").delay(300ms).data(Json::object());
  dialog.show();
  dialog.phoneMethodButton()->click();
  dialog.form().setPhone(QStringLiteral("13800000000"));
  dialog.codeButton()->click();
  ASSERT_TRUE(dialog.form().busy());
  EXPECT_FALSE(dialog.closeButton()->isEnabled());
  EXPECT_FALSE(dialog.agreementBox()->isEnabled());
  // While busy, reject is ignored: no closing is recorded.
  dialog.reject();
  EXPECT_TRUE(closings.empty());
  spinUntil([&] { return !dialog.form().busy(); });
  // Once the answer has arrived, the same reject closes the dialog and reports false.
  dialog.reject();
  EXPECT_EQ(closings, std::vector<bool>{false});
}

// At 648 pixels wide the parts sit side by side; at 420 they stack. processEvents lets the resize
// reach the layout before the check.
TEST_F(LoginDialogTest, NarrowBody_StacksTheParts) {
  dialog.show();
  dialog.resize(648, 500);
  QApplication::processEvents();
  EXPECT_TRUE(dialog.isTwoColumn());
  dialog.resize(420, 700);
  QApplication::processEvents();
  EXPECT_FALSE(dialog.isTwoColumn());
}

// Each way of leaving gets a fresh window and dialog; close, cancel, Escape and a press on the
// dimmed layer all answer false, only the confirm button answers true.
TEST(LogoutConfirmationTest, OnlyTheConfirmingButtonAnswersTrue) {
  const std::vector<std::pair<const char*, std::function<void(LogoutDialog&)>>> ways = {
      {"close", [](LogoutDialog& dialog) { dialog.closeButton()->click(); }},
      {"cancel", [](LogoutDialog& dialog) { dialog.cancelButton()->click(); }},
      {"escape", [](LogoutDialog& dialog) {
         QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
         QApplication::sendEvent(&dialog, &escape);
       }},
      {"outside", [](LogoutDialog& dialog) {
         // The dimming layer is a child of the window named dialogBarrier; a press at (5,5) on it
         // counts as a tap outside the dialog.
         QWidget* barrier = dialog.parentWidget()->findChild<QWidget*>(QStringLiteral("dialogBarrier"));
         ASSERT_NE(barrier, nullptr);
         QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), barrier->mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                           Qt::LeftButton, {});
         QApplication::sendEvent(barrier, &press);
       }},
      {"confirm", [](LogoutDialog& dialog) { dialog.confirmButton()->click(); }},
  };
  for (const auto& [what, act] : ways) {
    QWidget window;
    window.show();
    // The answer is a task started before the action; runTask waits for its value after the action
    // has ended the dialog.
    auto answer = confirmAccountLogout(&window);
    LogoutDialog* dialog = window.findChild<LogoutDialog*>();
    ASSERT_NE(dialog, nullptr) << what;
    act(*dialog);
    EXPECT_EQ(runTask(std::move(answer)), std::string(what) == "confirm") << what;
  }
}

// A white window under black at 16% opacity gives 255 × (1 − 0.16) ≈ 214 in each channel; equal
// red and blue show the tint is grey.
TEST(LogoutConfirmationTest, DimsTheWindowBelowWithBlackAt16Percent) {
  QWidget window;
  window.resize(600, 400);
  QPalette palette = window.palette();
  palette.setColor(QPalette::Window, Qt::white);
  window.setPalette(palette);
  window.setAutoFillBackground(true);
  window.show();
  auto answer = confirmAccountLogout(&window);
  QWidget* barrier = window.findChild<QWidget*>(QStringLiteral("dialogBarrier"));
  ASSERT_NE(barrier, nullptr);
  // The layer must cover the whole window.
  EXPECT_EQ(barrier->geometry(), window.rect());
  const QColor dimmed = window.grab().toImage().pixelColor(5, 5);
  EXPECT_NEAR(dimmed.red(), 214, 2);
  EXPECT_EQ(dimmed.red(), dimmed.blue());
  window.findChild<LogoutDialog*>()->cancelButton()->click();
  EXPECT_FALSE(runTask(std::move(answer)));
  // The layer is deleted later rather than at once: only after the posted DeferredDelete events
  // are sent does the guarded pointer become null.
  QPointer<QWidget> gone = barrier;
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(gone.isNull());
}

// Both an absent name and an unknown one get the combined title; privacy gets its own title.
TEST(AccountPolicyTest, TitlesAndTextsFollowTheDocument) {
  EXPECT_EQ(accountPolicyTitle(std::nullopt), QStringLiteral("服务协议与隐私政策"));
  EXPECT_EQ(accountPolicyTitle(QStringLiteral("privacy")), QStringLiteral("隐私政策"));
  EXPECT_EQ(accountPolicyTitle(QStringLiteral("other")), QStringLiteral("服务协议与隐私政策"));

  AccountPolicyDialog both(std::nullopt);
  EXPECT_TRUE(both.isLoading());
  // A null text shows a placeholder under its heading instead of an empty body; loading ends once
  // the texts arrive.
  both.showLoaded(Json{{"agreement", "<b>协议</b>"}, {"privacy", nullptr}});
  EXPECT_FALSE(both.isLoading());
  EXPECT_EQ(both.shownTexts(), (QStringList{QStringLiteral("用户服务协议"), QStringLiteral("<b>协议</b>"),
                                            QStringLiteral("隐私政策"), QStringLiteral("暂未发布")}));
  AccountPolicyDialog privacy(QStringLiteral("privacy"));
  // A single-document dialog shows only its body, with no heading.
  privacy.showLoaded(Json{{"privacy", "隐私正文"}});
  EXPECT_EQ(privacy.shownTexts(), QStringList{QStringLiteral("隐私正文")});
  // A name not in the table shows what its title promises: both texts, not an empty body.
  AccountPolicyDialog unknown(QStringLiteral("other"));
  unknown.showLoaded(Json{{"agreement", "协议正文"}, {"privacy", "隐私正文"}, {"other", "别的"}});
  EXPECT_EQ(unknown.shownTexts(), (QStringList{QStringLiteral("用户服务协议"), QStringLiteral("协议正文"),
                                               QStringLiteral("隐私政策"), QStringLiteral("隐私正文")}));
  // A failed load shows one error line and also ends the loading state.
  AccountPolicyDialog failed(std::nullopt);
  failed.showFailed();
  EXPECT_EQ(failed.shownTexts(), QStringList{QStringLiteral("协议加载失败，请稍后重试")});
  EXPECT_FALSE(failed.isLoading());
}

// Sends a left-button press straight to the widget at a local point, with the matching global
// position, without going through the window system.
void press(QWidget* widget, QPoint at) {
  QMouseEvent event(QEvent::MouseButtonPress, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, {});
  QApplication::sendEvent(widget, &event);
}

// A press inside the dialog leaves it open; the layer follows the window's size; a press on the
// layer closes the dialog, emits finished once, and the layer is gone after the event loop runs.
TEST(AccountPolicyTest, TapOutsideClosesButTapInsideDoesNot) {
  QWidget window;
  window.resize(800, 600);
  window.show();
  AccountPolicyDialog dialog(std::nullopt, &window);
  int finished = 0;
  QObject::connect(&dialog, &QDialog::finished, [&] { ++finished; });
  dialog.openOver(&window);
  QApplication::processEvents();
  ASSERT_NE(dialog.barrier(), nullptr);
  EXPECT_EQ(dialog.barrier()->geometry(), window.rect());
  press(&dialog, QPoint(20, 20));
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_EQ(finished, 0);
  window.resize(900, 700);
  QApplication::processEvents();
  EXPECT_EQ(dialog.barrier()->geometry(), window.rect());
  press(dialog.barrier(), QPoint(5, 5));
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(finished, 1);
  QApplication::processEvents();
  EXPECT_EQ(window.findChild<QWidget*>(QStringLiteral("dialogBarrier")), nullptr);
}

TEST(WelcomePageTest, PaintsThePanelColourAndLetsAPictureThroughButNotTheCaption) {
  // Installs the appearance in the given mode, renders the tree over a red image, and returns the
  // centre pixel (the page body) and the pixel at (5,5) (the caption).
  const auto centre = [](QWidget& root, const std::optional<QString>& mode) {
    AppAppearance::install(&root, mode, QImage());
    QImage shot(root.size(), QImage::Format_ARGB32);
    shot.fill(Qt::red);  // what lies below the page
    root.render(&shot, QPoint(), QRegion(), QWidget::DrawChildren);
    return std::pair{shot.pixel(root.width() / 2, root.height() / 2), shot.pixel(5, 5)};
  };
  QWidget root;
  root.resize(600, 400);
  auto* page = new WelcomePage(WelcomeCaption{}, &root);
  page->resize(root.size());
  // In the plain mode the body is painted with the theme's surface colour.
  const auto [plainBody, plainCaption] = centre(root, QStringLiteral("浅色"));
  EXPECT_EQ(plainBody, AppTheme::of(page).colorScheme.surface().rgb());
  EXPECT_EQ(plainCaption, 0xFFF7F7F7u);
  // With a picture theme the body paints nothing, so the red below shows through, while the
  // caption keeps the same fixed colour as in the plain mode.
  const auto [pictureBody, pictureCaption] = centre(root, pictureThemes().front().name);
  EXPECT_EQ(pictureBody, 0xFFFF0000u);
  EXPECT_EQ(pictureCaption, 0xFFF7F7F7u);
}

// Each top-level menu's first action runs its own callback, in menu order; when the page is too
// narrow, the menu scroller shrinks so that room remains for the caption buttons.
TEST(WelcomePageTest, FourMenusRunTheirOperationsAndScrollWhenNarrow) {
  std::vector<std::string> ran;
  WelcomePage page(WelcomeCaption{[&] { ran.push_back("settings"); }, [&] { ran.push_back("window"); },
                                  [&] { ran.push_back("help"); }, [&] { ran.push_back("about"); }});
  QStringList titles;
  for (QAction* action : page.menuBar()->actions()) {
    titles << action->text();
    // Triggers only the first action of each menu, which is the one wired to that menu's callback.
    action->menu()->actions().front()->trigger();
  }
  EXPECT_EQ(titles, (QStringList{QStringLiteral("编辑(&E)"), QStringLiteral("窗口(&W)"), QStringLiteral("帮助(&H)"),
                                 QStringLiteral("关于(&A)")}));
  EXPECT_EQ(ran, (std::vector<std::string>{"settings", "window", "help", "about"}));
  page.resize(1200, 700);
  page.show();
  QApplication::processEvents();
  // At 1200 pixels the scroller is as wide as the whole menu bar; at 200 it gets 200 minus the
  // caption buttons' width.
  EXPECT_EQ(page.menuScroller()->width(), page.menuBar()->width());
  page.resize(200, 700);
  QApplication::processEvents();
  EXPECT_EQ(page.menuScroller()->width(), 200 - WelcomePage::kCaptionButtonsWidth);
}

}  // namespace
}  // namespace halvex::testing
