#pragma once

// DesktopApprovalDialog: the question of a task sent from another device, filed with the service
// as an approval. It shows the request and follows its state on the service once a second, so a
// decision made on another device, or the request's expiry, closes it; it answers true only when
// the service reports the request as allowed. The back action does not close it.

#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app/core/api/json.h"

class QLabel;
class QPushButton;

namespace halvex {
class ApiClient;
}

namespace halvex::runs {

class DesktopApprovalDialog : public QDialog {
  Q_OBJECT

 public:
  // APPROVAL is the record the service answered when the request was filed; IS_CURRENT answers
  // whether the turn still waits for it.
  DesktopApprovalDialog(ApiClient& api, Json approval, std::function<bool()> isCurrent, QWidget* parent,
                        std::chrono::milliseconds pollPeriod = std::chrono::seconds(1));
  ~DesktopApprovalDialog() override;

  // Shows the dialog modal over PARENT and answers its result.
  static QCoro::Task<bool> ask(ApiClient& api, Json approval, std::function<bool()> isCurrent, QWidget* parent,
                               std::chrono::milliseconds pollPeriod = std::chrono::seconds(1));

  const QString& message() const { return message_; }
  bool isFinished() const { return finished_; }
  bool isSubmitting() const { return submitting_; }
  QPushButton* acceptButton() const { return accept_; }
  QPushButton* refuseButton() const { return refuse_; }
  QLabel* screenshotView() const { return screenshotView_; }

  // The decision buttons' work (ignored while one is in flight or after the dialog finished).
  QCoro::Task<> decide(bool allowed);

 signals:
  // Emitted once, with the dialog's result.
  void decided(bool allowed);

 protected:
  void reject() override;
  void closeEvent(QCloseEvent* event) override;

 private:
  QString statusPath() const;
  bool stillWaited() const;
  QCoro::Task<> poll();
  void receive(const Json& answer);
  void finish(bool allowed);
  void refreshView();

  ApiClient& api_;
  Json approval_;
  std::function<bool()> isCurrent_;
  QString token_;
  QTimer pollTimer_;
  bool polling_ = false;
  bool submitting_ = false;
  bool finished_ = false;
  QString message_;
  std::optional<QByteArray> screenshot_;
  QString acceptLabel_;
  QLabel* messageLine_ = nullptr;
  QLabel* screenshotView_ = nullptr;
  QPushButton* accept_ = nullptr;
  QPushButton* refuse_ = nullptr;
};

}  // namespace halvex::runs
