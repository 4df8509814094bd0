#pragma once

// Where the composer's choices come from and what choosing one does: the skill list of the add
// menu (the account's enabled catalogue skills, then the local skill library), the expert list,
// the connectors of the MCP configuration, and the way to the marketplace.

#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app/core/api/json.h"
#include "app/features/composer/composer_add_menu.h"

namespace halvex {

class WorkspaceScreenState;
class WorkspaceState;

// The prefix a chosen local skill puts in front of the draft.
QString localSkillPrefix(const QString& name);

class ComposerCatalogs {
 public:
  ComposerCatalogs(WorkspaceScreenState& screen, WorkspaceState& state);

  // The add menu's skills: executable catalogue skills enabled on this account, in the service's
  // order, then the local skills. A failed or malformed answer fails the whole list.
  QCoro::Task<ComposerChoices> composerSkills();
  // Every expert of the catalogue, in the service's order.
  QCoro::Task<ComposerChoices> composerExperts();
  // One entry per configured MCP server; choosing one opens the MCP settings.
  ComposerChoices connectors();
  // "召唤更多专家" (EXPERTS) and "管理技能": the marketplace, started afresh.
  void openComposerMarket(bool experts);

  // "桌面任务设置": the budget of the visible conversation's next desktop task, asked with
  // ASK (the dialog's budget in, its options map out, none when cancelled).
  QCoro::Task<> editAgentOptions(std::function<QCoro::Task<std::optional<Json>>(std::optional<Json> budget)> ask);
  // Whether the visible conversation has desktop task settings (the button shows them).
  bool hasAgentOptions() const;

  // What choosing a local skill or an expert does.
  void chooseLocalSkill(const QString& name);
  void chooseExpert(const Json& expert);

 private:
  QPointer<WorkspaceScreenState> screen_;
  QPointer<WorkspaceState> state_;
};

}  // namespace halvex
