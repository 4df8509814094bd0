#pragma once

// The feedback form: a free-text report or suggestion sent to the service, and the history of the
// user's earlier reports with their state and the administrator's reply.

#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <qcoro/qcorotask.h>

#include "app/core/api/json.h"

namespace halvex {

class ApiClient;

class FeedbackDialog : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kMaxCharacters = 2000;  // user-perceived characters

  explicit FeedbackDialog(ApiClient* api, QWidget* parent = nullptr);

  // While the change is on its way the dialog stays: Escape and the window's close wait too.
  void reject() override;

  // Shows the form as a modal dialog; true after a feedback was sent.
  static QCoro::Task<bool> open(QWidget* context, ApiClient* api);

  // Sends the typed text, trimmed; closes with true once the service took it.
  QCoro::Task<> submit();

  QPlainTextEdit* input() const { return input_; }
  QLabel* errorLabel() const { return error_; }
  QLabel* counter() const { return counter_; }
  QPushButton* historyButton() const { return history_; }
  QPushButton* cancelButton() const { return cancel_; }
  QPushButton* submitButton() const { return submit_; }
  bool submitting() const { return submitting_; }

 private:
  void refresh();

  ApiClient* api_;
  QString text_;
  QString errorText_;
  bool submitting_ = false;
  QPlainTextEdit* input_ = nullptr;
  QLabel* error_ = nullptr;
  QLabel* counter_ = nullptr;
  QPushButton* history_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* submit_ = nullptr;
};

// The earlier reports, one page after another.
class FeedbackHistory : public QDialog {
  Q_OBJECT

 public:
  explicit FeedbackHistory(ApiClient* api, QWidget* parent = nullptr);

  // Loads the next page; a failure keeps the page number, so a retry asks for it again.
  QCoro::Task<> load();

  const Json& items() const { return items_; }
  int nextPage() const { return nextPage_; }
  bool loading() const { return loading_; }
  bool more() const { return more_; }
  const QString& error() const { return error_; }
  // The texts of the entries and of the element after them, in order (for the screen's checks).
  QStringList shownTexts() const;
  QPushButton* retryButton() const { return retry_; }
  QPushButton* moreButton() const { return moreButton_; }

  // The status as the list shows it; empty for an unknown one.
  static QString statusLabel(const Json& status);
  // CREATED_AT in local time, "yyyy-MM-dd HH:mm:ss"; the text itself when it is no time.
  static QString localTime(const QString& createdAt);

 private:
  void rebuild();

  ApiClient* api_;
  Json items_ = Json::array();
  int nextPage_ = 1;
  bool loading_ = true;
  bool more_ = false;
  QString error_;
  QVBoxLayout* entries_ = nullptr;
  QPushButton* retry_ = nullptr;
  QPushButton* moreButton_ = nullptr;
};

}  // namespace halvex
