#pragma once

// The confirmation every sign-out passes: signing out stops every running task, so the user is
// asked first. Nothing here signs out; the caller does after a confirmation.

#include <QDialog>
#include <QPushButton>

#include <qcoro/qcorotask.h>

namespace halvex {

class LogoutDialog : public QDialog {
  Q_OBJECT

 public:
  explicit LogoutDialog(QWidget* parent = nullptr);

  QPushButton* closeButton() const { return close_; }
  QPushButton* cancelButton() const { return cancel_; }
  QPushButton* confirmButton() const { return confirm_; }

 private:
  QPushButton* close_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* confirm_ = nullptr;
};

// True only when the user pressed "退出登录"; every other way out gives false.
QCoro::Task<bool> confirmAccountLogout(QWidget* context);

// The logout row of the touch pages: runs ON_PRESSED, which asks first.
class MobileLogoutRow : public QPushButton {
  Q_OBJECT

 public:
  explicit MobileLogoutRow(std::function<void()> onPressed, QWidget* parent = nullptr);
};

}  // namespace halvex
