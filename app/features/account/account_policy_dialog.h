#pragma once

// The service's user agreement and privacy policy, as the service publishes them.

#include <QDialog>
#include <QPointer>
#include <QString>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app/core/api/json.h"

class QLabel;
class QVBoxLayout;

namespace halvex {

class ApiClient;

// The dialog's title for DOCUMENT ("agreement", "privacy" or none for both).
QString accountPolicyTitle(const std::optional<QString>& document);

class AccountPolicyDialog : public QDialog {
  Q_OBJECT

 public:
  AccountPolicyDialog(std::optional<QString> document, QWidget* parent = nullptr);

  void showLoaded(const Json& answer);
  void showFailed();
  // The texts shown, in order (headings included), for tests.
  QStringList shownTexts() const;
  bool isLoading() const;

  // Opens the dialog over CONTEXT's window behind a barrier that closes it on a tap outside.
  // Without a context it opens as a plain modal dialog.
  void openOver(QWidget* context);
  QWidget* barrier() const { return barrier_; }

 private:
  void clearContent();

  std::optional<QString> document_;
  QVBoxLayout* content_ = nullptr;
  QWidget* contentHolder_ = nullptr;
  QPointer<QWidget> barrier_;
};

// Opens the dialog over CONTEXT; the request starts before it opens. Completes when closed.
QCoro::Task<> showAccountPolicy(QWidget* context, ApiClient* api, std::optional<QString> document);

}  // namespace halvex
