/*
 * Holds the sign-in form's fields and sends its requests. Setters record typed text and clear
 * stale errors or dependent fields, and every change emits changed for the view. submit sends
 * either a code request or one of two sign-in requests; a token in the answer goes to finishLogin,
 * which stores it and then lets close emit closed(true). close and the destructor advance
 * openGeneration_, and each coroutine checks its StillCurrent guard after an await before touching
 * fields again.
 */
#include "app/features/account/login_form.h"

#include <QRegularExpression>
#include <exception>

#include "app/core/api/api_client.h"
#include "app/core/api/api_failure.h"

namespace halvex {

namespace {

// Shown for any failure that is not an ApiFailure.
const QString kGeneralFailure = QStringLiteral("操作失败，请检查网络与本机安全存储后重试");

QString destinationOf(const QString& phone) { return QStringLiteral("+86") + phone; }

}  // namespace

LoginFormState::LoginFormState(ApiClient* api, bool touch, TimerFactory timers, QObject* parent)
    : QObject(parent), api_(api), touch_(touch), timers_(std::move(timers)) {}

// Advancing the generation marks pending submit and finishLogin coroutines as stale, so they leave
// the object alone.
LoginFormState::~LoginFormState() {
  open_ = false;
  openGeneration_.advance();
}

void LoginFormState::setPhone(const QString& text) {
  if (text == phone_) return;
  phone_ = text;
  // The code, password and test code belong to the old number, so they are cleared.
  localTestCode_.clear();
  errorText_.clear();
  code_.clear();
  password_.clear();
  emit changed();
}

void LoginFormState::setCode(const QString& text) {
  if (text == code_) return;
  code_ = text;
  errorText_.clear();
  emit changed();
}

void LoginFormState::setPassword(const QString& text) {
  if (text == password_) return;
  password_ = text;
  errorText_.clear();
  emit changed();
}

void LoginFormState::chooseMode(bool usePassword) {
  // Ignored while busy, so the mode of a running request cannot change under it.
  if (busy_ || usePassword == usePassword_) return;
  usePassword_ = usePassword;
  errorText_.clear();
  password_.clear();
  emit changed();
}

void LoginFormState::showForm(bool usePassword) {
  usePassword_ = usePassword;
  formShown_ = true;
  emit changed();
}

void LoginFormState::hideForm() {
  formShown_ = false;
  password_.clear();
  errorText_.clear();
  emit changed();
}

void LoginFormState::setAgreed(bool agreed) {
  agreed_ = agreed;
  emit changed();
}

bool LoginFormState::validPhone() const {
  // Matched against the whole text: a longer text that merely contains a number is refused.
  static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("1[0-9]{10}")));
  return pattern.match(phone_).hasMatch();
}

bool LoginFormState::validCredential() const {
  if (usePassword_) {
    // The trimmed check refuses an all-space password. The 8–128 length bounds count the raw text,
    // spaces included.
    return !password_.trimmed().isEmpty() && password_.size() >= 8 && password_.size() <= 128;
  }
  return code_.size() == 6;
}

bool LoginFormState::canRequestCode() const { return !busy_ && validPhone() && resendSeconds_ <= 0; }

bool LoginFormState::canSignIn() const { return !busy_ && validPhone() && validCredential() && agreed_; }

QString LoginFormState::codeButtonText() const {
  if (sendingCode_) return QStringLiteral("发送中…");
  if (resendSeconds_ <= 0) return QStringLiteral("获取验证码");
  return QString::number(resendSeconds_) + QStringLiteral("s 后重发");
}

QString LoginFormState::signInButtonText() const {
  return signingIn_ ? QStringLiteral("登录中…") : QStringLiteral("登录");
}

QCoro::Task<> LoginFormState::submit(bool login) {
  // In touch mode even a code request needs the agreement; otherwise only sign-in does.
  if ((touch_ || login) && !agreed_) co_return;
  if (busy_ || !validPhone()) co_return;
  if (login && !validCredential()) co_return;
  // Without touch, any running countdown blocks a new code request; with touch, only a request for
  // the same number is blocked.
  if (!login && resendSeconds_ > 0 && (!touch_ || phone_ == countdownPhone_)) co_return;

  StillCurrent open(this, {&openGeneration_});
  busy_ = true;
  sendingCode_ = !login;
  signingIn_ = login;
  errorText_.clear();
  emit changed();

  RequestOptions options;
  options.method = QStringLiteral("POST");
  QString path;
  Json body = Json::object();
  if (!login) {
    path = QStringLiteral("/api/v1/auth/verification-codes");
    body["channel"] = "sms";
    body["destination"] = destinationOf(phone_).toStdString();
  } else if (usePassword_) {
    path = QStringLiteral("/api/v1/auth/phone-password-login");
    body["destination"] = destinationOf(phone_).toStdString();
    body["password"] = password_.toStdString();  // as typed: spaces are part of a password
  } else {
    path = QStringLiteral("/api/v1/auth/login");
    body["channel"] = "sms";
    body["destination"] = destinationOf(phone_).toStdString();
    body["verification_code"] = code_.trimmed().toStdString();
  }
  options.data = body;

  try {
    auto load = api_->request(path, options);
    auto answer = co_await std::move(load);
    if (login) {
      auto token = answer.is_object() ? answer.find("access_token") : answer.end();
      if (!answer.is_object() || token == answer.end() || !token->is_string()) {
        throw ResponseFormatError("the sign-in answer carries no token");
      }
      // On success finishLogin closes the form, which advances the generation, so the reset below
      // is skipped.
      co_await finishLogin(QString::fromStdString(token->get<std::string>()));
    } else if (open) {
      auto local = answer.is_object() ? answer.find("local_verification_code") : answer.end();
      localTestCode_ = answer.is_object() && local != answer.end() && local->is_string()
                           ? QString::fromStdString(local->get<std::string>())
                           : QString();
      if (touch_) code_.clear();
      startResendCountdown();
    }
  } catch (const ApiFailure& failure) {
    if (open) {
      errorText_ = failure.message();
      // A rate-limited code request also starts the countdown, so the button waits as well.
      if (!login && failure.code() == QStringLiteral("RATE_LIMITED")) startResendCountdown();
    }
  } catch (const std::exception&) {
    if (open) errorText_ = kGeneralFailure;
  }
  if (!open) co_return;
  busy_ = false;
  sendingCode_ = false;
  signingIn_ = false;
  emit changed();
}

void LoginFormState::startResendCountdown() {
  countdownPhone_ = phone_;
  // Drops any running timer first, so two timers never tick the same countdown.
  resendTimer_.reset();
  resendSeconds_ = kResendSeconds;
  resendTicks_ = 0;
  resendTimer_ = timers_(std::chrono::seconds(1), [this] { tick(); });
  emit changed();
}

void LoginFormState::tick() {
  ++resendTicks_;
  // Counting ticks upward, the seconds left reach 0 after kResendSeconds ticks, and the timer is
  // then dropped.
  resendSeconds_ = std::max(0, kResendSeconds - resendTicks_);
  if (resendSeconds_ <= 0) resendTimer_.reset();
  emit changed();
}

QCoro::Task<> LoginFormState::finishLogin(QString token) {
  if (!open_ || finishing_) co_return;
  StillCurrent open(this, {&openGeneration_});
  // Blocks a second concurrent token store. On failure the flag is reset so a retry works, and the
  // error is rethrown into submit's handlers.
  finishing_ = true;
  try {
    co_await api_->saveToken(token);
  } catch (...) {
    if (open) finishing_ = false;
    throw;
  }
  // open_ is checked again because close may have run while the token was being stored.
  if (open && open_) close(true);
}

void LoginFormState::close(bool result) {
  // A second call does nothing, so closed is emitted at most once; the countdown timer stops with
  // it.
  if (!open_) return;
  open_ = false;
  openGeneration_.advance();
  resendTimer_.reset();
  emit closed(result);
}

}  // namespace halvex
