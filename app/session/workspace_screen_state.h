#pragma once

// What the workspace window reads of the workspace state and asks of it. The window keeps no
// state beyond its drags and open menu: the layout fields below (sidebar and right pane) are held
// here, the navigation (section, visit history) is the workspace state's, and everything owned by the rest of the workspace (the
// session, the conversations, the turns, the composer) is read and asked through the pure
// virtual members, which the workspace state implements.
//
// Navigation lives here too (navigate, selectSection, recordVisit), so that it follows one set
// of rules whether a button, a key or another screen starts it.

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app/core/api/json.h"
#include "app/session/workspace_navigation.h"
#include "app/session/workspace_section.h"

namespace halvex {

class ApiClient;
class ComposerDraft;
class TurnEngine;
class WorkspaceState;

class WorkspaceScreenState : public QObject {
  Q_OBJECT

 public:
  explicit WorkspaceScreenState(QObject* parent = nullptr) : QObject(parent) {}

  // ---- The window's layout state; initial values as a new window opens ----
  bool sidebarOpen = true;
  std::optional<double> sidebarDragWidth;  // set by dragging during this run
  bool rightPaneOpen = false;
  bool rightPaneBuilt = false;  // from then on the pane stays alive while hidden
  SidebarView sidebarView = SidebarView::Home;
  bool rightPaneExpanded = false;
  std::optional<double> browserPaneDragWidth;
  bool callScreenShown = false;
  bool followLatest = true;
  bool latestButtonShown = false;
  bool searchOpen = false;
  double keyboardInset = 0;
  double keyboardClosingInset = 0;

  // Tells the window (and whoever listens) to show the state as it now is.
  void notifyChanged() { emit changed(); }
  // Tells the views that paint the visible reply that only its text grew.
  void notifyReplyGrew() { emit replyGrew(); }
  // Makes this screen state the window's one source of change: what STATE and ENGINE (may be
  // null) change reaches the views as `changed`, once per change. Views listen to nothing else.
  void followChanges(WorkspaceState& state, TurnEngine* engine);

  // The section, generation mode, announcements and visits: the workspace state's navigation,
  // or one of its own where the screen state stands alone.
  virtual WorkspaceNavigation& navigation() const { return ownNavigation_; }

  // ---- Read from the rest of the workspace ----
  virtual ApiClient* api() const = 0;
  // The window's workspace state and turn engine, for the pages built into it; null where the
  // screen state stands alone (previews and layout tests).
  virtual WorkspaceState* workspaceState() const { return nullptr; }
  virtual TurnEngine* turnEngine() const { return nullptr; }
  virtual bool operationRunning() const = 0;  // a user operation runs inside perform
  virtual bool readingFiles() const = 0;
  virtual bool restoring() const = 0;  // the start-up restore still runs
  virtual bool streaming() const = 0;  // the visible conversation has an active, unfailed turn
  virtual QString errorLine() const = 0;
  virtual QString visibleConversationId() const = 0;
  virtual QString userId() const = 0;
  virtual int visibleMessageCount() const = 0;
  // The chat section shows a conversation of the recent list (it then has a heading).
  virtual bool showsConversationHeading() const = 0;
  virtual bool hasVoiceCall() const = 0;
  // No dialog or page of the window stands over the workspace.
  virtual bool isTopPage() const { return true; }
  // The installed version of the update state; none when there is no update state.
  virtual std::optional<QString> installedVersion() const = 0;
  // The version of an update downloaded in the background and waiting to be installed; whether
  // its installation runs; and opening that installation.
  virtual std::optional<QString> readyUpdateVersion() const { return std::nullopt; }
  virtual bool isUpdateInstalling() const { return false; }
  virtual void installSidebarUpdate() {}
  // The composer's draft; null while no composer exists.
  virtual ComposerDraft* composerDraft() const = 0;

  // ---- Operations of the rest of the workspace ----
  // Runs ACTION as the one user operation (ACTION stays alive until its task ends) and reports
  // its failure where the workspace shows failures.
  virtual QCoro::Task<> perform(std::function<QCoro::Task<>()> action) = 0;
  // The newest page of CONVERSATION_ID's messages, as rows.
  virtual QCoro::Task<Json> historyPage(QString conversationId) = 0;
  virtual void switchDraft(const QString& conversationId, const Json& history) = 0;
  virtual void installHistory(const Json& rows) = 0;
  virtual void cancelHistoryLoad() = 0;
  virtual void markVisibleTaskRead() = 0;
  virtual void wakeVisibleTurn() = 0;
  virtual void closeVoiceCall() = 0;
  // The in-conversation search: its query, the hits of the visible history, stepping between
  // them (a new query starts at the first hit), closing, and opening or closing it.
  virtual QString searchQuery() const = 0;
  virtual int searchHit() const = 0;
  virtual int searchHitCount() const = 0;
  // Raised by every move and reset of the search: the chat view brings the hit into view once
  // for each move.
  virtual int searchGeneration() const { return 0; }
  virtual void moveSearch(int step, std::optional<QString> query) = 0;
  virtual void resetConversationSearch() = 0;
  virtual void toggleHistorySearch() = 0;
  virtual void newConversation() = 0;
  // "通用" is the default page; a purchase kind ("plan" or "credits") opens that shop alone.
  virtual QCoro::Task<> showSettings(QString page, std::optional<QString> purchaseKind = std::nullopt) = 0;
  virtual QCoro::Task<> openChatWindow(std::optional<QString> conversationId) = 0;
  virtual QCoro::Task<> openBrowserWindow(QString address) = 0;
  // The input-mode dialog of a conversation (standard operation or system mouse-and-keyboard
  // takeover); the window's controller carries it out, a screen state without runs has none.
  virtual QCoro::Task<> chooseDesktopInputMode(QString /*conversationId*/) { co_return; }
  // Jumps the history list to its newest message when it has a position with known extents;
  // answers whether it could.
  virtual bool jumpHistoryToEnd() = 0;

  // ---- Navigation ----
  bool isIdle() const { return !operationRunning() && !readingFiles(); }
  bool canGoBack() const { return navigation().visits().canGoBack(!isIdle()); }
  bool canGoForward() const { return navigation().visits().canGoForward(!isIdle()); }

  // Moves DELTA steps in the visit history (−1 back, +1 forward): loads the entry's conversation
  // when it is not the visible one, then shows its section. Nothing while busy; records nothing.
  QCoro::Task<> navigate(int delta);
  // Shows SECTION and records the visit. Ignored while an operation runs or files are read.
  void selectSection(WorkspaceSection section);
  // The back action of touch layouts: closes the drawer, else the chat section when there is
  // no earlier visit, else one step back.
  void backFromMobileSection();
  // Appends the present (section, visible conversation) to the visit history.
  void recordVisit();
  // Brings the history list to its newest message (now when FORCE, and after the next frame).
  void scrollToLatest(bool force = false);
  // Whether a new task may start now (the menu entry and Ctrl+N).
  void newTaskIfIdle();

  // The window's drawer, closed by backFromMobileSection; answers whether it was open.
  std::function<bool()> closeDrawer;

 private:
  mutable WorkspaceNavigation ownNavigation_;

 signals:
  void changed();
  // Only the visible reply's text grew, many times a frame while it streams: a view that paints
  // it may wait for its next frame. Everything else comes as `changed`.
  void replyGrew();
};

}  // namespace halvex
