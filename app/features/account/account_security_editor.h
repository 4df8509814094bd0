#pragma once

// AccountSecurityEditor: changes the sign-in phone number ("更改手机号") or the password
// ("更换密码"), both confirmed by SMS codes. A dialog on the desktop that a click outside does not
// close; a full page with a back button on touch layouts. It closes with the new number after a
// phone change, the empty text after a password change, and without a result when it is left.
// A change of sign-in while it is open closes it without a result.

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app/core/async/workspace_timers.h"

class QAbstractButton;

namespace halvex {

class AccountSecurityForm;
class ApiClient;

struct AccountSecurityRequest {
  ApiClient* api = nullptr;
  QString currentDestination;  // "+86" and the digits
  QString phoneLabel;          // the number as the profile shows it (masked)
  bool changePhone = true;
  bool touch = false;
  TimerFactory timers = eventLoopTimers();
};

class AccountSecurityEditor : public QDialog {
  Q_OBJECT

 public:
  AccountSecurityEditor(AccountSecurityRequest request, QWidget* parent = nullptr);
  ~AccountSecurityEditor() override;

  // While a request runs the editor stays: Escape, the close button and the window's close wait.
  void reject() override;

  // Shows the editor over CONTEXT and waits: the new number, "" after a password change, none
  // when it was left without a change.
  static QCoro::Task<std::optional<QString>> open(QWidget* context, AccountSecurityRequest request);

  AccountSecurityForm& form() const { return *form_; }
  const std::optional<QString>& result() const { return *result_; }

  QLineEdit* oldCodeField() const { return oldCode_; }
  QLineEdit* newPhoneField() const { return newPhone_; }
  QLineEdit* newCodeField() const { return newCode_; }
  QLineEdit* passwordField() const { return password_; }
  QLineEdit* passwordAgainField() const { return passwordAgain_; }
  QPushButton* oldCodeButton() const { return oldCodeButton_; }
  QPushButton* newCodeButton() const { return newCodeButton_; }
  QPushButton* submitButton() const { return submit_; }
  QAbstractButton* closeButton() const { return close_; }
  QLabel* errorLabel() const { return error_; }
  QLabel* phoneErrorLabel() const { return phoneError_; }
  QLabel* repeatErrorLabel() const { return repeatError_; }

 private:
  QLineEdit* codeField(const QString& label, const QString& purpose, QPushButton*& button, QWidget* parent);
  QLineEdit* passwordInput(const QString& label, const QString& hint, QLabel** fieldError, QWidget* parent);
  void refresh();

  AccountSecurityForm* form_;
  bool touch_;
  std::shared_ptr<std::optional<QString>> result_ = std::make_shared<std::optional<QString>>();
  QAbstractButton* close_ = nullptr;
  QLineEdit* oldCode_ = nullptr;
  QLineEdit* newPhone_ = nullptr;
  QLineEdit* newCode_ = nullptr;
  QLineEdit* password_ = nullptr;
  QLineEdit* passwordAgain_ = nullptr;
  QPushButton* oldCodeButton_ = nullptr;
  QPushButton* newCodeButton_ = nullptr;
  QPushButton* submit_ = nullptr;
  QLabel* error_ = nullptr;
  QLabel* phoneError_ = nullptr;
  QLabel* repeatError_ = nullptr;
};

}  // namespace halvex
