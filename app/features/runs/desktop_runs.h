#pragma once

// The desktop actions of replies in one workspace window: a project action is claimed, its folder
// prepared and its steps restored, then the project-step loop runs it; every step the assistant
// asks for passes the one consent gate here (a local dialog with full access, or an approval
// through the service for a task of another device). The window's stop, pause and resume of a
// run, the claim of the desktop by one turn and the host's control bar are kept here too.

#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include <qcoro/qcorotask.h>

#include "app/core/api/api_client.h"
#include "app/features/browser/browser_agent.h"
#include "app/features/runs/project_run.h"
#include "app/features/desktop/directory_inspection.h"
#include "app/features/runs/run_prompts.h"
#include "app/session/desktop_actions.h"

namespace halvex {
class WorkspaceHost;
}

namespace halvex::runs {

// What a run reads of its window.
struct RunWorkspace {
  std::function<bool()> isShown;
  std::function<QString()> visibleConversation;
  std::function<bool(const TurnHandle&)> isActive;  // among the window's active turns
  std::function<void(const TurnHandle&)> refresh;   // repaint the turn when it is the visible one
  // Waits until the turn may act on this computer (its conversation shown); false: it must stop.
  // Unset, a turn never waits.
  std::function<QCoro::Task<bool>(TurnHandle)> waitForChat;
  std::function<std::optional<QString>(const QString& conversationId)> projectRootFor;
  std::function<void(const QString& conversationId, const QString& folder)> rememberProjectRoot;
  WorkspaceHost* host = nullptr;  // the control bar; none in tests without a host
  // The workspace's own records of full access, where it keeps them: the new conversation's
  // in-memory choice and the service's grants. Unset, the run's own setters below count.
  std::function<bool()> newConversationFullAccess;
  std::function<bool(const QString& conversationId)> remoteFullAccess;
  // The workspace reads the local skill library's descriptions again (after a skill step
  // changed the library).
  std::function<void()> reloadLocalSkills;
  // The signed-in account and a conversation's task group, which a finished run's delivered
  // files are recorded under, and the material sync that uploads them. Unset (no account), a
  // run records nothing.
  std::function<QString()> accountId;
  std::function<std::optional<QString>(const QString& conversationId)> taskGroupName;
  std::function<void()> startMaterialSync;
  // Shows the window's sidebar browser on its browser page and, once it was built, answers it;
  // null when the window has none. Unset, no sidebar browser exists.
  std::function<QCoro::Task<browser::SidebarBrowser*>()> showSidebarBrowser;
};

struct RunTimings {
  std::chrono::milliseconds reconnectDelay{3000};
};

struct RunLimits {
  // The most steps one run executes; the call after them ends the run.
  qsizetype maxSteps = 64;
};

class DesktopRuns : public QObject, public DesktopActions {
  Q_OBJECT

 public:
  DesktopRuns(ApiClient& api, RunWorkspace workspace, RunPrompts& prompts, QObject* parent = nullptr);
  ~DesktopRuns() override;

  void setTimings(RunTimings timings) { timings_ = timings; }
  const RunTimings& timings() const { return timings_; }
  // Long runs in benchmarks and fault tests raise the step cap; the application keeps 64.
  void setLimits(RunLimits limits) { limits_ = limits; }
  const RunLimits& limits() const { return limits_; }

  QCoro::Task<> handleDesktopAction(Json message, TurnHandle turn) override;
  bool controlTask(const TurnHandle& turn, const QString& command) override;

  // The window's wait until TURN may act on this computer; true at once without one.
  QCoro::Task<bool> waitForChat(TurnHandle turn);
  // True when the step may run. Never fails for a question that stopped being current (false).
  QCoro::Task<bool> confirmTurnDesktop(TurnHandle turn, QString title, QString detail, QString acceptLabel,
                                       bool offerFullAccess = false, std::optional<QString> screenshot = {});
  bool hasFullAccess(const ChatTurn& turn) const;
  bool localFullAccess(const QString& conversationId) const;
  // The new conversation (no id yet) keeps its choice here until it is created.
  void setNewConversationFullAccess(bool allowed) { newConversationAccess_ = allowed; }
  // Conversations whose full access the sending device switched on for this computer.
  void setRemoteFullAccess(std::set<QString> conversations) { remoteFullAccess_ = std::move(conversations); }
  static QString inputModeKey(const QString& accountId, const QString& conversationId);
  bool systemInputFor(const QString& conversationId) const;
  // The turn may use the system mouse and keyboard: its conversation allows it, or full access.
  bool systemInputAllowed(const ChatTurn& turn) const;
  // Performs ACTION (one pointer or keyboard input into APPLICATION) once the conversation allows
  // the system mouse and keyboard (asked once and remembered), with the desktop held by TURN and
  // the application on the control bar; fails with a full sentence when the user took over.
  QCoro::Task<> withMouseControls(TurnHandle turn, QString application, std::function<QCoro::Task<>()> action);

  // Makes TURN the one turn that operates the desktop; fails with "另一项任务正在使用桌面".
  void claimDesktop(const TurnHandle& turn);
  TurnHandle controlledDesktop() const { return controlledDesktop_.lock(); }
  void setControlledDesktop(const TurnHandle& turn) { controlledDesktop_ = turn; }
  // Sends the control bar's state to the host; a host without the call is ignored.
  void renderDesktopControls();
  // The input mode of CONVERSATION_ID changed: a run of it that holds the desktop looks at the
  // desktop again before its next click or key, as after a pause.
  void observeAfresh(const QString& conversationId);

  ApiClient& api() const { return api_; }
  const RunWorkspace& workspace() const { return workspace_; }
  RunPrompts& prompts() const { return prompts_; }
  // The approval id of a remote question: a version 4 UUID made from a request key.
  static QString approvalId(const QString& requestKey);
  // The service path of one reply's desktop action. The ids may come from another device's task:
  // each stays one segment of the path, so "/" or "?" in an id cannot address another path.
  static QString actionPath(const QString& conversationId, const QString& messageId);

 private:
  QCoro::Task<> handleProjectAction(Json message, TurnHandle turn);
  // A directory listing, a folder, an application or the sidebar browser (in simple_desktop_action.cpp).
  QCoro::Task<> handleSimpleAction(Json message, TurnHandle turn);
  QCoro::Task<> postStopNotice(QString actionPath, TurnHandle turn, Json steps);
  void watchWrites(ProjectRun& run);

  ApiClient& api_;
  RunWorkspace workspace_;
  RunPrompts& prompts_;
  RunTimings timings_;
  RunLimits limits_;
  std::weak_ptr<ChatTurn> controlledDesktop_;
  bool newConversationAccess_ = false;
  std::set<QString> remoteFullAccess_;
  // A simple action's result from the moment it ran until the service accepted it, by message id,
  // so an action is never carried out twice in one window; a listing keeps its inspection beside it.
  struct PendingResult {
    QString state;
    QString detail;
  };
  std::map<QString, PendingResult> pendingResults_;
  std::map<QString, std::shared_ptr<desktop::DirectoryInspection>> inspections_;
};

}  // namespace halvex::runs
