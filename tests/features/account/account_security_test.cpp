// The account security editor: its rules, the per-purpose countdowns on one shared timer, the
// phone and password changes against the test service, the service's refusals, and the answers
// it drops (a closed editor, another sign-in).

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

#include "app/core/api/api_client.h"
#include "app/core/widgets/mobile_settings_card.h"
#include "app/features/account/account_security_editor.h"
#include "app/features/account/account_security_form.h"
#include "tests/service/test_service.h"
#include "tests/support/coro_test.h"
#include "tests/support/service_fixture.h"

namespace halvex::testing {
namespace {

using namespace std::chrono_literals;

// The current number with its +86 prefix; typing 13800000000 into the new-number field matches it,
// so that number is refused as a new one.
const QString kCurrent = QStringLiteral("+8613800000000");

// Periodic timers a test moves by hand; counts how many were made.
struct ManualTimers {
  // Adds itself to the owner's running list when built and removes itself when destroyed, so
  // running holds exactly the timers that are still alive; the interval is ignored.
  struct Timer : WorkspaceTimer {
    ManualTimers* owner;
    std::function<void()> tick;
    Timer(ManualTimers* owner, std::function<void()> tick) : owner(owner), tick(std::move(tick)) { owner->running.push_back(this); }
    ~Timer() override { std::erase(owner->running, this); }
  };
  std::vector<Timer*> running;
  int made = 0;

  // Each call of the returned factory counts one creation in made, so a test can tell whether
  // several countdowns shared one timer.
  TimerFactory factory() {
    return [this](std::chrono::milliseconds, std::function<void()> tick) -> std::unique_ptr<WorkspaceTimer> {
      ++made;
      return std::make_unique<Timer>(this, std::move(tick));
    };
  }
  // Fires every live timer once per step, times over.
  void tick(int times = 1) {
    for (int index = 0; index < times; ++index) {
      // Iterates a copy because a tick can destroy a timer and so erase it from running; the find
      // skips timers destroyed earlier in the same pass.
      const auto now = running;
      for (Timer* timer : now) {
        if (std::find(running.begin(), running.end(), timer) != running.end()) timer->tick();
      }
    }
    // A finished countdown lets its timer go on the next turn of the event loop.
    QCoreApplication::processEvents();
  }
};

// A phone is valid when it has eleven digits, begins with 1 and differs from the current number;
// the phone error text appears only for the current number, not for a malformed one.
TEST(AccountSecurityRules, PhoneAndPasswordDecideTheSubmit) {
  struct Case {
    const char* what;
    QString phone;
    bool validPhone;
  } phones[] = {
      {"eleven digits from 1", QStringLiteral("13912345678"), true},
      {"ten digits", QStringLiteral("1391234567"), false},
      {"2 and ten digits", QStringLiteral("23912345678"), false},
      {"the current number", QStringLiteral("13800000000"), false},
  };
  for (const Case& c : phones) {
    // The third argument is true for the phone-change form and false for the password form, as the
    // cases below use them.
    AccountSecurityForm form(nullptr, kCurrent, true);
    form.setOldCode(QStringLiteral("111111"));
    form.setNewPhone(c.phone);
    form.setNewCode(QStringLiteral("222222"));
    EXPECT_EQ(form.validPhone(), c.validPhone) << c.what;
    EXPECT_EQ(form.canSubmit(), c.validPhone) << c.what;
    EXPECT_EQ(form.canSend(security::kNewPhone), c.validPhone) << c.what;
    EXPECT_EQ(form.phoneError().isEmpty(), c.phone != QStringLiteral("13800000000")) << c.what;
  }
  // The fields keep digits only, and no more than they hold.
  AccountSecurityForm typed(nullptr, kCurrent, true);
  // Non-digits are dropped and the text is capped: 139-1234-5678 9 keeps the digits 139123456789,
  // which are cut to eleven, 13912345678; 12a34567 gives 1234567, cut to six, 123456.
  typed.setNewPhone(QStringLiteral("139-1234-5678 9"));
  typed.setOldCode(QStringLiteral("12a34567"));
  EXPECT_EQ(typed.newPhone(), QStringLiteral("13912345678"));
  EXPECT_EQ(typed.oldCode(), QStringLiteral("123456"));
  // A code of five digits is not one.
  typed.setOldCode(QStringLiteral("12345"));
  typed.setNewCode(QStringLiteral("222222"));
  EXPECT_FALSE(typed.ready());

  // Valid length runs from 8 to 128 characters inclusive; all spaces is refused, while leading and
  // trailing spaces count, so " abcdef " is 8 characters.
  struct Password {
    const char* what;
    QString text;
    bool valid;
  } passwords[] = {
      {"7 characters", QString(7, QLatin1Char('a')), false},
      {"8 characters", QString(8, QLatin1Char('a')), true},
      {"128 characters", QString(128, QLatin1Char('a')), true},
      {"129 characters", QString(129, QLatin1Char('a')), false},
      {"eight spaces", QString(8, QLatin1Char(' ')), false},
      {"spaces around are kept and counted", QStringLiteral(" abcdef "), true},
  };
  for (const Password& c : passwords) {
    AccountSecurityForm form(nullptr, kCurrent, false);
    form.setOldCode(QStringLiteral("333333"));
    form.setNewPassword(c.text);
    form.setPasswordAgain(c.text);
    EXPECT_EQ(form.canSubmit(), c.valid) << c.what;
  }
  // A mismatch between the two password fields shows an error and blocks submit until they match
  // again.
  AccountSecurityForm repeat(nullptr, kCurrent, false);
  repeat.setOldCode(QStringLiteral("333333"));
  repeat.setNewPassword(QStringLiteral("password1"));
  EXPECT_TRUE(repeat.repeatError().isEmpty()) << "no error before the repeat has text";
  repeat.setPasswordAgain(QStringLiteral("password"));
  EXPECT_EQ(repeat.repeatError(), QStringLiteral("两次密码不一致"));
  EXPECT_FALSE(repeat.canSubmit());
  repeat.setPasswordAgain(QStringLiteral("password1"));
  EXPECT_TRUE(repeat.repeatError().isEmpty());
  EXPECT_TRUE(repeat.canSubmit());
}

// Every test starts signed in with tok-1 against the account security script, where +8613900000000
// is already taken.
class AccountSecurityTest : public ScriptedServiceTest {
 protected:
  AccountSecurityTest() {
    api.setToken(QStringLiteral("tok-1"));
    AccountSecurityRules rules;
    rules.takenPhones = {"+8613900000000"};
    service.playAccountSecurity(rules);
  }
  // Opens the editor for REQUEST over WINDOW and waits until it shows.
  AccountSecurityEditor* shownEditor(QWidget& window) {
    // The condition both searches and stores, so the function returns the last editor found; this
    // may be null or hidden if the wait ended first.
    AccountSecurityEditor* editor = nullptr;
    spinUntil([&] { return (editor = window.findChild<AccountSecurityEditor*>()) && editor->isVisible(); });
    return editor;
  }
  AccountSecurityRequest requestFor(bool changePhone) {
    AccountSecurityRequest request;
    request.api = &api;
    request.currentDestination = kCurrent;
    request.phoneLabel = QStringLiteral("+86 138****0000");
    request.changePhone = changePhone;
    // The editor gets the fixture's manual timers, so countdowns move only when a test ticks them.
    request.timers = timers.factory();
    return request;
  }
  ManualTimers timers;
};

// Two codes count down separately on one shared timer, changing the number clears its code but not
// its countdown, and submit reports the new number in +86 form.
TEST_F(AccountSecurityTest, PhoneChange_CodesCountDownApartOnOneTimer_AndTheNewNumberComesBack) {
  AccountSecurityForm form(&api, kCurrent, true, timers.factory());
  runTask(form.send(security::kOldPhone));
  // The test service's code fills the field; its countdown starts at 60.
  EXPECT_EQ(form.oldCode(), QStringLiteral("111111"));
  EXPECT_EQ(form.codeButtonText(security::kOldPhone), QStringLiteral("60s 后重发"));
  EXPECT_FALSE(form.canSend(security::kOldPhone));
  // 10 ticks from 60 leaves 50.
  timers.tick(10);
  EXPECT_EQ(form.codeButtonText(security::kOldPhone), QStringLiteral("50s 后重发"));

  // The old number's countdown does not hold back the new one's code.
  form.setNewPhone(QStringLiteral("13911112222"));
  ASSERT_TRUE(form.canSend(security::kNewPhone));
  runTask(form.send(security::kNewPhone));
  EXPECT_EQ(form.newCode(), QStringLiteral("222222"));
  EXPECT_EQ(service.requests("POST", "/api/v1/auth/security-codes").back().json(),
            (Json{{"purpose", "new_phone"}, {"new_phone", "+8613911112222"}}));
  // The second countdown started while the first was running, yet only one timer was made.
  EXPECT_EQ(timers.made, 1) << "both purposes count down on one timer";
  // 10 plus 50 ticks ends the first 60-second countdown; the second began 10 ticks later, so 10
  // remain.
  timers.tick(50);
  EXPECT_TRUE(form.canSend(security::kOldPhone)) << "60 ticks after its send";
  EXPECT_EQ(form.codeButtonText(security::kOldPhone), QStringLiteral("获取验证码"));
  EXPECT_EQ(form.codeButtonText(security::kNewPhone), QStringLiteral("10s 后重发"));

  // Another number empties the code sent to the first; its countdown runs on.
  form.setNewPhone(QStringLiteral("13911113333"));
  EXPECT_TRUE(form.newCode().isEmpty());
  EXPECT_EQ(form.cooldown(security::kNewPhone), 10);
  form.setNewPhone(QStringLiteral("13911112222"));
  form.setNewCode(QStringLiteral("222222"));
  // The last 10 ticks end the second countdown; tick's trailing processEvents lets the timer be
  // destroyed.
  timers.tick(10);
  EXPECT_TRUE(timers.running.empty()) << "the timer stops once no countdown runs";

  QString result = QStringLiteral("(none)");
  QObject::connect(&form, &AccountSecurityForm::succeeded, [&](const QString& value) { result = value; });
  runTask(form.submit());
  EXPECT_EQ(result, QStringLiteral("+8613911112222"));
  EXPECT_EQ(service.requests("POST", "/api/v1/auth/change-phone").back().json(),
            (Json{{"new_phone", "+8613911112222"}, {"old_code", "111111"}, {"new_code", "222222"}}));
}

// The handler is a captureless lambda passed as a function pointer, so it can reach only static
// storage; hence logged is static and cleared first.
TEST_F(AccountSecurityTest, PasswordChange_SendsItAsTyped_NeverLogsIt_AndForgetsIt) {
  static QStringList logged;
  logged.clear();
  const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
    logged << text;
  });
  // Leading and trailing spaces plus non-ASCII text check that the password reaches the service
  // exactly as typed.
  const QString password = QStringLiteral(" 秘密 pass word ");
  AccountSecurityForm form(&api, kCurrent, false, timers.factory());
  runTask(form.send(security::kPassword));
  EXPECT_EQ(form.oldCode(), QStringLiteral("333333"));
  form.setNewPassword(password);
  form.setPasswordAgain(password);
  std::optional<QString> result;
  QObject::connect(&form, &AccountSecurityForm::succeeded, [&](const QString& value) { result = value; });
  runTask(form.submit());
  // Restored before the assertions, so a failing test does not leave the capturing handler
  // installed.
  qInstallMessageHandler(previous);

  // A password change reports success with an empty string, and both fields are emptied
  // afterwards.
  ASSERT_EQ(result, std::optional<QString>(QString()));
  EXPECT_EQ(service.accountPassword(), std::optional<std::string>(password.toStdString()));
  EXPECT_TRUE(form.newPassword().isEmpty());
  EXPECT_TRUE(form.passwordAgain().isEmpty());
  for (const QString& line : logged) EXPECT_FALSE(line.contains(QStringLiteral("秘密"))) << line.toStdString();
}

// A refused send or submit shows the service's message and leaves the form idle; a refused send
// starts no countdown, so the button can be used again at once.
TEST_F(AccountSecurityTest, ServiceRefusalsStandInTheErrorLine_AndStartNoCountdown) {
  struct Case {
    const char* what;
    std::function<void(AccountSecurityForm&)> prepare;
    QString purpose;  // empty: the change itself
    QString message;
  } cases[] = {
      {"a second send within the service's cooldown", [&](AccountSecurityForm&) {
         // Another form sends the old-number code first, so this form's own countdown is idle
         // while the service's cooldown is still active.
         AccountSecurityForm earlier(&api, kCurrent, true, timers.factory());
         runTask(earlier.send(security::kOldPhone));
       }, security::kOldPhone, QStringLiteral("验证码发送过于频繁，请稍后重试")},
      {"a number bound elsewhere", [](AccountSecurityForm& form) { form.setNewPhone(QStringLiteral("13900000000")); },
       security::kNewPhone, QStringLiteral("该手机号已绑定其他账号")},
      {"a wrong code", [&](AccountSecurityForm& form) {
         runTask(form.send(security::kOldPhone));
         runTask(form.send(security::kNewPhone));
         // Both codes were really sent; overwriting the old one makes the change itself fail.
         form.setOldCode(QStringLiteral("999999"));
       }, QString(), QStringLiteral("验证码无效、已使用或已过期")},
  };
  for (const Case& c : cases) {
    // The rules are played again before each case, with the same taken number.
    service.playAccountSecurity([] {
      AccountSecurityRules rules;
      rules.takenPhones = {"+8613900000000"};
      return rules;
    }());
    AccountSecurityForm form(&api, kCurrent, true, timers.factory());
    form.setNewPhone(QStringLiteral("13911112222"));
    c.prepare(form);
    if (c.purpose.isEmpty()) {
      form.setNewCode(QStringLiteral("222222"));
      ASSERT_TRUE(form.canSubmit()) << c.what;
      runTask(form.submit());
    } else {
      ASSERT_TRUE(form.canSend(c.purpose)) << c.what;
      runTask(form.send(c.purpose));
      EXPECT_TRUE(form.canSend(c.purpose)) << c.what << ": sendable again at once";
    }
    EXPECT_EQ(form.errorText(), c.message) << c.what;
    EXPECT_FALSE(form.busy()) << c.what;
  }
  // The service's other refusals are shown as the client's table words them.
  for (const auto& [code, message] : std::vector<std::pair<std::string, QString>>{
           {"SMS_SEND_FAILED", QStringLiteral("短信发送失败，请稍后再试")},
           {"SMS_NOT_CONFIGURED", QStringLiteral("短信服务暂不可用，请稍后再试")},
           {"PHONE_REQUIRED", QStringLiteral("此操作需要绑定手机号")}}) {
    // times(1) makes only the next code request fail; the call to playAccountSecurity that follows
    // restores normal answers for the retry.
    service.on("POST", "/api/v1/auth/security-codes").times(1).error(400, code);
    AccountSecurityForm form(&api, kCurrent, false, timers.factory());
    runTask(form.send(security::kPassword));
    EXPECT_EQ(form.errorText(), message) << code;
    // The next send clears the line.
    service.playAccountSecurity();
    runTask(form.send(security::kPassword));
    EXPECT_TRUE(form.errorText().isEmpty()) << code;
  }
}

// Changing the token while a code request runs ends the editor with no result, and the late answer
// starts no countdown.
TEST_F(AccountSecurityTest, AnotherSignInWhileOpen_DropsTheAnswer_AndClosesTheEditor) {
  service.on("POST", "/api/v1/auth/security-codes").delay(300ms).data({{"local_verification_code", "111111"}});
  QWidget window;
  auto opening = AccountSecurityEditor::open(&window, requestFor(true));
  AccountSecurityEditor* editor = shownEditor(window);
  ASSERT_NE(editor, nullptr);
  editor->oldCodeButton()->click();
  ASSERT_TRUE(service.waitForRequest("/api/v1/auth/security-codes"));
  EXPECT_FALSE(editor->closeButton()->isEnabled()) << "no leaving while the request runs";
  api.setToken(QStringLiteral("tok-2"));
  // The token change alone ends the open task with no value, before the delayed answer arrives.
  EXPECT_EQ(runTask(std::move(opening)), std::nullopt);
  // 400ms covers the 300ms delay, so the answer comes in and must be ignored.
  spinUntil([] { return false; }, 400ms);  // the answer arrives and is dropped
  EXPECT_TRUE(timers.running.empty());
}

// Typing the current number shows the phone error and disables the new-code button; with a valid
// number and both codes, submit closes the editor with that number.
TEST_F(AccountSecurityTest, Editor_ShowsFieldErrors_AndClosesWithTheNewNumber) {
  QWidget window;
  auto opening = AccountSecurityEditor::open(&window, requestFor(true));
  AccountSecurityEditor* editor = shownEditor(window);
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->windowTitle(), QStringLiteral("更改手机号"));
  EXPECT_EQ(editor->submitButton()->text(), QStringLiteral("更改手机号"));

  editor->newPhoneField()->setText(QString());
  editor->newPhoneField()->insert(QStringLiteral("13800000000"));
  EXPECT_EQ(editor->phoneErrorLabel()->text(), QStringLiteral("请输入与当前号码不同的新手机号"));
  EXPECT_FALSE(editor->newCodeButton()->isEnabled());
  // selectAll then insert replaces the text, so the field then holds only the new number.
  editor->newPhoneField()->selectAll();
  editor->newPhoneField()->insert(QStringLiteral("13911112222"));
  EXPECT_TRUE(editor->phoneErrorLabel()->isHidden());
  editor->oldCodeButton()->click();
  // The service's code fills the field once the request returns; until then the button has not
  // started counting.
  ASSERT_TRUE(spinUntil([&] { return editor->oldCodeField()->text() == QStringLiteral("111111"); }));
  EXPECT_EQ(editor->oldCodeButton()->text(), QStringLiteral("60s 后重发"));
  EXPECT_FALSE(editor->oldCodeButton()->isEnabled());
  EXPECT_TRUE(editor->newCodeButton()->isEnabled());
  editor->newCodeButton()->click();
  ASSERT_TRUE(spinUntil([&] { return editor->submitButton()->isEnabled(); }));
  editor->submitButton()->click();
  EXPECT_EQ(runTask(std::move(opening)), std::optional<QString>(QStringLiteral("+8613911112222")));
  // Exactly one change request is sent for the single submit click.
  EXPECT_EQ(service.requests("POST", "/api/v1/auth/change-phone").size(), 1u);
}

// Both password fields hide their text; leaving after a code was sent gives no result, stops the
// countdown and sends no change.
TEST_F(AccountSecurityTest, PasswordEditor_ObscuresTheFields_AndLeavingGivesNoResult) {
  QWidget window;
  auto opening = AccountSecurityEditor::open(&window, requestFor(false));
  AccountSecurityEditor* editor = shownEditor(window);
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->passwordField()->echoMode(), QLineEdit::Password);
  EXPECT_EQ(editor->passwordAgainField()->echoMode(), QLineEdit::Password);
  editor->passwordField()->insert(QStringLiteral("password1"));
  editor->passwordAgainField()->insert(QStringLiteral("password2"));
  EXPECT_EQ(editor->repeatErrorLabel()->text(), QStringLiteral("两次密码不一致"));
  editor->oldCodeButton()->click();
  ASSERT_TRUE(spinUntil([&] { return !editor->form().busy(); }));
  // The code send started exactly one countdown timer, which closing must destroy.
  ASSERT_EQ(timers.running.size(), 1u);
  editor->closeButton()->click();
  EXPECT_EQ(runTask(std::move(opening)), std::nullopt);
  EXPECT_TRUE(timers.running.empty()) << "closing stops the countdown";
  EXPECT_TRUE(service.requests("POST", "/api/v1/auth/change-password").empty());
}


// In touch mode the close control is a back button inside a settings card, and going back gives no
// result.
TEST_F(AccountSecurityTest, TouchPage_HasTheBackButtonAndTheCard_AndBackGivesNoResult) {
  QWidget window;
  window.resize(400, 800);
  AccountSecurityRequest request = requestFor(false);
  request.touch = true;
  auto opening = AccountSecurityEditor::open(&window, request);
  AccountSecurityEditor* editor = shownEditor(window);
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->closeButton()->toolTip(), QStringLiteral("返回"));
  EXPECT_NE(editor->findChild<MobileSettingsCard*>(), nullptr);
  editor->closeButton()->click();
  EXPECT_EQ(runTask(std::move(opening)), std::nullopt);
}

}  // namespace
}  // namespace halvex::testing
