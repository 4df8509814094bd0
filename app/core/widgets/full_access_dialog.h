#pragma once

// FullAccessDialog: the confirmation before a conversation gets full local access ("确认允许完全
// 访问？"). It says what the grant covers and can be confirmed only while its risk box is ticked.
// It only answers; the callers store the grant themselves.

#include <QDialog>

#include <qcoro/qcorotask.h>

class QCheckBox;
class QPushButton;
class QToolButton;

namespace halvex {

class FullAccessDialog : public QDialog {
  Q_OBJECT

 public:
  explicit FullAccessDialog(QWidget* parent);

  QCheckBox* riskBox() const { return risk_; }
  QPushButton* allowButton() const { return allow_; }
  QPushButton* cancelButton() const { return cancel_; }
  QToolButton* closeButton() const { return close_; }

  // Shows the dialog modal over PARENT; true only from the confirm button (closing it any other
  // way, or the parent going away, answers false).
  static QCoro::Task<bool> ask(QWidget* parent);

 private:
  QCheckBox* risk_;
  QPushButton* allow_;
  QPushButton* cancel_;
  QToolButton* close_;
};

}  // namespace halvex
