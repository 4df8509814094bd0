#pragma once

// LoginFormState: the sign-in dialog's state without its widgets: the credential form's texts
// and rules, the three phone sign-in calls, the 60-second resend countdown and finishLogin, the
// one place where a token from any of the three ways is stored and the dialog closed.

#include <QObject>
#include <QString>
#include <memory>

#include <qcoro/qcorotask.h>

#include "app/core/async/still_current.h"
#include "app/core/async/workspace_timers.h"

namespace halvex {

class ApiClient;

class LoginFormState : public QObject {
  Q_OBJECT

 public:
  static constexpr int kResendSeconds = 60;

  LoginFormState(ApiClient* api, bool touch, TimerFactory timers = eventLoopTimers(), QObject* parent = nullptr);
  ~LoginFormState() override;

  ApiClient* api() const { return api_; }
  bool isTouch() const { return touch_; }

  // The box texts; each setter applies the box's change rules.
  const QString& phone() const { return phone_; }
  const QString& code() const { return code_; }
  const QString& password() const { return password_; }
  void setPhone(const QString& text);
  void setCode(const QString& text);
  void setPassword(const QString& text);

  bool usePassword() const { return usePassword_; }
  // A tab of the form: switching mode clears the error line and the password.
  void chooseMode(bool usePassword);
  // The panel's method buttons and back button.
  void showForm(bool usePassword);
  void hideForm();
  bool isFormShown() const { return formShown_; }

  bool agreed() const { return agreed_; }
  void setAgreed(bool agreed);

  const QString& localTestCode() const { return localTestCode_; }
  const QString& errorText() const { return errorText_; }
  bool busy() const { return busy_; }
  bool sendingCode() const { return sendingCode_; }
  bool signingIn() const { return signingIn_; }
  int resendSeconds() const { return resendSeconds_; }
  bool isFinishing() const { return finishing_; }
  bool isOpen() const { return open_; }

  bool validPhone() const;
  bool validCredential() const;
  bool canRequestCode() const;
  bool canSignIn() const;
  QString codeButtonText() const;
  QString signInButtonText() const;

  // false requests an SMS code, true signs in.
  QCoro::Task<> submit(bool login);
  void startResendCountdown();
  // Stores TOKEN and closes with true, once; a failure to store is passed to the caller.
  QCoro::Task<> finishLogin(QString token);

  // Closes with RESULT (the dialog's close button gives false).
  void close(bool result);

 signals:
  void changed();
  void closed(bool result);

 private:
  void tick();

  ApiClient* api_;
  bool touch_;
  TimerFactory timers_;
  QString phone_;
  QString code_;
  QString password_;
  bool usePassword_ = false;
  QString localTestCode_;
  QString errorText_;
  bool busy_ = false;
  bool sendingCode_ = false;
  bool signingIn_ = false;
  int resendSeconds_ = 0;
  int resendTicks_ = 0;
  std::unique_ptr<WorkspaceTimer> resendTimer_;
  bool formShown_ = false;
  bool finishing_ = false;
  bool agreed_ = false;
  QString countdownPhone_;
  bool open_ = true;
  Generation openGeneration_;
};

}  // namespace halvex
