#pragma once

// AccountSecurityForm: the account security editor without its widgets: the texts of the phone
// change or the password change, their rules, the SMS codes with one 60-second countdown per code
// purpose (all on one shared 1-second timer), and the change request. Answers that arrive after
// the editor closed, or under another sign-in, are dropped. The new password lives only in the
// form's texts and the one request body; both are wiped once they are no longer needed.

#include <QObject>
#include <QString>
#include <map>
#include <memory>

#include <qcoro/qcorotask.h>

#include "app/core/async/still_current.h"
#include "app/core/async/workspace_timers.h"

namespace halvex {

class ApiClient;

namespace security {
inline const QString kOldPhone = QStringLiteral("old_phone");
inline const QString kNewPhone = QStringLiteral("new_phone");
inline const QString kPassword = QStringLiteral("password");
}  // namespace security

class AccountSecurityForm : public QObject {
  Q_OBJECT

 public:
  static constexpr int kCooldownSeconds = 60;
  static constexpr int kCodeLength = 6;
  static constexpr int kPhoneLength = 11;
  static constexpr int kMinPassword = 8;
  static constexpr int kMaxPassword = 128;

  // CURRENT_DESTINATION: the sign-in number in service form ("+86" and the digits).
  AccountSecurityForm(ApiClient* api, QString currentDestination, bool changePhone,
                      TimerFactory timers = eventLoopTimers(), QObject* parent = nullptr);
  ~AccountSecurityForm() override;

  bool changePhone() const { return changePhone_; }
  // The title, which is also the submit button's label.
  QString title() const;
  // The purpose of the code sent to the current number.
  QString oldCodePurpose() const { return changePhone_ ? security::kOldPhone : security::kPassword; }

  // The texts; each setter keeps what its field accepts (codes and the number: digits only, cut
  // to their length). A new number empties the code sent to the old one.
  const QString& oldCode() const { return oldCode_; }
  const QString& newPhone() const { return newPhone_; }
  const QString& newCode() const { return newCode_; }
  const QString& newPassword() const { return newPassword_; }
  const QString& passwordAgain() const { return passwordAgain_; }
  void setOldCode(const QString& text);
  void setNewPhone(const QString& text);
  void setNewCode(const QString& text);
  void setNewPassword(const QString& text);
  void setPasswordAgain(const QString& text);

  QString destination() const;  // "+86" and the new number
  bool validPhone() const;
  bool validPassword() const;
  bool ready() const;
  // The field errors; empty while the field has none.
  QString phoneError() const;
  QString repeatError() const;

  // The seconds left before PURPOSE can be sent again; 0 when it can.
  int cooldown(const QString& purpose) const;
  QString codeButtonText(const QString& purpose) const;
  bool canSend(const QString& purpose) const;
  bool canSubmit() const { return !busy_ && ready(); }

  const QString& errorText() const { return errorText_; }
  bool busy() const { return busy_; }
  bool isOpen() const { return open_; }
  // The code the service handed back for the field of PURPOSE (a test service does).
  const QString& codeText(const QString& purpose) const;

  QCoro::Task<> send(QString purpose);
  QCoro::Task<> submit();
  // The editor went: later answers are dropped, the countdowns stop and the texts are wiped.
  void close();

 signals:
  void changed();
  // The change went through: the new number, or the empty text after a password change.
  void succeeded(QString result);

 private:
  void startCooldown(const QString& purpose);
  void tick();
  void wipePasswords();
  bool keepsAnswer(const StillCurrent& open);

  ApiClient* api_;
  QString currentDestination_;
  bool changePhone_;
  TimerFactory timers_;
  QString session_;  // the token the editor was opened under
  QString oldCode_;
  QString newPhone_;
  QString newCode_;
  QString newPassword_;
  QString passwordAgain_;
  std::map<QString, int> cooldowns_;
  std::unique_ptr<WorkspaceTimer> cooldownTimer_;
  int timerRun_ = 0;  // ticks of an earlier timer are not counted
  QString errorText_;
  bool busy_ = false;
  bool open_ = true;
  Generation openGeneration_;
};

}  // namespace halvex
