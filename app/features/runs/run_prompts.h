#pragma once

// The questions a project run puts to the user: the consent to one step (with the offer of full
// access), the project folder, a higher budget, and an approval filed for a task of another
// device. The window answers them with dialogs (RunDialogs); each answers none when closed.

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app/core/api/json.h"

namespace halvex::runs {

enum class DesktopPermission { once, full };

// "_DesktopPermission.once" or "_DesktopPermission.full": how the answer reads in logs.
QString permissionText(DesktopPermission permission);

class RunPrompts {
 public:
  virtual ~RunPrompts() = default;

  // The local consent dialog; SCREENSHOT (base64 JPEG) is shown in place of DETAIL.
  virtual QCoro::Task<std::optional<DesktopPermission>> confirmDesktop(QString title, QString detail,
                                                                       QString acceptLabel, bool offerFullAccess,
                                                                       std::optional<QString> screenshot) = 0;
  // The system folder picker with the confirm button "选择要处理的工作目录".
  virtual QCoro::Task<std::optional<QString>> chooseProjectFolder() = 0;
  // The open-file dialog for one "技能说明" (*.md) file: the chosen paths, none when closed.
  virtual QCoro::Task<QStringList> chooseSkillFiles() { co_return QStringList(); }
  // "任务预算不足": the new budget (a number above BUDGET), none when the user ends the task.
  virtual QCoro::Task<std::optional<Json>> askTaskBudget(Json budget, Json spent) = 0;
  // The service's approval record while it is pending: once when the other device allowed the
  // step, none when it refused or the question was closed (a refusal either way).
  virtual QCoro::Task<std::optional<DesktopPermission>> showDesktopApproval(Json approval,
                                                                            std::function<bool()> stillCurrent) = 0;
};

}  // namespace halvex::runs
