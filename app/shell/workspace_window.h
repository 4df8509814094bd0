#pragma once

// WorkspaceWindow: the workspace window's content. Over the workspace backdrop it shows, from
// top to bottom, the caption row (navigation, back and forward, the menu bar, the window's own
// caption) and the body: the left sidebar at its remembered width with its resize strip (a
// drawer below 900), and the main panel with the page of the current section and the right pane.
// In place of all that it shows the full-screen call view while a call's screen is shown, and
// the welcome page while the start-up restore runs.
//
// The layout follows the window's width at every change: crossing 900, 630 or a panel of 720
// switches it at once, and a width dragged during this run survives the switch. The preference
// map gives the starting widths (`sidebarWidth`, `browserPaneWidth`) and the switched-off
// shortcuts (`disabledKeys`); the end of a drag writes its width back.

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app/session/workspace_section.h"

namespace halvex {

class ApiClient;
class MobileDrawer;
class StyledButton;
class WorkspaceBackdrop;
class WorkspaceCaptionRow;
class WorkspaceKeyBindings;
class WorkspaceMainPanel;
class WorkspaceMenuBar;
class WorkspaceScreenState;
class WorkspaceResizeStrip;
class ClipboardEditSink;
enum class MenuCommand;

class WorkspaceWindow : public QWidget {
  Q_OBJECT

 public:
  // STATE outlives the window (the workspace state owns both).
  explicit WorkspaceWindow(WorkspaceScreenState* state, QWidget* parent = nullptr);
  ~WorkspaceWindow() override;

  WorkspaceScreenState* state() const { return state_; }
  // The workspace window CONTEXT lies in (pages find the window's services through it), or null.
  static WorkspaceWindow* of(const QWidget* context);

  // ---- Services other screens call ----
  // A dialog with TITLE, selectable TEXT and the button "关闭"; completes when it is closed.
  QCoro::Task<> showInformation(QString title, QString text);
  // The help page in the external browser ("无法打开帮助页面" when that fails).
  void showHelp();
  // Runs a command of the application menu (also what the menu bar's entries do).
  void runMenuCommand(MenuCommand command);
  // The clipboard commands of the edit menu on the composer draft, by name ("剪切", "复制",
  // "粘贴"); answers whether the draft changed.
  bool editClipboard(const QString& command);
  // Whether the draft may be edited now (no operation, or the visible conversation streams).
  bool canEditDraft() const;
  // Appends QUOTE to the composer text on its own line and brings the composer forward (the
  // browser's element picker).
  void quoteIntoComposer(const QString& quote);
  // The navigation button's action: the sidebar in the wide layout, else the drawer.
  void toggleNavigation();
  // Full screen and back to the state before it (normal or maximised).
  void setFullScreen(bool fullScreen);
  bool isFullScreen() const;

  // ---- What the layout is now (for the pages and for tests) ----
  bool isWide() const;
  bool isTouch() const;
  bool isDrawerOpen() const;
  double sidebarWidth() const;
  double mainPanelWidth() const;
  bool isPaneDocked() const;
  double paneWidth() const;
  double drawerWidth() const;

  WorkspaceCaptionRow* captionRow() const { return captionRow_; }
  WorkspaceMainPanel* mainPanel() const { return mainPanel_; }
  WorkspaceMenuBar* menuBar() const;
  WorkspaceKeyBindings* keyBindings() const { return keyBindings_; }
  WorkspaceBackdrop* backdrop() const { return backdrop_; }
  QWidget* sidebarHost() const { return sidebarHost_; }
  WorkspaceResizeStrip* sidebarStrip() const { return sidebarStrip_; }
  QWidget* drawer() const { return drawer_; }
  QWidget* callView() const { return callView_; }
  QWidget* welcomeView() const { return welcomeView_; }
  MobileDrawer* mobileDrawer() const;

  // The window's width from which the layout is taken (the window itself, or this widget).
  double layoutWidth() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  friend class WorkspaceMainPanel;

  void refresh();
  void relayout();
  void applyPreferences();
  void chooseView();
  void buildTouchBackdrop();
  void openDrawer();
  bool closeDrawer();
  void storeWidth(const QString& name, std::optional<double> width);

  QPointer<WorkspaceScreenState> state_;
  QPointer<ApiClient> api_;
  QWidget* workspaceView_ = nullptr;  // the caption row and the body, on the backdrop
  WorkspaceBackdrop* backdrop_ = nullptr;
  QWidget* column_ = nullptr;
  WorkspaceCaptionRow* captionRow_ = nullptr;
  QWidget* body_ = nullptr;
  QWidget* sidebarHost_ = nullptr;
  QWidget* sidebar_ = nullptr;
  WorkspaceResizeStrip* sidebarStrip_ = nullptr;
  WorkspaceMainPanel* mainPanel_ = nullptr;
  QWidget* scrim_ = nullptr;
  QWidget* drawer_ = nullptr;
  QWidget* drawerSidebar_ = nullptr;
  QWidget* callView_ = nullptr;
  QWidget* welcomeView_ = nullptr;
  WorkspaceKeyBindings* keyBindings_ = nullptr;
  bool drawerOpen_ = false;
  double sidebarDragStart_ = 0;
  bool relayoutPending_ = false;
  Qt::WindowStates beforeFullScreen_ = Qt::WindowNoState;
};

}  // namespace halvex
