/*
 * Drives the QR sign-in. refresh posts the host name and keeps the code text, poll key and expiry
 * the service returns. A timer made in the constructor runs poll every kPollPeriod; poll posts the
 * key and hands any access token to the form's finishLogin. While inFlight_ is set, both
 * coroutines return at once. Each checks current, which is tied to generation_, before touching
 * state, and setAgreed and the destructor advance that generation. Every state change is announced
 * through changed().
 */
#include "app/features/account/qr_login.h"

#include <QSysInfo>
#include <exception>

#include "app/core/api/api_client.h"
#include "app/core/api/api_failure.h"
#include "app/core/async/detached.h"
#include "app/features/account/login_form.h"

namespace halvex {

QString computerHostName() { return QSysInfo::machineHostName(); }

QrLoginState::QrLoginState(LoginFormState* form, TimerFactory timers, MonotonicClock clock, QObject* parent)
    : QObject(parent), form_(form), clock_(std::move(clock)) {
  pollTimer_ = timers(kPollPeriod, [this] { startDetached(poll(), QStringLiteral("QR sign-in poll")); });
}

// Advancing here is what refresh or poll coroutines still awaiting a request check through current
// when they resume.
QrLoginState::~QrLoginState() { generation_.advance(); }

bool QrLoginState::agreed() const { return form_->agreed(); }

void QrLoginState::setAgreed(bool agreed) {
  const bool wasAgreed = form_->agreed();
  // Withdraws the code and clears inFlight_ before the form hears of the change, so a pending
  // answer is not applied and a new refresh is not blocked by the old request.
  generation_.advance();
  inFlight_ = false;
  qrMessage_.clear();
  qrContent_.clear();
  pollKey_.clear();
  emit changed();
  form_->setAgreed(agreed);
  // Only a change from unticked to ticked loads a code; setting an already ticked box again just
  // clears the code.
  if (agreed && !wasAgreed) startDetached(refresh(), QStringLiteral("QR code load"));
}

QCoro::Task<> QrLoginState::refresh() {
  if (!agreed() || inFlight_) co_return;
  StillCurrent current(this, {&generation_});
  inFlight_ = true;
  qrContent_.clear();
  pollKey_.clear();
  qrMessage_.clear();
  emit changed();

  RequestOptions options;
  options.method = QStringLiteral("POST");
  options.data = Json{{"device", computerHostName().toStdString()}};
  try {
    auto load = form_->api()->request(QStringLiteral("/api/v1/auth/desktop-qr"), options);
    auto answer = co_await std::move(load);
    if (current) {
      const auto qr = answer.is_object() ? answer.find("qr") : answer.end();
      const auto key = answer.is_object() ? answer.find("poll") : answer.end();
      const auto seconds = answer.is_object() ? answer.find("expires_in") : answer.end();
      // A missing member or wrong type among qr, poll and expires_in is thrown into the catch
      // below, so a malformed answer reads like a failed request.
      if (!answer.is_object() || qr == answer.end() || !qr->is_string() || key == answer.end() ||
          !key->is_string() || seconds == answer.end() || !seconds->is_number_integer()) {
        throw ResponseFormatError("the QR answer is incomplete");
      }
      qrContent_ = QString::fromStdString(qr->get<std::string>());
      pollKey_ = QString::fromStdString(key->get<std::string>());
      // Example: expires_in of 120 puts expiresAt_ two minutes after the clock's current reading.
      expiresAt_ = clock_() + std::chrono::seconds(seconds->get<qint64>());
    }
  } catch (const std::exception&) {
    // The service's own message is not shown here: any failure reads the same.
    if (current) {
      qrContent_.clear();
      pollKey_.clear();
      qrMessage_ = QStringLiteral("未能加载二维码");
    }
  }
  // A coroutine that is no longer current leaves inFlight_ alone, since setAgreed already reset
  // it.
  if (!current) co_return;
  inFlight_ = false;
  emit changed();
}

QCoro::Task<> QrLoginState::poll() {
  if (inFlight_ || form_->busy() || pollKey_.isEmpty()) co_return;
  // Expiry is checked locally before any request; once passed, the key is cleared and later ticks
  // stop at the empty key.
  if (expiresAt_ && clock_() >= *expiresAt_) {
    pollKey_.clear();
    qrContent_.clear();
    qrMessage_ = QStringLiteral("二维码已过期");
    emit changed();
    co_return;
  }
  if (!agreed()) co_return;
  StillCurrent current(this, {&generation_});
  inFlight_ = true;

  RequestOptions options;
  options.method = QStringLiteral("POST");
  options.data = Json{{"key", pollKey_.toStdString()}};
  std::exception_ptr failure;
  try {
    auto load = form_->api()->request(QStringLiteral("/api/v1/auth/desktop-qr/poll"), options);
    auto answer = co_await std::move(load);
    const auto token = answer.is_object() ? answer.find("access_token") : answer.end();
    // A null or missing token means the code is not used yet; the request ends quietly and the
    // next tick asks again.
    if (current && answer.is_object() && token != answer.end() && !token->is_null()) {
      if (!token->is_string()) throw ResponseFormatError("the QR token is not a text");
      // From here on a failure belongs to finishLogin rather than to the poll request.
      completing_ = true;
      emit changed();
      co_await form_->finishLogin(QString::fromStdString(token->get<std::string>()));
    }
  } catch (...) {
    // The failure is kept so it is examined only after current is checked.
    failure = std::current_exception();
  }
  if (!current) co_return;
  if (failure) {
    bool expired = false;
    try {
      std::rethrow_exception(failure);
    } catch (const ApiFailure& apiFailure) {
      expired = apiFailure.code() == QStringLiteral("QR_LOGIN_EXPIRED");
    } catch (...) {
      // Any other failure leaves the code; the next tick asks again.
    }
    // A failure after a token arrived withdraws the code with a save-failure message, a
    // QR_LOGIN_EXPIRED code withdraws it as expired, and any other failure keeps it.
    if (completing_) {
      qrContent_.clear();
      pollKey_.clear();
      qrMessage_ = QStringLiteral("登录信息保存失败，请刷新后重试");
    } else if (expired) {
      qrContent_.clear();
      pollKey_.clear();
      qrMessage_ = QStringLiteral("二维码已过期");
    }
    completing_ = false;
  }
  inFlight_ = false;
  emit changed();
}

}  // namespace halvex
