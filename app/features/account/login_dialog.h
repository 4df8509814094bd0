#pragma once

// LoginDialog: the desktop sign-in. Its frame is the QR sign-in panel: the title with the close
// button, the two method buttons or the credential form, the agreement tick box with its link,
// and the QR code, which keeps working beside the form. All three ways end in finishLogin.

#include <QDialog>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include "app/features/account/login_form.h"
#include "app/features/account/qr_login.h"

class QCheckBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;

namespace halvex {

class ApiClient;

class LoginDialog : public QDialog {
  Q_OBJECT

 public:
  LoginDialog(ApiClient* api, TimerFactory timers = eventLoopTimers(),
              MonotonicClock clock = std::chrono::steady_clock::now, QWidget* parent = nullptr);
  ~LoginDialog() override;

  // Opens the dialog over PARENT and completes with true after a sign-in stored its token.
  static QCoro::Task<bool> signIn(ApiClient* api, QWidget* parent);

  LoginFormState& form() { return form_; }
  QrLoginState& qr() { return qr_; }

  // The parts, for tests and screenshots.
  QPushButton* phoneMethodButton() const { return phoneMethod_; }
  QPushButton* passwordMethodButton() const { return passwordMethod_; }
  QPushButton* backButton() const { return back_; }
  QPushButton* closeButton() const { return close_; }
  QCheckBox* agreementBox() const { return agreement_; }
  QPushButton* codeTab() const { return codeTab_; }
  QPushButton* passwordTab() const { return passwordTab_; }
  QLineEdit* phoneBox() const { return phone_; }
  QLineEdit* codeBox() const { return code_; }
  QLineEdit* passwordBox() const { return password_; }
  QPushButton* codeButton() const { return codeButton_; }
  QPushButton* signInButton() const { return signIn_; }
  QLabel* localCodeLine() const { return localCode_; }
  QLabel* errorLine() const { return error_; }
  QLabel* qrMessageLabel() const { return qrMessage_; }
  QPushButton* qrRefreshButton() const { return qrRefresh_; }
  bool isTwoColumn() const { return twoColumn_; }
  // What the QR box shows: "hint", "code", "message" or "loading".
  QString qrBoxState() const;

  static constexpr int kTwoColumnWidth = 520;

 public slots:
  void reject() override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QWidget* buildForm();
  QWidget* buildQrBox();
  void arrange(bool twoColumn);
  void syncView();
  void syncQrBox();

  LoginFormState form_;
  QrLoginState qr_;
  bool twoColumn_ = false;
  bool arranged_ = false;

  QWidget* body_ = nullptr;
  QGridLayout* bodyLayout_ = nullptr;
  QWidget* leftPart_ = nullptr;
  QWidget* methods_ = nullptr;
  QWidget* formPart_ = nullptr;
  QWidget* agreementRow_ = nullptr;
  QWidget* rule_ = nullptr;
  QLabel* caption_ = nullptr;
  QPushButton* back_ = nullptr;
  QPushButton* close_ = nullptr;
  QPushButton* phoneMethod_ = nullptr;
  QPushButton* passwordMethod_ = nullptr;
  QCheckBox* agreement_ = nullptr;
  QPushButton* agreementLink_ = nullptr;
  QPushButton* codeTab_ = nullptr;
  QPushButton* passwordTab_ = nullptr;
  QLineEdit* phone_ = nullptr;
  QLineEdit* code_ = nullptr;
  QLineEdit* password_ = nullptr;
  QWidget* codeRow_ = nullptr;
  QPushButton* codeButton_ = nullptr;
  QPushButton* signIn_ = nullptr;
  QLabel* localCode_ = nullptr;
  QLabel* error_ = nullptr;
  QWidget* qrBox_ = nullptr;
  QStackedWidget* qrStack_ = nullptr;
  QLabel* qrHint_ = nullptr;
  QWidget* qrCodeHolder_ = nullptr;
  QString shownQrContent_;
  QWidget* qrMessagePage_ = nullptr;
  QLabel* qrMessage_ = nullptr;
  QPushButton* qrRefresh_ = nullptr;
  QLabel* qrLoading_ = nullptr;
};

}  // namespace halvex
