// The QR panel: its states, expiry on the monotonic clock, stale answers and the single finish.

#include "tests/features/account/login_fixture.h"

namespace halvex::testing {
namespace {

using namespace std::chrono_literals;

// Adds two helpers to the login fixture. They script the QR code answer and drive one poll to
// completion on the fixture's manual timers.
class QrLoginTest : public LoginTest {
 protected:
  // Scripts every desktop-qr POST to return the same code and poll key "key-1". expiresIn is the
  // code's lifetime in seconds, and the expiry test measures against it; it defaults to 120.
  void scriptCode(int expiresIn = 120) {
    service.on("POST", "/api/v1/auth/desktop-qr").data(Json{{"qr", "halvex://qr/abc"}, {"poll", "key-1"}, {"expires_in", expiresIn}});
  }
  // Advances the manual timers by exactly one poll period, then waits until no QR request is in
  // flight. Checks that follow therefore see the state after the poll's answer was handled, not
  // partway through.
  void tickAndSettle() {
    timers.tick(QrLoginState::kPollPeriod);
    spinUntil([&] { return !qr.inFlight(); });
  }
};

// A tick before agreement must send nothing. Once agreed, exactly one code request goes out, and
// its JSON names the computer's host as "device".
TEST_F(QrLoginTest, NothingIsRequestedUntilTheAgreementIsTicked) {
  timers.tick(QrLoginState::kPollPeriod);
  EXPECT_TRUE(service.requests().empty());
  scriptCode();
  qr.setAgreed(true);
  ASSERT_TRUE(spinUntil([&] { return !qr.qrContent().isEmpty(); }));
  EXPECT_EQ(qr.pollKey(), QStringLiteral("key-1"));
  const auto sent = service.requests("POST", "/api/v1/auth/desktop-qr");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].json()["device"], computerHostName().toStdString());
}

// The first rule answers "old" after 300 ms and serves one request only (times(1)). The second
// answers "new" at once. Unticking and re-ticking starts a second load, and the delayed first
// answer must not replace it.
TEST_F(QrLoginTest, UntickWhileLoading_DropsTheOlderAnswer) {
  service.on("POST", "/api/v1/auth/desktop-qr").delay(300ms).data(Json{{"qr", "old"}, {"poll", "k-old"}, {"expires_in", 120}}).times(1);
  service.on("POST", "/api/v1/auth/desktop-qr").data(Json{{"qr", "new"}, {"poll", "k-new"}, {"expires_in", 120}});
  qr.setAgreed(true);
  // Waiting until the first request reaches the service ensures the delayed one-shot rule is
  // consumed by the first load, not the second.
  ASSERT_TRUE(spinUntil([&] { return service.requests("POST", "/api/v1/auth/desktop-qr").size() == 1; }));
  qr.setAgreed(false);
  qr.setAgreed(true);
  ASSERT_TRUE(spinUntil([&] { return qr.qrContent() == QStringLiteral("new"); }));
  // The predicate never holds, so this just runs the event loop for the full 500 ms, longer than
  // the 300 ms delay.
  spinUntil([] { return false; }, 500ms);  // let the old answer arrive
  EXPECT_EQ(qr.qrContent(), QStringLiteral("new"));
  EXPECT_EQ(qr.pollKey(), QStringLiteral("k-new"));
}

// A 500 answer must leave the retry message and clear inFlight, so the panel is not left loading.
TEST_F(QrLoginTest, LoadFailure_ShowsTheRetryMessage) {
  service.on("POST", "/api/v1/auth/desktop-qr").error(500, "INTERNAL");
  qr.setAgreed(true);
  ASSERT_TRUE(spinUntil([&] { return !qr.qrMessage().isEmpty(); }));
  EXPECT_EQ(qr.qrMessage(), QStringLiteral("未能加载二维码"));
  EXPECT_FALSE(qr.inFlight());
}

// The code lives 120 s and `now` is moved by hand. Expiry therefore follows that clock, not how
// many timer ticks have fired.
TEST_F(QrLoginTest, LocalExpiry_StopsPollingOnTheMonotonicClock) {
  scriptCode(120);
  service.on("POST", "/api/v1/auth/desktop-qr/poll").data(Json{{"access_token", nullptr}});
  qr.setAgreed(true);
  ASSERT_TRUE(spinUntil([&] { return !qr.pollKey().isEmpty(); }));
  now += 119s;
  tickAndSettle();
  // At 119 s of 120 the code is still live, so exactly one poll has been sent.
  EXPECT_EQ(service.requests("POST", "/api/v1/auth/desktop-qr/poll").size(), 1u);
  now += 1s;
  tickAndSettle();
  // At exactly 120 s the code counts as expired: this tick sends no poll, shows the expiry text
  // and withdraws the code.
  EXPECT_EQ(qr.qrMessage(), QStringLiteral("二维码已过期"));
  EXPECT_TRUE(qr.qrContent().isEmpty());
  tickAndSettle();
  // Once expired, further ticks send nothing, so the count stays at 1.
  EXPECT_EQ(service.requests("POST", "/api/v1/auth/desktop-qr/poll").size(), 1u);
}

// A dropped connection leaves the code and message untouched. Only the QR_LOGIN_EXPIRED error
// clears the poll key and shows the expiry text.
TEST_F(QrLoginTest, PollFailures_OnlyExpiryWithdrawsTheCode) {
  scriptCode();
  qr.setAgreed(true);
  ASSERT_TRUE(spinUntil([&] { return !qr.pollKey().isEmpty(); }));
  service.on("POST", "/api/v1/auth/desktop-qr/poll").dropBeforeAnswer().times(2);
  tickAndSettle();
  EXPECT_EQ(qr.qrContent(), QStringLiteral("halvex://qr/abc"));
  EXPECT_TRUE(qr.qrMessage().isEmpty());
  service.on("POST", "/api/v1/auth/desktop-qr/poll").error(400, "QR_LOGIN_EXPIRED");
  tickAndSettle();
  EXPECT_EQ(qr.qrMessage(), QStringLiteral("二维码已过期"));
  EXPECT_TRUE(qr.pollKey().isEmpty());
}

// The verification-code send is delayed 300 ms, keeping the form busy. A tick in that window must
// not poll, even though the poll route is scripted to answer.
TEST_F(QrLoginTest, NoPollWhileTheFormIsBusy) {
  scriptCode();
  qr.setAgreed(true);
  ASSERT_TRUE(spinUntil([&] { return !qr.pollKey().isEmpty(); }));
  service.on("POST", "/api/v1/auth/verification-codes").delay(300ms).data(Json::object());
  service.on("POST", "/api/v1/auth/desktop-qr/poll").data(Json{{"access_token", nullptr}});
  form.setPhone(QStringLiteral("13800000000"));
  auto sending = form.submit(false);
  ASSERT_TRUE(form.busy());
  timers.tick(QrLoginState::kPollPeriod);
  // The send finishes only after the tick, so the emptiness check below covers the whole busy
  // window.
  runTask(std::move(sending));
  EXPECT_TRUE(service.requests("POST", "/api/v1/auth/desktop-qr/poll").empty());
}

// The poll returns a token, but every store write fails. The panel shows the save-failed text,
// stops completing and records no closing.
TEST_F(QrLoginTest, TokenStoreFailure_WithdrawsTheCode) {
  scriptCode();
  qr.setAgreed(true);
  ASSERT_TRUE(spinUntil([&] { return !qr.pollKey().isEmpty(); }));
  service.on("POST", "/api/v1/auth/desktop-qr/poll").data(Json{{"access_token", "tok-qr"}});
  store->failWrites = true;
  tickAndSettle();
  EXPECT_EQ(qr.qrMessage(), QStringLiteral("登录信息保存失败，请刷新后重试"));
  EXPECT_FALSE(qr.completing());
  EXPECT_TRUE(closings.empty());
}

// Both sign-in paths yield a token. holdWrites parks the QR token's write so that the SMS answer
// arrives during it. Only one token is written and the window closes once, with the QR token kept.
TEST_F(QrLoginTest, QrTokenAndSmsTokenTogether_StoreOneTokenAndCloseOnce) {
  scriptCode();
  qr.setAgreed(true);
  ASSERT_TRUE(spinUntil([&] { return !qr.pollKey().isEmpty(); }));
  service.on("POST", "/api/v1/auth/desktop-qr/poll").data(Json{{"access_token", "tok-qr"}});
  service.on("POST", "/api/v1/auth/login").data(Json{{"access_token", "tok-sms"}});
  form.setPhone(QStringLiteral("13800000000"));
  form.setCode(QStringLiteral("123456"));
  // The poll finds the form idle and starts storing its token; the store holds that write.
  store->holdWrites = true;
  timers.tick(QrLoginState::kPollPeriod);
  ASSERT_TRUE(spinUntil([&] { return form.isFinishing(); }));
  // The SMS sign-in's answer arrives while the QR token is still being stored.
  runTask(form.submit(true));
  // The SMS login request did reach the service, so the single write below is not because the SMS
  // path never ran.
  ASSERT_EQ(service.requests("POST", "/api/v1/auth/login").size(), 1u);
  EXPECT_TRUE(closings.empty());
  store->holdWrites = false;
  ASSERT_TRUE(spinUntil([&] { return !closings.empty() && !qr.inFlight(); }));
  // An extra 200 ms gives any second finish time to show up before closings is compared.
  spinUntil([] { return false; }, 200ms);
  EXPECT_EQ(closings, std::vector<bool>{true});
  int writes = 0;
  // A bool adds as 0 or 1, so this counts the log entries that are exactly "write access_token".
  for (const auto& entry : store->log) writes += entry == QStringLiteral("write access_token");
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(store->entries[QStringLiteral("access_token")], QStringLiteral("tok-qr"));
}

}  // namespace
}  // namespace halvex::testing
