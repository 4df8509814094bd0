/*
 * Holds the texts and rules of the security editor and runs its two requests. Setters filter the
 * input and emit changed, and the editor reads the state back through the getters; send() asks the
 * service for an SMS code and starts that purpose's countdown, and submit() posts the change and
 * emits succeeded with its result. Both coroutines make a guard on openGeneration_ before their
 * await and pass it to keepsAnswer afterwards, so an answer that arrives after close() or under
 * another token is dropped. All countdowns share one timer, made by the first successful send and
 * dropped once no entry is left.
 */
#include "app/features/account/account_security_form.h"

#include <QRegularExpression>
#include <QTimer>

#include "app/core/api/api_client.h"
#include "app/core/api/api_failure.h"
#include "app/core/api/json_members.h"

namespace halvex {

namespace {

// Passed to serviceMessageOr by send() and submit() as the failure text.
const QString kSecurityFailure = QStringLiteral("操作失败，请检查网络与本机安全存储后重试");

// Keeps the ASCII digits of TEXT in order and cuts them to LENGTH: "a1b2c3d4e5f6g7" with length 6
// gives "123456".
QString digitsOnly(const QString& text, int length) {
  QString digits;
  for (const QChar character : text) {
    if (character >= QLatin1Char('0') && character <= QLatin1Char('9')) digits += character;
  }
  return digits.left(length);
}

// Overwrites the characters before letting them go, so the password's text does not linger in
// freed memory.
void wipe(QString& text) {
  text.fill(QChar(u'\0'));
  text.clear();
}

// The same wipe for the std::string that submit() builds for the password request.
void wipe(std::string& text) {
  std::fill(text.begin(), text.end(), '\0');
  text.clear();
}

}  // namespace

// session_ records the client's token at construction; keepsAnswer compares the token at answer
// time against it.
AccountSecurityForm::AccountSecurityForm(ApiClient* api, QString currentDestination, bool changePhone,
                                         TimerFactory timers, QObject* parent)
    : QObject(parent),
      api_(api),
      currentDestination_(std::move(currentDestination)),
      changePhone_(changePhone),
      timers_(std::move(timers)),
      session_(api ? api->token() : QString()) {}

// Closing on destruction stops the timer and wipes the passwords; close() does nothing when the
// form is already closed.
AccountSecurityForm::~AccountSecurityForm() { close(); }

QString AccountSecurityForm::title() const {
  return changePhone_ ? QStringLiteral("更改手机号") : QStringLiteral("更换密码");
}

void AccountSecurityForm::setOldCode(const QString& text) {
  oldCode_ = digitsOnly(text, kCodeLength);
  emit changed();
}

void AccountSecurityForm::setNewPhone(const QString& text) {
  const QString phone = digitsOnly(text, kPhoneLength);
  // The same digits again change nothing: no changed signal is emitted and the new code stays.
  if (phone == newPhone_) return;
  newPhone_ = phone;
  // A code sent to the number before belongs to that number; its countdown keeps running.
  newCode_.clear();
  emit changed();
}

void AccountSecurityForm::setNewCode(const QString& text) {
  newCode_ = digitsOnly(text, kCodeLength);
  emit changed();
}

void AccountSecurityForm::setNewPassword(const QString& text) {
  // The previous text is overwritten before the new one takes its place.
  wipe(newPassword_);
  newPassword_ = text;
  emit changed();
}

void AccountSecurityForm::setPasswordAgain(const QString& text) {
  wipe(passwordAgain_);
  passwordAgain_ = text;
  emit changed();
}

QString AccountSecurityForm::destination() const { return QStringLiteral("+86") + newPhone_; }

// Eleven digits starting with 1, and different from the current sign-in number in service form:
// "13912345678" becomes "+8613912345678", which fails if that equals currentDestination_.
bool AccountSecurityForm::validPhone() const {
  static const QRegularExpression mainland(QStringLiteral("^1[0-9]{10}$"));
  return mainland.match(newPhone_).hasMatch() && destination() != currentDestination_;
}

bool AccountSecurityForm::validPassword() const {
  // Counted untrimmed in UTF-16 code units: spaces are part of a password.
  return !newPassword_.trimmed().isEmpty() && newPassword_.size() >= kMinPassword && newPassword_.size() <= kMaxPassword;
}

// The code for the current number must always have six digits; a phone change also needs a valid
// new number and a six-digit new code, and a password change a valid password typed the same way
// twice.
bool AccountSecurityForm::ready() const {
  if (oldCode_.size() != kCodeLength) return false;
  if (changePhone_) return validPhone() && newCode_.size() == kCodeLength;
  return validPassword() && newPassword_ == passwordAgain_;
}

QString AccountSecurityForm::phoneError() const {
  return destination() == currentDestination_ ? QStringLiteral("请输入与当前号码不同的新手机号") : QString();
}

// Stays empty while the second field is blank, so no mismatch is shown before anything is typed
// there.
QString AccountSecurityForm::repeatError() const {
  return !passwordAgain_.isEmpty() && passwordAgain_ != newPassword_ ? QStringLiteral("两次密码不一致") : QString();
}

int AccountSecurityForm::cooldown(const QString& purpose) const {
  const auto found = cooldowns_.find(purpose);
  return found == cooldowns_.end() ? 0 : found->second;
}

QString AccountSecurityForm::codeButtonText(const QString& purpose) const {
  const int left = cooldown(purpose);
  return left > 0 ? QString::number(left) + QStringLiteral("s 后重发") : QStringLiteral("获取验证码");
}

// A send waits for the running request, an open form and an ended countdown; the new-number code
// also needs a valid new number.
bool AccountSecurityForm::canSend(const QString& purpose) const {
  if (busy_ || !open_ || cooldown(purpose) > 0) return false;
  return purpose != security::kNewPhone || validPhone();
}

const QString& AccountSecurityForm::codeText(const QString& purpose) const {
  return purpose == security::kNewPhone ? newCode_ : oldCode_;
}

// True only while the guard holds, the form is open and the token is unchanged. Only the token
// case clears busy_ here, since close() already cleared it for a closed form.
bool AccountSecurityForm::keepsAnswer(const StillCurrent& open) {
  if (!open || !open_) return false;
  if (api_ && api_->token() == session_) return true;
  // Signed out, or signed in as someone else, meanwhile: the answer is not this account's.
  busy_ = false;
  emit changed();
  return false;
}

QCoro::Task<> AccountSecurityForm::send(QString purpose) {
  if (!canSend(purpose)) co_return;
  // The guard is made before the await and checked by keepsAnswer after it.
  StillCurrent open(this, {&openGeneration_});
  busy_ = true;
  errorText_.clear();
  emit changed();

  RequestOptions options;
  options.method = QStringLiteral("POST");
  Json body{{"purpose", purpose.toStdString()}};
  // Only the new-number code names a destination; the other purposes name none.
  if (purpose == security::kNewPhone) body["new_phone"] = destination().toStdString();
  options.data = std::move(body);
  try {
    auto load = api_->request(QStringLiteral("/api/v1/auth/security-codes"), std::move(options));
    auto answer = co_await std::move(load);
    if (!keepsAnswer(open)) co_return;
    // A new code always replaces what was typed: the test service's own code, else nothing.
    const QString local = answer.is_object() ? jsonText(answer, "local_verification_code").value_or(QString()) : QString();
    if (purpose == security::kNewPhone) newCode_ = digitsOnly(local, kCodeLength);
    else oldCode_ = digitsOnly(local, kCodeLength);
    // The countdown starts only after a good answer, so a failed send can be tried again at once.
    startCooldown(purpose);
  } catch (...) {
    if (!keepsAnswer(open)) co_return;
    errorText_ = serviceMessageOr(kSecurityFailure);
  }
  busy_ = false;
  emit changed();
}

// Sets or resets the entry of PURPOSE to 60. Only the first call makes a timer, tagged with a new
// run number; e.g. old_phone sent at 0 s and new_phone at 20 s both run on it and end at 60 s and
// 80 s.
void AccountSecurityForm::startCooldown(const QString& purpose) {
  cooldowns_[purpose] = kCooldownSeconds;
  // One timer for every purpose: each counts down on its own entry.
  if (!cooldownTimer_) {
    cooldownTimer_ = timers_(std::chrono::seconds(1), [this, run = ++timerRun_] {
      if (run == timerRun_) tick();
    });
  }
}

// Takes one from each entry and erases those that reach 0, so an entry set to 60 goes on the 60th
// tick and its button shows the send label again.
void AccountSecurityForm::tick() {
  for (auto entry = cooldowns_.begin(); entry != cooldowns_.end();) {
    if (--entry->second < 1) entry = cooldowns_.erase(entry);
    else ++entry;
  }
  if (cooldowns_.empty()) {
    // The timer is the caller of this tick: it goes once the tick has returned, and says
    // nothing more meanwhile.
    ++timerRun_;
    // Moving the timer into the lambda empties cooldownTimer_ at once, so the next startCooldown
    // makes a new one.
    QTimer::singleShot(0, [finished = std::shared_ptr<WorkspaceTimer>(std::move(cooldownTimer_))] {});
  }
  emit changed();
}

QCoro::Task<> AccountSecurityForm::submit() {
  if (!canSubmit()) co_return;
  StillCurrent open(this, {&openGeneration_});
  busy_ = true;
  errorText_.clear();
  emit changed();

  RequestOptions options;
  options.method = QStringLiteral("POST");
  QString path;
  std::string password;
  if (changePhone_) {
    path = QStringLiteral("/api/v1/auth/change-phone");
    options.data = Json{{"new_phone", destination().toStdString()},
                        {"old_code", oldCode_.toStdString()},
                        {"new_code", newCode_.toStdString()}};
  } else {
    path = QStringLiteral("/api/v1/auth/change-password");
    password = newPassword_.toStdString();  // as typed, not trimmed
    options.data = Json{{"code", oldCode_.toStdString()}, {"password", password}};
    // The local copy is wiped as soon as the body holds the password.
    wipe(password);
  }
  std::optional<QString> result;
  try {
    auto load = api_->request(path, std::move(options));
    auto answer = co_await std::move(load);
    if (!keepsAnswer(open)) co_return;
    if (changePhone_) {
      const auto changed = answer.is_object() ? jsonText(answer, "destination") : std::nullopt;
      // A phone change answer without a destination is handled like a failed request: the catch
      // below sets the error text.
      if (!changed || changed->isEmpty()) throw ResponseFormatError("the phone change answers no destination");
      result = *changed;
    } else {
      // The empty text marks a finished password change.
      result = QString();
    }
  } catch (...) {
    if (!keepsAnswer(open)) co_return;
    errorText_ = serviceMessageOr(kSecurityFailure);
  }
  busy_ = false;
  // On success only succeeded is emitted, not changed; the failure path refreshes the editor
  // through changed.
  if (result) {
    // Done with the password: it is not kept past its request.
    wipePasswords();
    emit succeeded(*result);
    co_return;
  }
  emit changed();
}

void AccountSecurityForm::wipePasswords() {
  wipe(newPassword_);
  wipe(passwordAgain_);
}

// The open_ check makes any later call, such as the destructor's, do nothing. Advancing the
// generation makes running requests drop their answers; resetting the timer and clearing the
// entries stops the countdowns.
void AccountSecurityForm::close() {
  if (!open_) return;
  open_ = false;
  openGeneration_.advance();
  cooldownTimer_.reset();
  cooldowns_.clear();
  busy_ = false;
  wipePasswords();
}

}  // namespace halvex
