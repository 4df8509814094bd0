#pragma once

// The project-step loop of one claimed project action: it asks the service for the next step,
// carries the tool call out on this computer, appends the executed step and asks again until the
// service reports the run finished. Around that it keeps the service's checkpoint current,
// uploads the file changes, forwards queued inputs into the task, waits while the user has
// taken control, retries after a lost connection and reports the user's stop.

#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app/core/api/api_client.h"
#include "app/core/api/json.h"
#include "app/features/browser/browser_agent.h"
#include "app/features/runs/delivery_checks.h"
#include "app/features/runs/project_run.h"
#include "app/session/chat_turn.h"

namespace halvex::runs {

class DesktopRuns;

struct RunLoopOptions {
  QString actionPath;  // "/api/v1/conversations/<cid>/desktop-actions/<mid>"
  TurnHandle turn;
  std::shared_ptr<ProjectRun> run;
  std::function<bool()> alive;  // the action is still current
  bool stream = false;          // the claim answered `step_stream` true
  // A browser run: the sidebar browser it holds under BROWSER_RUN (none for a local run), and the
  // read-only Laike mode of its steps.
  browser::SidebarBrowser* browser = nullptr;
  QString browserRun;
  bool laikeAnalysis = false;
};

// Browser runs hold this many steps at most; the next call fails the run.
inline constexpr size_t kMaxBrowserSteps = 20;

// Completes when the service reports the run finished, quietly once ALIVE fails; raises the
// first failure that is not a step's result.
QCoro::Task<> runProject(DesktopRuns& runs, RunLoopOptions options);

// The body of one step request, members in the order the service reads them; `steps` is a
// placeholder for the run's kept step text (encodeWithMember).
// SYSTEM_INPUT_ALLOWED: the turn may use the system mouse and keyboard.
Json stepRequestBody(const ChatTurn& turn, const ProjectRun& run, const std::optional<Json>& delivery, bool stopped,
                     const Preferences& preferences, bool systemInputAllowed = false);

// The tool names switched off in the settings, by their settings group.
std::vector<QString> disabledTools(const Preferences& preferences);
// The instructions ask to share the screen: "/截图" after leading white space, then white space or the end.
bool screenShareRequested(const QString& instructions);

// The proposal of a remote budget raise: twice the budget, within 0 to 999,999,999,999.
Json remoteBudgetProposal(const Json& budget);

}  // namespace halvex::runs
