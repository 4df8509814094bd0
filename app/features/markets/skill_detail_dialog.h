#pragma once

// The skill detail dialog: everything the catalogue says about one skill, with its install
// button, its switch and "去试试". It keeps its own copy of the install state, changed only by
// its own successful changes, and runs one change at a time. It closes with true only through
// "去试试" (or the installed notice's try action); its opener then tries the skill.

#include <QDialog>
#include <functional>

#include <qcoro/qcorotask.h>

#include "app/features/markets/marketplace_skill.h"
#include "app/session/skill_installations.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace halvex {

class CompactSwitch;

class SkillDetailDialog : public QDialog {
  Q_OBJECT

 public:
  using ChangeAction = std::function<QCoro::Task<bool>(SkillInstallState state)>;

  SkillDetailDialog(MarketplaceSkill skill, SkillInstallState installation, ChangeAction change,
                    QWidget* parent = nullptr);

  SkillInstallState installation() const { return installation_; }
  bool isBusy() const { return busy_; }
  QCoro::Task<> change(SkillInstallState state);
  // Closes with the try result.
  void closeToTry() { done(QDialog::Accepted); }

  // Shows the dialog over PARENT and answers true when it closed through "去试试".
  // MAKE_CHANGE gets the dialog, so a change can name it as its detail context.
  static QCoro::Task<bool> open(MarketplaceSkill skill, SkillInstallState installation,
                                std::function<QCoro::Task<bool>(SkillDetailDialog* dialog, SkillInstallState state)> makeChange,
                                QWidget* parent);

 private:
  void refresh();

  MarketplaceSkill skill_;
  SkillInstallState installation_;
  ChangeAction change_;
  bool busy_ = false;
  QPushButton* install_ = nullptr;
  CompactSwitch* switch_ = nullptr;
  QPushButton* tryButton_ = nullptr;
};

}  // namespace halvex
