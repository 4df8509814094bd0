#pragma once

// The user's side of a run in tests: scripted answers in the order the run asks, and a record of
// what it asked.

#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "app/core/api/json.h"
#include "app/features/runs/desktop_runs.h"

namespace halvex::testing {

// The user's answers, in the order the run asks; a question beyond them is allowed once.
class ScriptedPrompts : public runs::RunPrompts {
 public:
  std::deque<std::optional<runs::DesktopPermission>> consents;
  std::vector<QString> titles;
  std::vector<QString> details;
  std::vector<bool> offeredFullAccess;
  std::optional<QString> folder;
  std::deque<std::optional<Json>> budgets;
  int budgetQuestions = 0;

  QCoro::Task<std::optional<runs::DesktopPermission>> confirmDesktop(QString title, QString detail, QString,
                                                                     bool offer, std::optional<QString>) override {
    titles.push_back(title);
    details.push_back(detail);
    offeredFullAccess.push_back(offer);
    std::optional<runs::DesktopPermission> answer = runs::DesktopPermission::once;
    if (!consents.empty()) {
      answer = consents.front();
      consents.pop_front();
    }
    // A copy: the hook may replace itself.
    if (const std::function<void()> answered = onAnswered) answered();
    co_return answer;
  }
  // Called as each consent is answered, before the run hears the answer (the user's next click).
  std::function<void()> onAnswered;
  QCoro::Task<std::optional<QString>> chooseProjectFolder() override { co_return folder; }
  // The files picked in each SKILL.md dialog, in order; nothing picked once they run out.
  std::deque<QStringList> skillFiles;
  QCoro::Task<QStringList> chooseSkillFiles() override {
    if (skillFiles.empty()) co_return QStringList();
    const QStringList picked = skillFiles.front();
    skillFiles.pop_front();
    co_return picked;
  }
  QCoro::Task<std::optional<Json>> askTaskBudget(Json, Json) override {
    ++budgetQuestions;
    if (budgets.empty()) co_return std::nullopt;
    const auto answer = budgets.front();
    budgets.pop_front();
    co_return answer;
  }
  QCoro::Task<std::optional<runs::DesktopPermission>> showDesktopApproval(Json, std::function<bool()>) override {
    co_return std::nullopt;
  }
};

}  // namespace halvex::testing
