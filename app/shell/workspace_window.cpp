/*
 * Builds and lays out the workspace window. It holds a caption row with the menu bar, a body with
 * the sidebar, its resize strip and the main panel, a desktop drawer with a scrim for narrow
 * non-touch widths, and a backdrop that carries the touch drawer. WorkspaceScreenState is the
 * shared model. Its changed signal, preference and account changes, resizes, showing and theme
 * changes all lead to refresh. refresh picks the call, welcome or workspace view, updates the
 * caption row and the touch drawer, then relayout places the children by hand. Menu commands come
 * back through runMenuCommand, and the sidebar and pane widths combine drag state with stored
 * preferences through workspace_layout.
 */
#include "app/shell/workspace_window.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <qcoro/qcorosignal.h>

#include "app/core/api/api_client.h"
#include "app/core/async/detached.h"
#include "app/core/theme/app_theme.h"
#include "app/core/theme/halvex_style.h"
#include "app/core/widgets/app_notice.h"
#include "app/core/widgets/desktop_caption.h"
#include "app/core/widgets/mobile_drawer.h"
#include "app/core/widgets/mobile_settings_card.h"
#include "app/core/widgets/styled_button.h"
#include "app/core/widgets/workspace_backdrop.h"
#include "app/features/settings/halvex_help.h"
#include "app/session/draft_editing.h"
#include "app/shell/workspace_caption_row.h"
#include "app/shell/workspace_layout.h"
#include "app/shell/workspace_main_panel.h"
#include "app/shell/workspace_media.h"
#include "app/shell/workspace_menu.h"
#include "app/shell/workspace_menu_bar.h"
#include "app/features/workspace_pages.h"
#include "app/session/workspace_screen_state.h"
#include "app/session/workspace_state.h"
#include "app/core/widgets/workspace_shortcuts.h"

namespace halvex {

namespace layout = workspace_layout;

namespace {

// The scrim's alpha is 255 × 0.32, which truncates to 81.
constexpr double kScrimOpacity = 0.32;

class Scrim : public QWidget {
 public:
  Scrim(std::function<void()> onPress, QWidget* parent) : QWidget(parent), onPress_(std::move(onPress)) {
    setObjectName(QStringLiteral("workspaceDrawerScrim"));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, static_cast<int>(255 * kScrimOpacity)));
  }
  void mousePressEvent(QMouseEvent* event) override {
    // Accepting the press keeps it from reaching the widgets under the scrim; the callback then
    // closes the drawer.
    event->accept();
    if (onPress_) onPress_();
  }

 private:
  std::function<void()> onPress_;
};

class DrawerPanel : public QWidget {
 public:
  explicit DrawerPanel(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("workspaceDrawer"));
    auto* column = new QVBoxLayout(this);
    // No margins, so the sidebar that openDrawer adds fills the panel.
    column->setContentsMargins(0, 0, 0, 0);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), AppTheme::of(this).colorScheme.surfaceContainerLow());
  }
};

// The information dialog: a title, selectable text and "关闭", on the theme's dialog panel.
class InformationDialog : public QDialog {
 public:
  InformationDialog(const QString& title, const QString& text, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("workspaceInformationDialog"));
    setWindowTitle(title);
    setWindowFlag(Qt::FramelessWindowHint, true);
    setModal(true);
    const AppTheme& theme = AppTheme::of(parent);
    // The parent's theme is installed on the dialog so that theme lookups from inside it, such as
    // the close button's style provider, find the same theme.
    AppTheme::install(this, theme);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 22, 24, 18);
    column->setSpacing(14);
    titleLabel_ = new QLabel(title, this);
    // Plain text, so markup characters in a title or message are shown as they are.
    titleLabel_->setTextFormat(Qt::PlainText);
    TextStyle titleStyle;
    titleStyle.size = 16;
    titleStyle.weight = 600;
    titleLabel_->setFont(theme.font(titleStyle));
    textLabel_ = new QLabel(text, this);
    textLabel_->setTextFormat(Qt::PlainText);
    textLabel_->setWordWrap(true);
    textLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    textLabel_->setMinimumWidth(280);
    closeButton_ = new StyledButton(QStringLiteral("关闭"), [](const QWidget* context) {
      const ColorScheme& scheme = AppTheme::of(context).colorScheme;
      ButtonStyle style;
      style.cornerRadius = 8;
      style.padding = QMarginsF(16, 0, 16, 0);
      style.minimumSize = QSizeF(64, 32);
      style.foreground = constantColor(scheme.onSurface());
      style.background = HalvexStyle::hoverOverlay(scheme);
      return style;
    }, this);
    connect(closeButton_, &QAbstractButton::clicked, this, &QDialog::accept);
    column->addWidget(titleLabel_);
    column->addWidget(textLabel_);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    buttons->addWidget(closeButton_);
    column->addLayout(buttons);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const AppTheme& theme = AppTheme::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The half-pixel inset keeps the 1 px outline inside the widget's edge, where it is not
    // clipped.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 22, 22);
    painter.fillPath(shape, theme.colorScheme.surface());
    painter.setPen(QPen(theme.colorScheme.outlineVariant(), 1));
    painter.drawPath(shape);
  }
  void resizeEvent(QResizeEvent* event) override {
    QDialog::resizeEvent(event);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 22, 22);
    // The frameless dialog is masked to the same 22 px rounded shape, so its square corners are
    // cut away.
    setMask(QRegion(shape.toFillPolygon().toPolygon()));
  }

 private:
  QLabel* titleLabel_ = nullptr;
  QLabel* textLabel_ = nullptr;
  StyledButton* closeButton_ = nullptr;
};

// The start-up screen while no welcome page is registered: the window's caption on the
// workspace background, so the window can still be moved, maximised and closed.
QWidget* captionOnlyView(QWidget* parent) {
  // The column becomes the backdrop's content; the stretch keeps the caption at the top.
  auto* column = new QWidget();
  auto* rows = new QVBoxLayout(column);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(0);
  rows->addWidget(new DesktopCaption(column));
  rows->addStretch(1);
  auto* backdrop = new WorkspaceBackdrop(column, {}, parent);
  backdrop->setObjectName(QStringLiteral("workspaceStartupView"));
  return backdrop;
}

}  // namespace

WorkspaceWindow::WorkspaceWindow(WorkspaceScreenState* state, QWidget* parent)
    : QWidget(parent), state_(state), api_(state ? state->api() : nullptr) {
  setObjectName(QStringLiteral("workspaceWindow"));
  // Before any page is built: the chat view takes its attachment links when it is made.
  if (WorkspaceState* workspace = state ? state->workspaceState() : nullptr) linkWorkspaceMedia(this, *workspace);
  // The focus node under the bindings: the window's keys work before anything else has focus.
  setFocusPolicy(Qt::StrongFocus);
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(0);

  column_ = new QWidget();
  column_->setObjectName(QStringLiteral("workspaceColumn"));
  auto* rows = new QVBoxLayout(column_);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(0);

  // Called at each menu opening, so the conditions reflect the state of that moment.
  auto* menuBar = new WorkspaceMenuBar(
      [this] {
        MenuConditions conditions;
        if (!state_) return conditions;
        conditions.operationRunning = state_->operationRunning();
        conditions.readingFiles = state_->readingFiles();
        conditions.canEditDraft = canEditDraft();
        conditions.chatSection = state_->navigation().section() == WorkspaceSection::Chat;
        // In a narrow window the sidebar counts as hidden even when sidebarOpen is set, so the
        // view menu offers to show it.
        conditions.sidebarShown = isWide() && state_->sidebarOpen;
        if (ComposerDraft* draft = state_->composerDraft()) {
          const ComposerValue value = draft->value();
          conditions.selectionValid = value.selection.isValid();
          conditions.selectionCollapsed = value.selection.isCollapsed();
          conditions.canUndo = draft->canUndo();
          conditions.canRedo = draft->canRedo();
          conditions.composerEmpty = value.text.isEmpty();
        } else {
          // Without a composer there is nothing to edit.
          conditions.canEditDraft = false;
        }
        // The disabled shortcut names come from the preferences, so the menu hides keys the user
        // has turned off.
        if (api_) conditions.disabledKeys = disabledShortcutNames(*api_->preferences());
        return conditions;
      },
      [this](MenuCommand command) { runMenuCommand(command); });
  captionRow_ = new WorkspaceCaptionRow(menuBar, column_);
  rows->addWidget(captionRow_);

  body_ = new QWidget(column_);
  body_->setObjectName(QStringLiteral("workspaceBody"));
  // body_ and column_ are filtered for resizes because their children are placed by hand in
  // relayout.
  body_->installEventFilter(this);
  rows->addWidget(body_, 1);
  column_->installEventFilter(this);

  sidebarHost_ = new QWidget(body_);
  sidebarHost_->setObjectName(QStringLiteral("workspaceSidebar"));
  auto* sidebarColumn = new QVBoxLayout(sidebarHost_);
  sidebarColumn->setContentsMargins(0, 0, 0, 0);
  const WorkspacePageBuilders& builders = WorkspacePageBuilders::registered();
  if (state_ && builders.sidebar) {
    sidebar_ = builders.sidebar(*state_, false, sidebarHost_);
    if (sidebar_) sidebarColumn->addWidget(sidebar_);
  }
  mainPanel_ = new WorkspaceMainPanel(this, state_, body_);
  sidebarStrip_ = new WorkspaceResizeStrip(QStringLiteral("sidebar-resize"), body_);
  // The width at the start of the drag is kept so that each move applies the total offset from
  // that start; for example, 280 + 40 gives 320, clamped to the limits for the current window
  // width.
  connect(sidebarStrip_, &WorkspaceResizeStrip::dragStarted, this, [this] { sidebarDragStart_ = sidebarWidth(); });
  connect(sidebarStrip_, &WorkspaceResizeStrip::dragMoved, this, [this](double dx) {
    if (!state_) return;
    state_->sidebarDragWidth = layout::sidebarLimits(layoutWidth()).clamp(sidebarDragStart_ + dx);
    state_->notifyChanged();
  });
  // Only the end of a drag writes the preference; until then sidebarDragWidth carries the width.
  connect(sidebarStrip_, &WorkspaceResizeStrip::dragEnded, this,
          [this] { storeWidth(QStringLiteral("sidebarWidth"), state_ ? state_->sidebarDragWidth : std::nullopt); });

  // The scrim and the drawer are children of column_, so once raised they cover the caption row as
  // well as the body.
  scrim_ = new Scrim([this] { closeDrawer(); }, column_);
  scrim_->hide();
  drawer_ = new DrawerPanel(column_);
  drawer_->hide();

  // The touch drawer's place exists from the start; its sidebar comes once the layout is touch.
  // The window owns it (hidden) until a touch layout's drawer takes it over.
  auto* touchDrawer = new QWidget(this);
  touchDrawer->hide();
  touchDrawer->setObjectName(QStringLiteral("workspaceTouchDrawer"));
  auto* touchColumn = new QVBoxLayout(touchDrawer);
  touchColumn->setContentsMargins(0, 0, 0, 0);
  WorkspaceTouchDrawer touch;
  touch.width = 310;
  touch.drawer = touchDrawer;
  touch.swipeAnywhere = true;
  touch.backdropColor = QColor::fromRgba(0xFFF7F7F7);
  // Kept so that refresh can fill this container with a sidebar once the backdrop has a mobile
  // drawer.
  drawerSidebar_ = touchDrawer;
  backdrop_ = new WorkspaceBackdrop(column_, touch, this);
  backdrop_->setObjectName(QStringLiteral("workspaceBackdrop"));
  stack->addWidget(backdrop_);

  keyBindings_ = new WorkspaceKeyBindings(
      this,
      [this] {
        if (state_) state_->newTaskIfIdle();
      },
      [this] {
        if (state_) startDetached(state_->showSettings(QStringLiteral("通用")), QStringLiteral("open the settings"));
      });

  connect(captionRow_, &WorkspaceCaptionRow::navigationPressed, this, &WorkspaceWindow::toggleNavigation);
  connect(captionRow_, &WorkspaceCaptionRow::backPressed, this, [this] {
    if (state_) startDetached(state_->navigate(-1), QStringLiteral("go back"));
  });
  connect(captionRow_, &WorkspaceCaptionRow::forwardPressed, this, [this] {
    if (state_) startDetached(state_->navigate(1), QStringLiteral("go forward"));
  });

  if (state_) {
    connect(state_, &WorkspaceScreenState::changed, this, &WorkspaceWindow::refresh);
    // The guard makes the callback answer false once the window is gone; the destructor also
    // clears it.
    state_->closeDrawer = [guard = QPointer<WorkspaceWindow>(this)] { return guard && guard->closeDrawer(); };
  }
  if (api_) {
    connect(api_, &ApiClient::preferencesChanged, this, &WorkspaceWindow::applyPreferences);
    connect(api_, &ApiClient::tokenChanged, this, &WorkspaceWindow::refresh);
    connect(api_, &ApiClient::accountIdChanged, this, &WorkspaceWindow::refresh);
  }
  // Sets the first disabled key bindings and runs the first refresh.
  applyPreferences();
}

WorkspaceWindow::~WorkspaceWindow() {
  // Clears the callback so the state stops calling into a destroyed window.
  if (state_) state_->closeDrawer = nullptr;
}

WorkspaceWindow* WorkspaceWindow::of(const QWidget* context) {
  // Walks up the parents, so any widget inside the window finds it; a widget outside any
  // WorkspaceWindow gives null.
  for (const QWidget* widget = context; widget; widget = widget->parentWidget()) {
    if (auto* window = qobject_cast<const WorkspaceWindow*>(widget)) return const_cast<WorkspaceWindow*>(window);
  }
  return nullptr;
}

WorkspaceMenuBar* WorkspaceWindow::menuBar() const { return captionRow_->menuBar(); }

MobileDrawer* WorkspaceWindow::mobileDrawer() const { return backdrop_ ? backdrop_->mobileDrawer() : nullptr; }

double WorkspaceWindow::layoutWidth() const { return width(); }

bool WorkspaceWindow::isTouch() const { return HalvexStyle::isTouchPlatform(this); }

bool WorkspaceWindow::isWide() const { return layout::isWide(layoutWidth()); }

bool WorkspaceWindow::isDrawerOpen() const {
  // When a touch drawer exists, its open fraction decides; otherwise drawerOpen_ does.
  if (MobileDrawer* touchDrawer = mobileDrawer()) return touchDrawer->fraction() > 0;
  return drawerOpen_;
}

double WorkspaceWindow::sidebarWidth() const {
  const std::optional<Json> stored = api_ ? api_->preference(QStringLiteral("sidebarWidth")) : std::nullopt;
  return layout::sidebarWidth(state_ ? state_->sidebarDragWidth : std::nullopt, stored, layoutWidth());
}

double WorkspaceWindow::mainPanelWidth() const {
  const bool sidebarShown = isWide() && state_ && state_->sidebarOpen;
  // Without a shown sidebar the panel keeps kPanelInset on both sides, so a window of width W
  // gives W − 2 × kPanelInset, held at 0 or more.
  const double left = sidebarShown ? sidebarWidth() : layout::kPanelInset;
  return std::max(0.0, layoutWidth() - left - layout::kPanelInset);
}

bool WorkspaceWindow::isPaneDocked() const {
  return layout::paneDocks(mainPanelWidth(), state_ && state_->rightPaneExpanded);
}

double WorkspaceWindow::paneWidth() const {
  const double panel = mainPanelWidth();
  // A pane that is not docked takes the whole panel width.
  if (!isPaneDocked()) return panel;
  const std::optional<Json> stored = api_ ? api_->preference(QStringLiteral("browserPaneWidth")) : std::nullopt;
  return layout::paneWidth(state_ ? state_->browserPaneDragWidth : std::nullopt, stored, panel);
}

double WorkspaceWindow::drawerWidth() const { return layout::drawerWidth(layoutWidth()); }

void WorkspaceWindow::applyPreferences() {
  if (api_) keyBindings_->setDisabled(disabledShortcutNames(*api_->preferences()));
  refresh();
}

void WorkspaceWindow::chooseView() {
  if (!state_) return;
  const WorkspacePageBuilders& builders = WorkspacePageBuilders::registered();
  auto* stack = static_cast<QVBoxLayout*>(layout());

  const bool callWanted = state_->hasVoiceCall() && state_->callScreenShown;
  // The call screen is built the first time it is wanted and then kept; afterwards it is only
  // hidden or shown.
  if (callWanted && !callView_ && builders.voiceCallScreen) {
    callView_ = builders.voiceCallScreen(*state_, this);
    if (callView_) stack->addWidget(callView_);
  }
  const bool callShown = callWanted && callView_;
  const bool restoring = !callShown && state_->restoring();
  if (restoring && !welcomeView_) {
    welcomeView_ = builders.welcomePage ? builders.welcomePage(*state_, this) : nullptr;
    // With no registered welcome page, or one that gives null, the caption-only view takes its
    // place.
    if (!welcomeView_) welcomeView_ = captionOnlyView(this);
    stack->addWidget(welcomeView_);
  }
  if (callView_) callView_->setVisible(callShown);
  if (welcomeView_) welcomeView_->setVisible(restoring);
  // The workspace itself shows only when neither the call screen nor the welcome view does.
  backdrop_->setVisible(!callShown && !restoring);
}

void WorkspaceWindow::refresh() {
  if (!state_) return;
  chooseView();
  const bool touch = isTouch();
  const bool wide = isWide();
  // Widening the window closes the desktop drawer, so it does not come back when the window
  // narrows again.
  if (wide && drawerOpen_) drawerOpen_ = false;

  WorkspaceCaptionRow::Look look;
  look.touch = touch;
  look.wide = wide;
  look.sidebarShown = wide && state_->sidebarOpen;
  look.compactMenu = layout::isCompactMenu(layoutWidth());
  const bool largeRound = state_->navigation().section() == WorkspaceSection::Chat || state_->navigation().section() == WorkspaceSection::Remote;
  // For example, a touch layout in the chat or remote section gets 46, a touch layout elsewhere
  // 38, and a desktop layout 30.
  look.navigationDiameter = touch ? (largeRound ? 46 : 38) : 30;
  look.canGoBack = state_->canGoBack();
  look.canGoForward = state_->canGoForward();
  captionRow_->apply(look);

  if (MobileDrawer* touchDrawer = mobileDrawer()) {
    // The drawer's sidebar is built once, the first time a refresh finds the mobile drawer with an
    // empty container.
    if (drawerSidebar_ && drawerSidebar_->layout()->count() == 0) {
      const WorkspacePageBuilders& builders = WorkspacePageBuilders::registered();
      if (builders.sidebar) {
        if (QWidget* sidebar = builders.sidebar(*state_, true, drawerSidebar_)) drawerSidebar_->layout()->addWidget(sidebar);
      }
    }
    touchDrawer->setDrawerWidth(drawerWidth());
    // In the chat section with the pane closed a drag opens it from anywhere; elsewhere only
    // from near the left edge.
    touchDrawer->setSwipeAnywhere(state_->navigation().section() == WorkspaceSection::Chat && !state_->rightPaneOpen);
    touchDrawer->setLook({std::nullopt, MobileSettingsCard::backdrop(AppTheme::of(this).colorScheme)});
  }
  relayout();
  mainPanel_->refresh();
}

void WorkspaceWindow::relayout() {
  if (!state_) return;
  const double width = layoutWidth();
  const int bodyHeight = body_->height();
  const bool sidebarShown = isWide() && state_->sidebarOpen;
  // The width comes from the drag, the stored preference and the window width, truncated to whole
  // pixels for the geometries below.
  const int sidebar = static_cast<int>(sidebarWidth());
  sidebarHost_->setVisible(sidebarShown);
  sidebarStrip_->setVisible(sidebarShown);
  const int inset = static_cast<int>(layout::kPanelInset);
  if (sidebarShown) {
    sidebarHost_->setGeometry(0, 0, sidebar, bodyHeight);
    // The strip is centred on the sidebar's right edge, half its width on each side.
    sidebarStrip_->setGeometry(sidebar - static_cast<int>(layout::kResizeStripWidth) / 2, 0,
                               static_cast<int>(layout::kResizeStripWidth), bodyHeight);
  }
  const int left = sidebarShown ? sidebar : inset;
  // The main panel leaves an inset on the right and at the bottom, and both sizes are held at 0 or
  // more for tiny windows.
  mainPanel_->setGeometry(left, 0, std::max(0, static_cast<int>(width) - left - inset), std::max(0, bodyHeight - inset));
  // Raised because the strip overlaps the main panel's left edge, and it must stay on top to take
  // the drag.
  if (sidebarShown) sidebarStrip_->raise();

  // The desktop drawer shows only in narrow, non-touch layouts; touch layouts use the mobile
  // drawer instead.
  const bool desktopDrawer = drawerOpen_ && !isWide() && !isTouch();
  scrim_->setVisible(desktopDrawer);
  drawer_->setVisible(desktopDrawer);
  if (desktopDrawer) {
    scrim_->setGeometry(column_->rect());
    drawer_->setGeometry(0, 0, static_cast<int>(drawerWidth()), column_->height());
    scrim_->raise();
    drawer_->raise();
  }
}

void WorkspaceWindow::openDrawer() {
  if (!state_) return;
  // The drawer's sidebar is built on the first opening and kept for later ones.
  if (!drawer_->layout()->count()) {
    const WorkspacePageBuilders& builders = WorkspacePageBuilders::registered();
    if (builders.sidebar) {
      if (QWidget* sidebar = builders.sidebar(*state_, true, drawer_)) drawer_->layout()->addWidget(sidebar);
    }
  }
  drawerOpen_ = true;
  relayout();
}

bool WorkspaceWindow::closeDrawer() {
  if (MobileDrawer* touchDrawer = mobileDrawer()) {
    // Returns false when nothing was open, so callers of state_->closeDrawer can tell whether a
    // drawer took the action.
    if (touchDrawer->fraction() <= 0) return false;
    touchDrawer->close();
    return true;
  }
  if (!drawerOpen_) return false;
  drawerOpen_ = false;
  relayout();
  return true;
}

void WorkspaceWindow::toggleNavigation() {
  if (!state_) return;
  // Only the wide layout toggles; narrow layouts always open the touch drawer when there is one,
  // or else the desktop drawer.
  if (isWide()) {
    state_->sidebarOpen = !state_->sidebarOpen;
    state_->notifyChanged();
    return;
  }
  if (MobileDrawer* touchDrawer = mobileDrawer()) {
    touchDrawer->open();
    return;
  }
  openDrawer();
}

void WorkspaceWindow::storeWidth(const QString& name, std::optional<double> width) {
  // Nothing is stored when no drag width was recorded or there is no client.
  if (!width || !api_) return;
  // Nobody waits on a drag's end: a failed write keeps the width for this run only, and the
  // reporter records why.
  startDetached(api_->setPreference(name, Json(*width)), QStringLiteral("store ") + name);
}

bool WorkspaceWindow::canEditDraft() const {
  return state_ && halvex::canEditDraft(state_->operationRunning(), state_->streaming());
}

bool WorkspaceWindow::editClipboard(const QString& command) {
  const std::optional<ClipboardCommand> which = clipboardCommandNamed(command);
  if (!which || !state_) return false;
  const QPointer<WorkspaceWindow> guard(this);
  // The condition is a callback that checks through the guard that the window still exists, the
  // draft is editable and the chat section is shown.
  return halvex::editClipboard(*which, state_->composerDraft(), [guard] {
    return guard && guard->state_ && guard->canEditDraft() && guard->state_->navigation().section() == WorkspaceSection::Chat;
  });
}

void WorkspaceWindow::runMenuCommand(MenuCommand command) {
  if (!state_) return;
  ComposerDraft* draft = state_->composerDraft();
  // The same rule as the menu's enabled state, checked again here because the state may have
  // changed after the panel opened.
  const bool editable = canEditDraft() && state_->navigation().section() == WorkspaceSection::Chat;
  switch (command) {
    case MenuCommand::NewTask:
      state_->newTaskIfIdle();
      break;
    case MenuCommand::NewWindow:
      startDetached(state_->openChatWindow(std::nullopt), QStringLiteral("open a window"));
      break;
    case MenuCommand::Undo:
      if (draft && editable && draft->canUndo()) draft->undo();
      break;
    case MenuCommand::Redo:
      if (draft && editable && draft->canRedo()) draft->redo();
      break;
    case MenuCommand::Cut:
      // Clipboard commands go through editClipboard by name, using the same names as the menu
      // labels.
      editClipboard(QStringLiteral("剪切"));
      break;
    case MenuCommand::Copy:
      editClipboard(QStringLiteral("复制"));
      break;
    case MenuCommand::Paste:
      editClipboard(QStringLiteral("粘贴"));
      break;
    case MenuCommand::SelectAll:
      if (draft && editable) {
        draft->focus();
        ComposerValue value = draft->value();
        // The selection spans the whole text; for example, a 12-character draft gets {0, 12}.
        value.selection = {0, static_cast<int>(value.text.size())};
        draft->setValue(value);
      }
      break;
    case MenuCommand::Settings:
      startDetached(state_->showSettings(QStringLiteral("通用")), QStringLiteral("open the settings"));
      break;
    case MenuCommand::ToggleSidebar:
      toggleNavigation();
      break;
    case MenuCommand::Help:
      showHelp();
      break;
    case MenuCommand::About:
      startDetached(showInformation(QStringLiteral("关于 Halvex"), aboutText(state_->installedVersion())),
                    QStringLiteral("show the about dialog"));
      break;
  }
}

void WorkspaceWindow::quoteIntoComposer(const QString& quote) {
  if (!state_) return;
  ComposerDraft* draft = state_->composerDraft();
  if (!draft) return;
  const QString text = draft->value().text;
  // For example, draft "abc" and quote "q" give "abc\nq\n", and an empty draft gives "q\n".
  const QString quoted = text + (text.isEmpty() ? QString() : QStringLiteral("\n")) + quote + QStringLiteral("\n");
  // A quote that would pass the draft limit only shows a notice, and the draft is left as it was.
  if (!fitsDraftLimit(quoted)) {
    AppNotice::show(this, QStringLiteral("草稿最多可输入 8000 字"));
    return;
  }
  state_->navigation().setSection(WorkspaceSection::Chat);
  state_->rightPaneExpanded = false;
  // Below the docking width the right pane would cover the composer, so it is closed as well.
  if (mainPanelWidth() < layout::kPaneDockWidth) state_->rightPaneOpen = false;
  draft->setValue({quoted, DraftSelection::collapsed(static_cast<int>(quoted.size()))});
  draft->focus();
  state_->notifyChanged();
}

QCoro::Task<> WorkspaceWindow::showInformation(QString title, QString text) {
  // Held in a QPointer because the dialog may be deleted elsewhere while the coroutine waits.
  QPointer<QDialog> dialog = new InformationDialog(title, text, this);
  dialog->open();
  // Waits for the dialog's finished signal; open keeps this from blocking in a nested loop.
  co_await qCoro(dialog.data(), &QDialog::finished);
  if (dialog) dialog->deleteLater();
}

void WorkspaceWindow::showHelp() { openHalvexHelp(this); }

void WorkspaceWindow::setFullScreen(bool fullScreen) {
  QWidget* top = window();
  // Returns early when already in the requested state, so beforeFullScreen_ is recorded only on
  // entering full screen.
  if (fullScreen == isFullScreen()) return;
  if (fullScreen) {
    // Remembers whether the window was maximised, so leaving full screen restores that state
    // instead of the normal size.
    beforeFullScreen_ = top->windowState() & Qt::WindowMaximized;
    top->showFullScreen();
  } else if (beforeFullScreen_ & Qt::WindowMaximized) {
    top->showMaximized();
  } else {
    top->showNormal();
  }
}

bool WorkspaceWindow::isFullScreen() const { return window()->isFullScreen(); }

void WorkspaceWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Crossing 900, 630 or a panel of 720 changes the layout at once.
  refresh();
}

void WorkspaceWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  refresh();
  // Gives this widget focus when nothing in the window has it, so the key bindings work at once.
  if (!window()->focusWidget()) setFocus(Qt::OtherFocusReason);
}

bool WorkspaceWindow::event(QEvent* event) {
  // The base class handles the event first; a theme change then also refreshes the layout and the
  // looks.
  const bool handled = QWidget::event(event);
  if (event->type() == AppTheme::changeEvent()) refresh();
  return handled;
}

bool WorkspaceWindow::eventFilter(QObject* watched, QEvent* event) {
  // Only relays the layout; the event still goes on to the watched widget.
  if ((watched == body_ || watched == column_) && event->type() == QEvent::Resize) relayout();
  return QWidget::eventFilter(watched, event);
}

}  // namespace halvex
