#pragma once

// ScheduledTaskEditor: the dialog in which the user writes a new scheduled task or changes one —
// name, prompt (with a skill picked by typing "/" or by "引用技能"), model, repeat rule with
// time, date, weekday or interval, validity and the phone push. It calls no service: "确定"
// answers the finished spec, which the page sends.

#include <QDialog>
#include <QPointer>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/core/api/json.h"
#include "app/features/schedules/scheduled_task_editor_rules.h"
#include "app/features/schedules/scheduled_tasks_state.h"

class QGridLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

namespace halvex {

class CompactSwitch;

class ScheduledTaskEditor : public QDialog {
  Q_OBJECT

 public:
  ScheduledTaskEditor(ScheduledTaskEditorRequest request, QWidget* parent = nullptr);
  ~ScheduledTaskEditor() override;

  // Opens the editor over PARENT and answers the finished spec, or none when it was closed.
  static QCoro::Task<std::optional<Json>> open(QWidget* parent, ScheduledTaskEditorRequest request);

  const Json& spec() const { return spec_; }
  const QString& model() const { return model_; }
  const QString& skill() const { return skill_; }
  const QString& errorText() const { return error_; }
  const std::optional<Json>& finished() const { return finished_; }

  // ---- the parts, for the tests and the window's own checks ----
  QLineEdit* titleField() const { return title_; }
  QPlainTextEdit* promptField() const { return prompt_; }
  QListWidget* suggestions() const { return suggestions_; }
  QToolButton* referenceButton() const { return reference_; }
  QPushButton* modelButton() const { return modelButton_; }
  QPushButton* confirmButton() const { return confirm_; }
  QLabel* skillChip() const { return skillChipLabel_; }
  // The schedule field whose text begins with LABEL ("重复", "时间", …), or null.
  QPushButton* field(const QString& label) const;
  QLineEdit* intervalField() const { return interval_; }
  QStringList fieldTexts() const;

  // The field actions, as a press on the field runs them.
  void chooseRepeat(const QString& value);
  void chooseWeekday(int weekday);
  void setTime(int hour, int minute);
  void setDate(const char* key, const QString& text);  // an empty text: null
  void referenceSkill();
  void chooseSuggestion(int row);
  void save();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QCoro::Task<> pressField(QPointer<QPushButton> button, QString label);
  QCoro::Task<> pickDate(QPointer<QPushButton> button, QString key);
  QCoro::Task<> pickChoice(QPointer<QPushButton> button, QString label);
  void openModelMenu();
  void rebuildTiming();
  static int timingColumnsFor(int width);
  int timingWidth() const;
  void refreshComposer();
  void refreshSuggestions();
  QPushButton* fieldButton(const QString& label, const QString& value);
  scheduled_tasks::LabelTable models() const { return scheduled_tasks::chatModels(request_.models); }
  scheduled_tasks::LabelTable skills() const { return scheduled_tasks::skillLabels(request_.skills); }

  ScheduledTaskEditorRequest request_;
  Json spec_;
  QString model_;
  QString skill_;
  QString error_;
  std::optional<Json> finished_;
  int timingColumns_ = 0;

  QLineEdit* title_;
  QPlainTextEdit* prompt_;
  QWidget* skillChip_;
  QLabel* skillChipLabel_;
  QListWidget* suggestions_;
  QToolButton* reference_;
  QPushButton* modelButton_;
  QWidget* timing_;
  QGridLayout* timingGrid_;
  QLineEdit* interval_ = nullptr;
  CompactSwitch* push_;
  QLabel* errorLabel_;
  QPushButton* confirm_;
};

}  // namespace halvex
