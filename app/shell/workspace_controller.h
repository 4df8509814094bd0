#pragma once

// WorkspaceController: what joins the workspace state to the workspace window. It owns the
// WorkspaceState of one window, serves the window's WorkspaceScreenState by reading and asking
// that state, opens the window's screens for it (the sign-in dialog, the toasts) and starts it
// once the window exists. A start that finds no stored sign-in offers the sign-in at once.
//
// The window's layout fields (section, visits, panes) stay on the screen state; the workspace
// state's own navigation fields are not read by the window.

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <set>

#include <qcoro/qcorotask.h>

#include "app/core/async/shared_task.h"
#include "app/shell/home_request.h"
#include "app/session/account_action.h"
#include "app/session/workspace_host.h"
#include "app/session/workspace_screen_state.h"
#include "app/session/workspace_state.h"
#include "app/core/async/workspace_timers.h"
#include "app/session/draft_editing.h"
#include "app/session/turn_engine.h"

namespace halvex::channel {
class BinaryMessenger;
}

namespace halvex {

namespace runs {
class DesktopRuns;
class RemoteDevice;
class RunPrompts;
}  // namespace runs

class ReplyAnswers;
class SecureStore;
class WorkspaceUpdates;

struct WorkspaceControllerParts {
  std::shared_ptr<SecureStore> store;  // set on the client when given
  std::unique_ptr<WorkspaceHost> host;  // none: no host calls are made
  TimerFactory timers = eventLoopTimers();
  // Opens the sign-in over WINDOW; true after a sign-in stored its token. LoginDialog by default.
  std::function<QCoro::Task<bool>(ApiClient* api, QWidget* window)> signIn;
};

class WorkspaceController : public WorkspaceScreenState {
  Q_OBJECT

 public:
  explicit WorkspaceController(const HomeRequest& request, WorkspaceControllerParts parts = {},
                               QObject* parent = nullptr);
  ~WorkspaceController() override;

  WorkspaceState& workspace() const { return *state_; }
  // The window's turn engine, set as the state's turns.
  TurnEngine& turns() const { return *turns_; }
  // The window the controller serves (its parent once the home is built), or null.
  QWidget* window() const { return qobject_cast<QWidget*>(parent()); }

  // Starts the workspace (once; also done by itself on the next turn of the event loop) and
  // completes when start-up and the sign-in it offers have ended.
  QCoro::Task<> started();

  ApiClient* api() const override;
  WorkspaceState* workspaceState() const override { return state_; }
  TurnEngine* turnEngine() const override { return turns_.get(); }
  WorkspaceNavigation& navigation() const override { return state_->navigation(); }
  bool operationRunning() const override;
  bool readingFiles() const override;
  bool restoring() const override;
  bool streaming() const override;
  QString errorLine() const override;
  QString visibleConversationId() const override;
  QString userId() const override;
  int visibleMessageCount() const override;
  bool showsConversationHeading() const override;
  bool hasVoiceCall() const override { return false; }
  std::optional<QString> installedVersion() const override;
  std::optional<QString> readyUpdateVersion() const override;
  bool isUpdateInstalling() const override;
  void installSidebarUpdate() override;
  // Installing an update now would interrupt nothing: no turn runs and no media job is watched.
  bool updateIdle() const;
  ComposerDraft* composerDraft() const override { return state_->composer().draftField(); }

  QCoro::Task<> perform(std::function<QCoro::Task<>()> action) override;
  QCoro::Task<Json> historyPage(QString conversationId) override;
  void switchDraft(const QString& conversationId, const Json& history) override;
  void installHistory(const Json& rows) override;
  void cancelHistoryLoad() override {}
  void markVisibleTaskRead() override;
  void wakeVisibleTurn() override { turns_->wakeVisibleTurn(); }
  void closeVoiceCall() override {}
  QString searchQuery() const override { return searchQuery_; }
  int searchHit() const override;
  int searchHitCount() const override;
  int searchGeneration() const override { return searchGeneration_; }
  // The (list index, occurrence) hits of the open search in the visible history and pending turn.
  std::vector<std::pair<int, int>> conversationHits() const;
  void moveSearch(int step, std::optional<QString> query) override;
  void resetConversationSearch() override;
  void toggleHistorySearch() override;
  void newConversation() override;
  QCoro::Task<> showSettings(QString page, std::optional<QString> purchaseKind = std::nullopt) override;
  // An entry of the account menu (or the tray's feedback); completes when its dialog closed.
  QCoro::Task<> accountAction(AccountAction action);
  // The personal profile of the signed-in account.
  // The personal profile; AFTER_LOGOUT runs when the user signed out from it.
  QCoro::Task<> openPersonalProfile(std::function<void()> afterLogout = {});
  // A manual check (the menu's "检查更新") or the automatic one of the update timer.
  QCoro::Task<> checkForUpdate(bool manual);
  // The host's tray entries "newTask", "settings" and "feedback"; false for any other.
  QCoro::Task<bool> trayAction(QString action);
  // The workspace is the top page of its window: no dialog or page stands over it.
  bool isTopPage() const override;
  QCoro::Task<> openChatWindow(std::optional<QString> conversationId) override;
  QCoro::Task<> openBrowserWindow(QString address) override;
  QCoro::Task<> chooseDesktopInputMode(QString conversationId) override;
  bool jumpHistoryToEnd() override { return state_->jumpHistoryToEnd(); }

 private:
  QCoro::Task<> searchWholeConversation();
  QCoro::Task<> startOnce();
  void installDesktopRuns();
  // The skill decisions and clarification answers of the chat view.
  void installReplyAnswers();
  void closeSearchOfOtherConversation();

  HomeRequest request_;
  std::unique_ptr<WorkspaceHost> host_;
  std::function<QCoro::Task<bool>(ApiClient*, QWidget*)> signIn_;
  WorkspaceState* state_ = nullptr;
  // Destroyed after the destructor has disposed the state, before the state itself goes.
  std::unique_ptr<TurnEngine> turns_;
  // The desktop actions of replies; they outlive the engine that hands actions to them.
  std::unique_ptr<runs::RunPrompts> runPrompts_;
  std::unique_ptr<runs::DesktopRuns> desktopRuns_;
  std::unique_ptr<ReplyAnswers> replyAnswers_;
  std::unique_ptr<runs::RemoteDevice> remoteDevice_;
  SharedTask<void> started_;
  WorkspaceUpdates* updates_ = nullptr;  // a child
  QString searchQuery_;  // trimmed
  int searchHit_ = 0;
  int searchGeneration_ = 0;
  bool settingsOpen_ = false;
  // The tray's settings and feedback run one at a time each.
  std::set<QString> trayActionsRunning_;
  // The visible conversation the open search searches; another one closes it.
  QString searchConversation_;
};

// Registers the workspace's pages for this process and answers the root's workspace home: the
// window with its controller; MAKE_PARTS gives each window's parts.
HomeBuilder installWorkspace(std::function<WorkspaceControllerParts()> makeParts);
// The same with the system secure store and the host channel over MESSENGER (none when null).
HomeBuilder installWorkspace(channel::BinaryMessenger* messenger);

}  // namespace halvex
