// The credential form: its rules, the three calls, the countdown and finishLogin.

#include "tests/features/account/login_fixture.h"

namespace halvex::testing {
namespace {

using namespace std::chrono_literals;

// Only the bare eleven-digit number passes: one digit short or long, a leading 2, a leading space,
// a trailing newline or a letter all fail.
TEST_F(LoginTest, PhonePattern_MatchesTheWholeText) {
  const std::vector<std::pair<const char*, bool>> cases = {
      {"13800000000", true}, {"1380000000", false}, {"23800000000", false},
      {"138000000001", false}, {" 13800000000", false}, {"13800000000\n", false}, {"1380000000a", false}};
  for (const auto& [phone, valid] : cases) {
    form.setPhone(QString::fromUtf8(phone));
    EXPECT_EQ(form.validPhone(), valid) << phone;
  }
}

// With a valid phone and agreement, a five-character code is refused and a six-character one
// accepted.
TEST_F(LoginTest, CredentialLengths_DecideTheSignInButton) {
  form.setPhone(QStringLiteral("13800000000"));
  form.setAgreed(true);
  form.setCode(QStringLiteral("12345"));
  EXPECT_FALSE(form.canSignIn());
  form.setCode(QStringLiteral("123456"));
  EXPECT_TRUE(form.canSignIn());

  form.chooseMode(true);
  // Passwords need 8 to 128 characters; eight spaces fail but " abcdefg" passes, so a blank one is
  // refused while a leading space still counts toward the length.
  const std::vector<std::pair<QString, bool>> passwords = {
      {QString(7, QLatin1Char('a')), false}, {QString(8, QLatin1Char('a')), true},
      {QString(128, QLatin1Char('a')), true}, {QString(129, QLatin1Char('a')), false},
      {QString(8, QLatin1Char(' ')), false}, {QStringLiteral(" abcdefg"), true}};
  for (const auto& [password, valid] : passwords) {
    form.setPassword(password);
    EXPECT_EQ(form.canSignIn(), valid) << password.size();
  }
  form.setAgreed(false);
  EXPECT_FALSE(form.canSignIn());
}

TEST_F(LoginTest, CodeRequest_ShowsLocalTestCodeAndCountsDown) {
  // The service hands back the code in local_verification_code, and the form shows it.
  service.on("POST", "/api/v1/auth/verification-codes").data(Json{{"local_verification_code", "246810"}});
  form.setPhone(QStringLiteral("13800000000"));
  ASSERT_TRUE(form.canRequestCode());  // no agreement needed on the desktop
  // submit(false) asks for a code; submit(true) signs in.
  runTask(form.submit(false));

  const auto sent = service.requests("POST", "/api/v1/auth/verification-codes");
  ASSERT_EQ(sent.size(), 1u);
  // The number is sent with +86 in front.
  EXPECT_EQ(sent[0].json(), (Json{{"channel", "sms"}, {"destination", "+8613800000000"}}));
  EXPECT_EQ(form.localTestCode(), QStringLiteral("246810"));
  EXPECT_EQ(form.codeButtonText(), QStringLiteral("60s 后重发"));
  EXPECT_FALSE(form.canRequestCode());
  // Each one-second tick takes one off the 60; after all 60 the button is back to its request
  // text.
  timers.tick(1s);
  EXPECT_EQ(form.codeButtonText(), QStringLiteral("59s 后重发"));
  for (int second = 0; second < 59; ++second) timers.tick(1s);
  EXPECT_EQ(form.codeButtonText(), QStringLiteral("获取验证码"));
  EXPECT_TRUE(form.canRequestCode());
  EXPECT_EQ(timers.liveCount(1s), 0);  // the ticker stopped at 0

  form.setPhone(QStringLiteral("13900000000"));
  // Changing the phone clears the shown test code.
  EXPECT_TRUE(form.localTestCode().isEmpty());
}

TEST_F(LoginTest, RateLimited_ShowsMessageAndStartsTheCountdown) {
  service.on("POST", "/api/v1/auth/verification-codes").error(429, "RATE_LIMITED");
  form.setPhone(QStringLiteral("13800000000"));
  runTask(form.submit(false));
  // A rate limit still starts the full 60-second countdown, and busy ends.
  EXPECT_EQ(form.errorText(), QStringLiteral("验证码发送过于频繁，请稍后重试"));
  EXPECT_EQ(form.resendSeconds(), 60);
  EXPECT_FALSE(form.busy());
}

TEST_F(LoginTest, CodeSignIn_SendsTrimmedCodeStoresTokenAndClosesWithTrue) {
  service.on("POST", "/api/v1/auth/login").data(Json{{"access_token", "tok-sms"}});
  form.setPhone(QStringLiteral("13800000000"));
  form.setCode(QStringLiteral("12345 "));
  form.setAgreed(true);
  form.setCode(QStringLiteral("123456"));
  runTask(form.submit(true));
  const auto sent = service.requests("POST", "/api/v1/auth/login");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].json(), (Json{{"channel", "sms"}, {"destination", "+8613800000000"}, {"verification_code", "123456"}}));
  EXPECT_EQ(api.token(), QStringLiteral("tok-sms"));
  // The token lands both on the client and in the secure store under access_token, and the form
  // closes once with true.
  EXPECT_EQ(store->entries[QStringLiteral("access_token")], QStringLiteral("tok-sms"));
  EXPECT_EQ(closings, std::vector<bool>{true});
}

TEST_F(LoginTest, PasswordSignIn_SendsThePasswordAsTypedWithoutChannel) {
  service.on("POST", "/api/v1/auth/phone-password-login").data(Json{{"access_token", "tok-pw"}});
  form.showForm(true);
  form.setPhone(QStringLiteral("13800000000"));
  form.setPassword(QStringLiteral(" secret12"));
  form.setAgreed(true);
  runTask(form.submit(true));
  const auto sent = service.requests("POST", "/api/v1/auth/phone-password-login");
  ASSERT_EQ(sent.size(), 1u);
  // The password keeps its leading space, and the body carries no channel.
  EXPECT_EQ(sent[0].json(), (Json{{"destination", "+8613800000000"}, {"password", " secret12"}}));
  EXPECT_EQ(closings, std::vector<bool>{true});
}

TEST_F(LoginTest, SignInFailures_StayOnTheErrorLine) {
  form.setPhone(QStringLiteral("13800000000"));
  form.setAgreed(true);
  form.setCode(QStringLiteral("123456"));

  // A reply without access_token gets the generic message; times(1) lets the next rule answer the
  // following call.
  service.on("POST", "/api/v1/auth/login").data(Json{{"user", "x"}}).times(1);
  runTask(form.submit(true));
  EXPECT_EQ(form.errorText(), QStringLiteral("操作失败，请检查网络与本机安全存储后重试"));

  service.on("POST", "/api/v1/auth/login").error(400, "INVALID_CODE").times(1);
  runTask(form.submit(true));
  EXPECT_EQ(form.errorText(), QStringLiteral("验证码无效、已使用或已过期"));

  service.on("POST", "/api/v1/auth/login").data(Json{{"access_token", "tok"}});
  // When the store refuses the write, the token is not kept on the client either, and the form
  // does not close.
  store->failWrites = true;
  runTask(form.submit(true));
  EXPECT_EQ(form.errorText(), QStringLiteral("操作失败，请检查网络与本机安全存储后重试"));
  EXPECT_FALSE(form.isFinishing());
  EXPECT_TRUE(api.token().isEmpty());
  EXPECT_TRUE(closings.empty());
  EXPECT_EQ(form.code(), QStringLiteral("123456"));  // the form stays filled
}

TEST_F(LoginTest, ModeSwitch_ClearsPasswordButKeepsPhoneAndCode) {
  form.setPhone(QStringLiteral("13800000000"));
  form.setCode(QStringLiteral("111111"));
  form.chooseMode(true);
  form.setPassword(QStringLiteral("password1"));
  // Going back to code mode clears the password only.
  form.chooseMode(false);
  EXPECT_TRUE(form.password().isEmpty());
  EXPECT_EQ(form.phone(), QStringLiteral("13800000000"));
  EXPECT_EQ(form.code(), QStringLiteral("111111"));
}

TEST_F(LoginTest, ClosedDialog_DropsLateAnswersAndStopsTheCountdown) {
  // The 200 ms delay lets close() come before the reply, which is then dropped: no test code, no
  // countdown timer, and one closed(false).
  service.on("POST", "/api/v1/auth/verification-codes").delay(200ms).data(Json{{"local_verification_code", "1"}});
  form.setPhone(QStringLiteral("13800000000"));
  auto sending = form.submit(false);
  form.close(false);
  runTask(std::move(sending));
  EXPECT_TRUE(form.localTestCode().isEmpty());
  EXPECT_EQ(timers.liveCount(1s), 0);
  EXPECT_EQ(closings, std::vector<bool>{false});
}

}  // namespace
}  // namespace halvex::testing
