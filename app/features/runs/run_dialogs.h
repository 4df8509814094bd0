#pragma once

// The dialogs of a project run: the consent to one step with the offer of full access (confirmed
// in FullAccessDialog), the project folder picker, the task budget and the approval of a task
// sent from another device. Each is modal to the window and answered through the event loop,
// never a nested one.

#include <QDialog>
#include <QPointer>
#include <QWidget>
#include <functional>

#include "app/core/api/api_client.h"
#include "app/core/widgets/full_access_dialog.h"
#include "app/features/runs/run_prompts.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace halvex::runs {

// The consent dialog: "取消", "授权完全访问" when offered, and the accept button.
class DesktopConsentDialog : public QDialog {
 public:
  DesktopConsentDialog(const QString& title, const QString& detail, const QString& acceptLabel, bool offerFullAccess,
                       const std::optional<QString>& screenshot, QWidget* parent);
  std::optional<DesktopPermission> answer() const { return answer_; }
  QPushButton* fullAccessButton() const { return fullAccess_; }
  QPushButton* acceptButton() const { return accept_; }

 private:
  void askFullAccess();

  std::optional<DesktopPermission> answer_;
  QPushButton* fullAccess_ = nullptr;
  QPushButton* accept_ = nullptr;
};

// "任务预算不足": the new budget must read as a number with at most 12 digits and 4 decimals
// and be above the current one.
class TaskBudgetDialog : public QDialog {
 public:
  TaskBudgetDialog(const Json& budget, const Json& spent, QWidget* parent);
  std::optional<Json> answer() const;
  QLineEdit* field() const { return field_; }
  QPushButton* continueButton() const { return continue_; }
  static std::optional<Json> acceptedBudget(const QString& typed, const Json& budget);

 private:
  Json budget_;
  QLineEdit* field_;
  QPushButton* continue_;
};

class RunDialogs : public RunPrompts {
 public:
  // WINDOW gives the window the dialogs belong to (none while it has none); API is the client
  // the approval dialog follows its request through.
  RunDialogs(ApiClient& api, std::function<QWidget*()> window) : api_(api), window_(std::move(window)) {}

  QCoro::Task<std::optional<DesktopPermission>> confirmDesktop(QString title, QString detail, QString acceptLabel,
                                                               bool offerFullAccess,
                                                               std::optional<QString> screenshot) override;
  QCoro::Task<std::optional<QString>> chooseProjectFolder() override;
  QCoro::Task<QStringList> chooseSkillFiles() override;
  QCoro::Task<std::optional<Json>> askTaskBudget(Json budget, Json spent) override;
  QCoro::Task<std::optional<DesktopPermission>> showDesktopApproval(Json approval,
                                                                    std::function<bool()> stillCurrent) override;

 private:
  ApiClient& api_;
  std::function<QWidget*()> window_;
};

}  // namespace halvex::runs
