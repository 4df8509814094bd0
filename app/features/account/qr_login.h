#pragma once

// QrLoginState: the QR sign-in beside the credential form, without its widgets. Once the
// agreement is ticked it asks the service for a code and polls every 2 s whether the code led
// to a sign-in; a token goes to the form's finishLogin. Expiry is measured on a monotonic clock,
// so a change of the wall clock neither revives nor kills a code.

#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app/core/async/still_current.h"
#include "app/core/async/workspace_timers.h"

namespace halvex {

class LoginFormState;

using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

class QrLoginState : public QObject {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kPollPeriod{2000};

  QrLoginState(LoginFormState* form, TimerFactory timers = eventLoopTimers(),
               MonotonicClock clock = std::chrono::steady_clock::now, QObject* parent = nullptr);
  ~QrLoginState() override;

  const QString& qrContent() const { return qrContent_; }
  const QString& pollKey() const { return pollKey_; }
  const QString& qrMessage() const { return qrMessage_; }
  bool inFlight() const { return inFlight_; }
  bool completing() const { return completing_; }
  bool agreed() const;

  // The tick box: withdraws the code, then tells the form; a new tick loads a new code.
  void setAgreed(bool agreed);
  QCoro::Task<> refresh();
  QCoro::Task<> poll();

 signals:
  void changed();

 private:
  LoginFormState* form_;
  MonotonicClock clock_;
  std::unique_ptr<WorkspaceTimer> pollTimer_;
  QString qrContent_;
  QString pollKey_;
  QString qrMessage_;
  bool inFlight_ = false;
  bool completing_ = false;
  std::optional<std::chrono::steady_clock::time_point> expiresAt_;
  Generation generation_;
};

// The computer's host name as the operating system reports it.
QString computerHostName();

}  // namespace halvex
