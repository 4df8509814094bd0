#pragma once

// AgentOptionsDialog ("桌面任务设置"): the budget of the conversation's next desktop task, or
// unlimited when the field is left empty. It answers the options map ({"budget": n} or {}), or
// nothing when it is closed without saving.

#include <QDialog>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app/core/api/json.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace halvex {

class AgentOptionsDialog : public QDialog {
  Q_OBJECT

 public:
  AgentOptionsDialog(std::optional<Json> budget, QWidget* parent);

  static QCoro::Task<std::optional<Json>> ask(std::optional<Json> budget, QWidget* parent);
  // The options TYPED stands for: {"budget": n} for a number above 0 with at most 12 digits and
  // 4 decimals, {} for an empty field, none for anything else.
  static std::optional<Json> optionsFor(const QString& typed);

  QLineEdit* field() const { return field_; }
  QLabel* errorLine() const { return error_; }
  QPushButton* saveButton() const { return save_; }
  const std::optional<Json>& answer() const { return answer_; }
  void save();

 private:
  QLineEdit* field_;
  QLabel* error_;
  QPushButton* save_;
  std::optional<Json> answer_;
};

}  // namespace halvex
