/*
 * Builds the workspace sidebar in its docked or drawer form: header, section rows, a recent-task
 * list with inline search, groups and menus, the update line, and the account or sign-in row.
 * Nearly all display state goes through refresh(), which reads the screen state and the workspace
 * state and reapplies version, section selection, list contents, header buttons, empty text and
 * the account row. It runs on every screen change, header hover, filter edit and batch-selection
 * change. Task actions run as detached coroutines on ConversationOperations, which asks its
 * questions through dialogs the sidebar installs, and installs again on show. Each coroutine holds
 * QPointers and checks them again after every await, and each menu opener first closes the menu
 * held in menu_.
 */
#include "app/shell/sidebar/workspace_sidebar.h"

#include "app/features/composer/name_dialog.h"
#include "app/shell/sidebar/sidebar_parts.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QDesktopServices>
#include <QEnterEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidgetAction>
#include <cmath>
#include <memory>

#include "app/core/async/detached.h"
#include "app/core/theme/app_appearance.h"
#include "app/core/theme/app_theme.h"
#include "app/core/theme/halvex_style.h"
#include "app/core/widgets/app_icon.h"
#include "app/core/widgets/hover_tracker.h"
#include "app/core/widgets/styled_button.h"
#include "app/session/conversation_history.h"
#include "app/session/conversation_list.h"
#include "app/session/conversation_operations.h"
#include "app/session/task_groups.h"
#include "app/features/billing/billing_texts.h"
#include "app/features/updates/app_download_button.h"
#include "app/shell/sidebar/account_menu.h"
#include "app/shell/sidebar/sidebar_update_line.h"
#include "app/shell/sidebar/conversation_dialogs.h"
#include "app/shell/sidebar/recent_task_list.h"
#include "app/shell/sidebar/recent_task_model.h"
#include "app/session/turn_engine.h"
#include "app/session/composer_drafts.h"
#include "app/shell/workspace_controller.h"
#include "app/shell/workspace_menu_bar.h"
#include "app/features/workspace_pages.h"
#include "app/session/workspace_screen_state.h"
#include "app/session/workspace_state.h"

namespace halvex {

namespace {

// Shown in the header and the account fields when the screen state reports no installed version.
const QString kDefaultVersion = QStringLiteral("0.1.66");

// One static section row; label and icon are UTF-8 literals converted when the row is built.
struct SectionEntry {
  WorkspaceSection section;
  const char* label;
  const char* icon;
};

// The rows in their order; the image section is never listed, remote devices only on touch.
const SectionEntry kSections[] = {
    {WorkspaceSection::Chat, "新建任务", "square-pen"},
    {WorkspaceSection::Skills, "技能·专家·连接器", "briefcase-business"},
    {WorkspaceSection::Materials, "项目素材库", "folder-open"},
    {WorkspaceSection::Schedules, "定时任务", "gauge"},
};

// Scales the colour's current alpha, so 0.5 on an opaque colour gives half opacity.
QColor fadedTo(QColor color, double alpha) {
  color.setAlphaF(static_cast<float>(color.alphaF() * alpha));
  return color;
}

// The selection fill is onSurface at a low alpha, stronger on a dark scheme (0.14 against 0.09) so
// it stays visible.
QColor sidebarSelection(const ColorScheme& scheme) { return fadedTo(scheme.onSurface(), scheme.isDark() ? 0.14 : 0.09); }


}  // namespace

// One section row: its icon and label, the selection fill and the hover tint. The label's
// middle dots are drawn in Arial so that "技能·专家·连接器" keeps even spacing.
class SidebarSectionRow : public QAbstractButton {
 public:
  // Each row is 34 pixels high and stretches across the column; its text doubles as the accessible
  // name.
  SidebarSectionRow(const SectionEntry& entry, QWidget* parent)
      : QAbstractButton(parent), section(entry.section), label_(QString::fromUtf8(entry.label)), icon_(QString::fromUtf8(entry.icon)) {
    setText(label_);
    setAccessibleName(label_);
    setCursor(Qt::PointingHandCursor);
    setMinimumHeight(34);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }

  // Public and const so refresh() can compare each row against the current navigation section.
  const WorkspaceSection section;

  // Repaints only on a real change, since refresh() calls this for every row each time it runs.
  void setSelected(bool selected) {
    if (selected_ == selected) return;
    selected_ = selected;
    update();
  }
  bool isSelected() const { return selected_; }
  QSize sizeHint() const override { return QSize(200, 34); }

 protected:
  void paintEvent(QPaintEvent*) override {
    const ColorScheme& scheme = AppTheme::of(this).colorScheme;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    // Insets of 4 px at the sides and 1 px top and bottom keep the fills of adjacent rows apart.
    const QRectF box = QRectF(rect()).adjusted(4, 1, -4, -1);
    if (selected_) {
      painter.setBrush(sidebarSelection(scheme));
      painter.drawRoundedRect(box, 8, 8);
    }
    // The hover tint is drawn over the selection fill, so a hovered selected row shows both.
    if (hover_->isHovered() && isEnabled()) {
      painter.setBrush(HalvexStyle::hoverTint(scheme));
      painter.drawRoundedRect(box, 8, 8);
    }
    const QColor ink = selected_ ? scheme.onSurface() : scheme.onSurfaceVariant();
    // The icon sits 10 px in and is centred vertically; the text starts at 36 px.
    AppIcon::paint(painter, QRectF(box.left() + 10, box.center().y() - 8, 16, 16), icon_, ink, 16);
    const QFont font = interfaceFont(this, 14, selected_ ? 600 : 400);
    QFont dotFont = interfaceFont(this, 14, selected_ ? 600 : 400, QStringLiteral("Arial"));
    dotFont.setLetterSpacing(QFont::AbsoluteSpacing, 0);
    double x = box.left() + 36;
    painter.setPen(scheme.onSurface());
    // A label without dots splits into one piece and draws in one pass. "技能·专家·连接器" gives three
    // pieces with a dot drawn between each pair.
    const QStringList pieces = label_.split(QChar(0x00B7));
    for (int i = 0; i < pieces.size(); ++i) {
      if (i > 0) {
        painter.setFont(dotFont);
        painter.drawText(QRectF(x, box.top(), 40, box.height()), Qt::AlignVCenter | Qt::AlignLeft, QString(QChar(0x00B7)));
        // x moves by each measured advance, so every piece starts exactly where the dot before it
        // ended.
        x += QFontMetricsF(dotFont).horizontalAdvance(QChar(0x00B7));
      }
      painter.setFont(font);
      // The width of box.right() - x clips text at the row's right inset rather than at the widget
      // edge.
      painter.drawText(QRectF(x, box.top(), box.right() - x, box.height()), Qt::AlignVCenter | Qt::AlignLeft, pieces[i]);
      x += QFontMetricsF(font).horizontalAdvance(pieces[i]);
    }
  }

 private:
  QString label_;
  QString icon_;
  bool selected_ = false;
  // The tracker is a child of the row and dies with it; paintEvent only reads its hover flag.
  const HoverTracker* hover_ = new HoverTracker(this);
};

// A menu row in the error colour, laid out like the menu's own rows (icon, then the label).
class MenuDangerRow : public QAbstractButton {
 public:
  // Height follows the parent's control extent, with a width of at least 140, so the row matches
  // ordinary menu entries.
  MenuDangerRow(QString icon, const QString& text, QWidget* parent) : QAbstractButton(parent), icon_(std::move(icon)) {
    setText(text);
    setAccessibleName(text);
    setMouseTracking(true);
    setMinimumSize(140, static_cast<int>(std::lround(HalvexStyle::controlExtent(parent))));
  }
  // The hint equals the minimum size, so the hosting QWidgetAction lays the row out at exactly
  // that size.
  QSize sizeHint() const override { return minimumSize(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    const ColorScheme& scheme = AppTheme::of(this).colorScheme;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    if (hover_->isHovered() && isEnabled()) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(scheme.surfaceContainerHighest());
      painter.drawRoundedRect(QRectF(rect()), 4, 4);
    }
    QColor ink = scheme.error();
    // A disabled row keeps the error hue at 38% opacity rather than switching to grey.
    if (!isEnabled()) ink.setAlphaF(0.38f);
    AppIcon::paint(painter, QRectF(0, height() / 2.0 - 8, 16, 16), icon_, ink, 16);
    painter.setPen(ink);
    painter.setFont(interfaceFont(this, 13, 400));
    // Text starts at 34 px, after the 16 px icon at 0, and ends 6 px short of the right edge.
    painter.drawText(QRectF(34, 0, width() - 40, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
  }

 private:
  QString icon_;
  const HoverTracker* hover_ = new HoverTracker(this);
};

WorkspaceSidebar::WorkspaceSidebar(WorkspaceScreenState& screen, bool drawer, QWidget* parent)
    : QWidget(parent), screen_(&screen), state_(screen.workspaceState()), drawer_(drawer) {
  setObjectName(QStringLiteral("workspaceSidebarColumn"));
  setAttribute(Qt::WA_StyledBackground, false);
  if (state_) {
    operations_ = &ConversationOperations::of(*state_);
    // The closure holds a QPointer to the engine, so once the engine is destroyed every task reads
    // as not running.
    if (TurnEngine* engine = screen.turnEngine()) {
      QPointer<TurnEngine> turns(engine);
      operations_->taskRunning = [turns](const QString& id) { return turns && turns->taskRunning(id); };
    }
    QPointer<WorkspaceScreenState> screenRef(&screen);
    // After a removal the navigation forgets the id and records a visit, unless the screen state
    // is already gone.
    operations_->afterRemoval = [screenRef](const QString& id) {
      if (!screenRef) return;
      screenRef->navigation().forgetConversation(id);
      screenRef->recordVisit();
    };
  }

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(8, 12, 8, 8);
  column->setSpacing(0);

  // Header: the title and version, and the search of the drawer form.
  auto* header = new QHBoxLayout;
  header->setContentsMargins(10, 0, 0, 8);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(2);
  auto* title = new QLabel(QStringLiteral("Halvex"), this);
  title->setFont(interfaceFont(this, 16, 600));
  titles->addWidget(title);
  version_ = new QLabel(this);
  version_->setFont(interfaceFont(this, 12, 400));
  titles->addWidget(version_);
  header->addLayout(titles, 1);
  if (drawer_) {
    auto* searchButton = iconButton(QStringLiteral("search"), QStringLiteral("搜索最近任务"), this);
    searchButton->setObjectName(QStringLiteral("sidebarSearch"));
    connect(searchButton, &QAbstractButton::clicked, this, [this] {
      // Searching needs a signed-in state (a non-empty token) and is handed to the conversation
      // list.
      if (state_ && !state_->api()->token().isEmpty()) startDetached(state_->conversations().searchRecentTasks(), QStringLiteral("search recent tasks"));
    });
    header->addWidget(searchButton, 0, Qt::AlignTop);
  }
  column->addLayout(header);

  // One row per kSections entry, in array order; each object name is built from the icon name.
  for (const SectionEntry& entry : kSections) {
    auto* row = new SidebarSectionRow(entry, this);
    row->setObjectName(QStringLiteral("sidebarSection-") + QString::fromUtf8(entry.icon));
    const WorkspaceSection section = entry.section;
    // The section is captured by value, so each row's click reports its own section.
    connect(row, &QAbstractButton::clicked, this, [this, section] { onSection(section); });
    sectionRows_.push_back(row);
    column->addWidget(row);
  }
  column->addSpacing(16);

  // The recent tasks: header, inline search, rows.
  historyHeader_ = new QWidget(this);
  historyHeader_->setObjectName(QStringLiteral("recentTaskHeader"));
  // The filter on the header feeds headerHovered_ through eventFilter(), which decides whether the
  // header buttons show.
  historyHeader_->installEventFilter(this);
  auto* headerRow = new QHBoxLayout(historyHeader_);
  headerRow->setContentsMargins(14, 0, 0, 0);
  headerRow->setSpacing(0);
  historyLabel_ = new QLabel(historyHeader_);
  historyLabel_->setFont(interfaceFont(this, 12, 400));
  headerRow->addWidget(historyLabel_, 1);
  syncButton_ = new TurningIconButton(QStringLiteral("refresh-cw"), QStringLiteral("同步最近任务"), historyHeader_);
  syncButton_->setObjectName(QStringLiteral("recentTaskSync"));
  connect(syncButton_, &QAbstractButton::clicked, this, [this] {
    if (state_) startDetached(state_->conversations().syncRecentTasks(), QStringLiteral("sync recent tasks"));
  });
  headerRow->addWidget(syncButton_);
  actionsButton_ = iconButton(QStringLiteral("dots"), QStringLiteral("最近任务操作"), historyHeader_);
  actionsButton_->setObjectName(QStringLiteral("recentTaskActions"));
  connect(actionsButton_, &QAbstractButton::clicked, this, &WorkspaceSidebar::openActionsMenu);
  headerRow->addWidget(actionsButton_);
  collapseButton_ = iconButton(QStringLiteral("chevron-down"), QStringLiteral("收起最近任务"), historyHeader_);
  collapseButton_->setObjectName(QStringLiteral("recentTaskCollapse"));
  connect(collapseButton_, &QAbstractButton::clicked, this, [this] { setExpanded(!expanded_); });
  headerRow->addWidget(collapseButton_);
  // The header's height is fixed to the control extent, so it does not jump when its buttons hide
  // on leave.
  historyHeader_->setFixedHeight(static_cast<int>(std::lround(HalvexStyle::controlExtent(this))));
  column->addWidget(historyHeader_);

  search_ = new QLineEdit(this);
  search_->setObjectName(QStringLiteral("recentTaskSearch"));
  search_->setPlaceholderText(QStringLiteral("搜索任务标题"));
  search_->setClearButtonEnabled(true);
  search_->setFont(interfaceFont(this, 13, 400));
  // Hidden until toggleSearch() opens it; from then on refresh() decides its visibility.
  search_->hide();
  column->addWidget(search_);

  model_ = new RecentTaskModel(this);
  RecentTaskModel::Marks marks;
  // Only the Chat section marks a selected row. A conversation still loading wins over the visible
  // one, so a clicked row is marked before its history arrives.
  marks.selected = [this](const QString& id) {
    if (!screen_ || !state_ || screen_->navigation().section() != WorkspaceSection::Chat) return false;
    const auto& loading = state_->history().loadingConversation;
    return id == (loading ? *loading : state_->visibleConversation);
  };
  // A row counts as running while its task runs, and with no operations object none is running.
  marks.running = [this](const QString& id) { return operations_ && operations_->isRunning(id); };
  marks.unread = [this](const QString& id) {
    if (!state_ || !state_->conversations().isUnread(id)) return false;
    // The conversation being looked at is never marked.
    const bool looking = screen_ && screen_->navigation().section() == WorkspaceSection::Chat && !state_->history().loadingConversation &&
                         !state_->navigation().announcementsOpen() && state_->visibleConversation == id;
    return !looking;
  };
  model_->setMarks(std::move(marks));
  connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
    // The batch selection is cleared before filtering, so a new filter never starts with rows
    // selected.
    list_->clearBatchSelection();
    model_->setFilter(text);
    refresh();
  });

  listArea_ = new QStackedWidget(this);
  list_ = new RecentTaskList(model_, listArea_);
  // The list asks occupied() through this hook whenever it needs to know whether the workspace is
  // busy.
  list_->occupied = [this] { return occupied(); };
  // Box selection for batch deletion: docked desktop form only.
  if (!drawer_ && !HalvexStyle::isTouchPlatform(this)) {
    // Rows whose task is running cannot be box-selected; in the drawer or on touch, canSelect
    // stays unset.
    list_->canSelect = [this](const QString& id) { return !(operations_ && operations_->isRunning(id)); };
  }
  emptyText_ = new QLabel(listArea_);
  emptyText_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  emptyText_->setContentsMargins(0, 12, 0, 0);
  emptyText_->setFont(interfaceFont(this, 12, 400));
  // Index 0 holds the list and index 1 the empty text; refresh() switches between them by row
  // count.
  listArea_->addWidget(list_);
  listArea_->addWidget(emptyText_);
  column->addWidget(listArea_, 1);
  connect(list_, &RecentTaskList::rowActivated, this, &WorkspaceSidebar::onRowActivated);
  connect(list_, &RecentTaskList::moreRequested, this, [this](int row, QPoint anchor) { openTaskMenu(row, anchor); });
  connect(list_, &RecentTaskList::groupMenuRequested, this, [this](const QString& label, QPoint anchor) { openGroupMenu(label, anchor); });
  connect(list_, &RecentTaskList::groupToggled, this, [this](const QString& label) {
    // Group headers do not fold while a batch selection is active.
    if (list_->inSelectionMode()) return;
    // remove() returns false for a label that was not collapsed, which is then inserted, so one
    // call toggles either way.
    if (!collapsedGroups_.remove(label)) collapsedGroups_.insert(label);
    refresh();
  });
  connect(list_, &RecentTaskList::selectionMenuRequested, this, &WorkspaceSidebar::openSelectionMenu);
  connect(list_, &RecentTaskList::batchSelectionChanged, this, &WorkspaceSidebar::refresh);

  updateLine_ = new SidebarUpdateLine(screen, this);
  column->addWidget(updateLine_);

  // Divider and the account row (or the sign-in row).
  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  divider->setObjectName(QStringLiteral("sidebarDivider"));
  divider->setFixedHeight(1);
  column->addSpacing(6);
  column->addWidget(divider);
  column->addSpacing(6);
  // The account (or the sign-in) and, on the desktop, the mobile app's download button.
  auto* accountLine = new QHBoxLayout;
  accountLine->setContentsMargins(0, 0, 0, 0);
  accountLine->setSpacing(4);
  column->addLayout(accountLine);
  accountRow_ = new AccountMenu(this);
  accountLine->addWidget(accountRow_, 1);
  // The sign-in row reuses the icon-button style with horizontal padding, the control height and
  // 14 px text.
  signIn_ = new StyledButton(QStringLiteral("未登录"), [](const QWidget* context) {
    ButtonStyle style = iconButtonStyle(context);
    style.padding = QMarginsF(12, 0, 12, 0);
    style.minimumSize = QSizeF(0, HalvexStyle::controlExtent(context));
    style.textStyle = [](const WidgetStates&) { return TextStyle{.size = 14}; };
    return style;
  }, this);
  signIn_->setObjectName(QStringLiteral("sidebarSignIn"));
  signIn_->setIconName(QStringLiteral("user-round"), 16);
  signIn_->setContentAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  connect(signIn_, &QAbstractButton::clicked, this, [this] {
    // Ignored while busy or without a workspace state.
    if (occupied() || !state_) return;
    closeDrawerIfShown();
    // State is passed as a coroutine parameter rather than captured, because parameters are copied
    // into the coroutine frame while the lambda's captures would die with the temporary lambda at
    // the first suspension.
    startDetached([](QPointer<WorkspaceState> state) -> QCoro::Task<> {
      if (!state) co_return;
      auto signedIn = state->ensureAuthenticated();
      co_await std::move(signedIn);
    }(state_), QStringLiteral("sign in"));
  });
  accountLine->addWidget(signIn_, 1);
  accountLine->addWidget(new AppDownloadButton(this), 0, Qt::AlignVCenter);

  // The screen state carries the state's and the engine's changes: one source, one refresh.
  connect(&screen, &WorkspaceScreenState::changed, this, &WorkspaceSidebar::refresh);
  // A task-list change only reloads the model, without the full refresh().
  if (state_) connect(&state_->conversations(), &ConversationList::tasksChanged, this, &WorkspaceSidebar::showTasks);
  showTasks();
  // The relative times stay current without any change of state.
  auto* clock = new QTimer(this);
  // Repaints the visible rows every minute so their relative times move on; the smallest age step
  // is one minute.
  clock->setInterval(60'000);
  connect(clock, &QTimer::timeout, list_->viewport(), [this] { list_->viewport()->update(); });
  clock->start();
  // Installed here and again on each show, so the last sidebar shown answers the operations'
  // prompts.
  installPrompts();
  refresh();
}

WorkspaceSidebar::~WorkspaceSidebar() = default;

// A screen state that is gone counts as busy, which stops every action that checks this.
bool WorkspaceSidebar::occupied() const {
  return !screen_ || screen_->operationRunning() || screen_->readingFiles();
}

// Only the drawer form closes, and only when the screen state has a closeDrawer handler.
void WorkspaceSidebar::closeDrawerIfShown() {
  if (drawer_ && screen_ && screen_->closeDrawer) screen_->closeDrawer();
}

// Each prompt captures a QPointer to the sidebar; once the sidebar is gone, prompts answer "no" or
// give no title without showing anything.
void WorkspaceSidebar::installPrompts() {
  if (!operations_) return;
  QPointer<WorkspaceSidebar> self(this);
  ConversationPrompts& prompts = operations_->prompts;
  prompts.askTitle = [self](Json record) -> QCoro::Task<std::optional<QString>> {
    if (!self) co_return std::nullopt;
    const auto title = record.find("title");
    // The record's title is read only if it is a string; otherwise the dialog opens empty.
    const QString current = title != record.end() && title->is_string() ? QString::fromStdString(title->get<std::string>()) : QString();
    auto asked = NameDialog::ask(renameConversationOptions(current), self->window());
    const auto answer = co_await std::move(asked);
    if (!answer) co_return std::nullopt;
    co_return answer->name;
  };
  prompts.confirmDeletion = [self](QString title, QString text) -> QCoro::Task<bool> {
    if (!self) co_return false;
    // Answer 1 is the second button, the delete choice, which destructive = 1 marks as
    // destructive.
    auto asked = askChoice(self->window(), ChoiceDialog{.title = title, .text = text, .buttons = {QStringLiteral("取消"), QStringLiteral("删除")}, .destructive = 1});
    const int answer = co_await std::move(asked);
    co_return answer == 1;
  };
  if (state_) {
    // Deleting a task group confirms through the same dialog as deleting a conversation.
    state_->groups().prompts.confirmDeletion = prompts.confirmDeletion;
  }
  prompts.offerRetry = [self](QString title, QString text) -> QCoro::Task<bool> {
    if (!self) co_return false;
    auto asked = askChoice(self->window(), ChoiceDialog{.title = title, .text = text, .buttons = {QStringLiteral("关闭"), QStringLiteral("重试失败项")}});
    const int answer = co_await std::move(asked);
    co_return answer == 1;
  };
  prompts.showShare = [self](QString title, QString text) -> QCoro::Task<> {
    if (!self) co_return;
    auto asked = askChoice(self->window(), ChoiceDialog{.title = title, .text = text, .buttons = {QStringLiteral("关闭"), QStringLiteral("复制任务内容")}, .selectableText = true});
    const int answer = co_await std::move(asked);
    // The task text goes to the clipboard only when the second button is chosen.
    if (answer == 1) QGuiApplication::clipboard()->setText(text);
  };
}

void WorkspaceSidebar::showEvent(QShowEvent* event) {
  // The sidebar on screen answers the operations' questions (docked or in the drawer).
  installPrompts();
  refresh();
  QWidget::showEvent(event);
}

void WorkspaceSidebar::showTasks() {
  // Tasks are grouped only when signed in; otherwise grouping() returns an empty grouping.
  if (state_) model_->setTasks(state_->conversations().tasks(), grouping(!state_->api()->token().isEmpty()));
}

void WorkspaceSidebar::refresh() {
  if (!screen_) return;
  const AppTheme& theme = AppTheme::of(this);
  // The theme's muted colour is used when it is set, and onSurfaceVariant otherwise.
  const QColor muted = theme.muted.isValid() ? theme.muted : theme.colorScheme.onSurfaceVariant();
  const QString mutedSheet = QStringLiteral("color: %1;").arg(muted.name());
  // Falls back to the built-in version string; the label hides only if the resulting text is
  // empty.
  version_->setText(screen_->installedVersion().value_or(kDefaultVersion));
  version_->setStyleSheet(mutedSheet);
  version_->setVisible(!version_->text().isEmpty());
  const bool conversationOpen = !screen_->visibleConversationId().isEmpty();
  for (SidebarSectionRow* row : sectionRows_) {
    // The Chat row is selected only while no conversation is open. With one open, no section row
    // is selected and the list row carries the mark instead.
    const bool selected = screen_->navigation().section() == row->section && (row->section != WorkspaceSection::Chat || !conversationOpen);
    row->setSelected(selected);
  }

  const bool signedIn = state_ && !state_->api()->token().isEmpty();
  if (state_) {
    // The reveal runs before setTasks, so the model receives grouping with the revealed label
    // uncollapsed and the filter already cleared.
    revealRequestedGroup();
    model_->setTasks(state_->conversations().tasks(), grouping(signedIn));
  }
  // The selection is pruned against the new rows before the marks are refreshed.
  list_->pruneSelection();
  list_->refreshMarks();

  const QStringList selected = list_->selectedIds();
  const bool selecting = list_->inSelectionMode();
  const QString listLabel = model_->hasGroups() ? QStringLiteral("分组") : QStringLiteral("最近任务");
  historyLabel_->setText(selecting ? QStringLiteral("已选 %1 个任务").arg(selected.size()) : listLabel);
  actionsButton_->setToolTip(model_->hasGroups() ? QStringLiteral("分组列表操作") : QStringLiteral("最近任务操作"));
  historyLabel_->setStyleSheet(mutedSheet);
  // The sync, actions and collapse buttons appear only while the header is hovered and no batch
  // selection is active.
  const bool actionsShown = !selecting && headerHovered_;
  // Syncing is offered only with a user id, and the button stays disabled and turning while a sync
  // runs.
  const bool syncOffered = state_ && !state_->userId.isEmpty();
  syncButton_->setVisible(actionsShown && syncOffered);
  const bool syncing = state_ && state_->recentSyncing;
  syncButton_->setEnabled(!syncing);
  syncButton_->setTurning(syncing);
  syncButton_->setToolTip(syncing ? QStringLiteral("正在同步最近任务") : QStringLiteral("同步最近任务"));
  actionsButton_->setVisible(actionsShown);
  collapseButton_->setVisible(actionsShown);
  collapseButton_->setIconName(expanded_ ? QStringLiteral("chevron-down") : QStringLiteral("chevron-right"), 16);
  collapseButton_->setToolTip((expanded_ ? QStringLiteral("收起") : QStringLiteral("展开")) + listLabel);

  // The search shows only when both expanded and open, so collapsing hides it without forgetting
  // searchOpen_.
  search_->setVisible(expanded_ && searchOpen_);
  listArea_->setVisible(expanded_);
  // A whitespace-only filter counts as none, so the text says there are no tasks rather than no
  // matches.
  if (model_->rowCount() == 0) {
    emptyText_->setText(model_->filter().trimmed().isEmpty() ? QStringLiteral("暂无最近任务") : QStringLiteral("没有匹配的任务"));
    emptyText_->setStyleSheet(mutedSheet);
    listArea_->setCurrentWidget(emptyText_);
  } else {
    listArea_->setCurrentWidget(list_);
  }

  updateLine_->refresh();
  accountRow_->setVisible(signedIn);
  signIn_->setVisible(!signedIn);
  // The sign-in row stays visible but disabled while the workspace is busy.
  signIn_->setEnabled(!occupied());
  // accountFields() reads state_ without a check, which signedIn guarantees here.
  if (signedIn) accountRow_->setFields(accountFields());
  // The divider is found by its object name, so its colour follows the current theme on each
  // refresh.
  if (auto* divider = findChild<QFrame*>(QStringLiteral("sidebarDivider"))) {
    divider->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(theme.colorScheme.outlineVariant().name()));
  }
  update();
}

void WorkspaceSidebar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const ColorScheme& scheme = AppTheme::of(this).colorScheme;
  // The drawer paints an opaque surface and returns before the translucent fill.
  if (drawer_) {
    painter.fillRect(rect(), scheme.surface());
    return;
  }
  // Translucent over a picture backdrop.
  painter.fillRect(rect(), AppAppearance::panel(this, scheme.surfaceContainerLow(), 0.39));
}

bool WorkspaceSidebar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == historyHeader_) {
    if (event->type() == QEvent::Enter || event->type() == QEvent::Leave) {
      // Enter sets the flag and Leave clears it; every other header event passes through
      // untouched.
      headerHovered_ = event->type() == QEvent::Enter;
      refresh();
    }
  }
  // Events are passed on to the base filter, so the sidebar never swallows them.
  return QWidget::eventFilter(watched, event);
}

void WorkspaceSidebar::onSection(WorkspaceSection section) {
  // The drawer closes before the busy check, so a tap closes it even when the section does not
  // change.
  closeDrawerIfShown();
  if (occupied() || !screen_) return;
  // A new chat needs no sign-in here and starts straight away.
  if (section == WorkspaceSection::Chat) {
    screen_->newConversation();
    return;
  }
  QPointer<WorkspaceSidebar> self(this);
  startDetached([](QPointer<WorkspaceSidebar> self, WorkspaceSection section) -> QCoro::Task<> {
    if (!self || !self->state_) co_return;
    auto asked = self->state_->ensureAuthenticated();
    const bool signedIn = co_await std::move(asked);
    // After the sign-in await, the sidebar, screen and state may be gone or unmounted, so each is
    // checked before going on.
    if (!signedIn || !self || !self->screen_ || !self->state_ || !self->state_->isMounted()) co_return;
    // The library lists materials by project: the service hears of the task groups first.
    if (section == WorkspaceSection::Materials) {
      auto synced = self->state_->groups().syncMaterialGroups();
      co_await std::move(synced);
      // The same checks run again after the material-group sync await.
      if (!self || !self->screen_ || !self->state_ || !self->state_->isMounted()) co_return;
    }
    self->screen_->selectSection(section);
  }(self, section), QStringLiteral("select a section"));
}

void WorkspaceSidebar::onRowActivated(int row) {
  if (occupied() || !state_) return;
  // A row without a record, such as a group header, does nothing.
  const auto record = model_->record(row);
  if (!record) return;
  closeDrawerIfShown();
  // The record is copied into the coroutine, so it outlives any model reset during the await.
  startDetached([](QPointer<WorkspaceSidebar> self, Json record) -> QCoro::Task<> {
    if (!self || !self->state_) co_return;
    auto selection = self->state_->history().selectConversation(record);
    co_await std::move(selection);
    if (!self || !self->screen_ || !self->state_) co_return;
    // If another conversation became visible during the load, the navigation is left alone.
    if (self->state_->visibleConversation != recordId(record)) co_return;
    // The window keeps its own section and visit list.
    self->screen_->navigation().setSection(WorkspaceSection::Chat);
    self->screen_->recordVisit();
    self->screen_->notifyChanged();
  }(QPointer<WorkspaceSidebar>(this), *record), QStringLiteral("open a conversation"));
}

QMenu* WorkspaceSidebar::openTaskMenu(int row, QPoint globalAnchor) {
  if (occupied() || !operations_ || !state_) return nullptr;
  const auto record = model_->record(row);
  if (!record) return nullptr;
  const QString id = model_->idAt(row);
  if (menu_) {
    // A second tap on the more button closes its menu.
    const bool same = list_->menuOpenId() == id;
    menu_->close();
    if (same) return nullptr;
  }
  const ColorScheme& scheme = AppTheme::of(this).colorScheme;
  const QColor ink = scheme.onSurface();
  auto* menu = new QMenu(this);
  menu->setObjectName(QStringLiteral("recentTaskMenu"));
  // Deletes itself on close, so each opening builds a fresh menu.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  styleMenuPanel(menu, this);
  menu->setMinimumWidth(170);
  QPointer<ConversationOperations> operations = operations_;
  // Read from the model role, so the pin entry offers the opposite of the row's current state.
  const bool pinned = model_->data(model_->index(row), RecentTaskModel::PinnedRole).toBool();
  const Json taskRecord = *record;
  // Runs a member of ConversationOperations that takes a Json record; it does nothing once the
  // operations object is gone.
  auto run = [operations](QCoro::Task<> (ConversationOperations::*operation)(Json), Json record, const char* what) {
    if (operations) startDetached(((*operations).*operation)(std::move(record)), QString::fromUtf8(what));
  };
  menu->addAction(menuIcon(QStringLiteral("pin"), ink), pinned ? QStringLiteral("取消置顶") : QStringLiteral("置顶"), this,
                  [run, taskRecord] { run(&ConversationOperations::toggleConversationPin, taskRecord, "pin a conversation"); });
  menu->addAction(menuIcon(QStringLiteral("pencil"), ink), QStringLiteral("重命名"), this,
                  [run, taskRecord] { run(&ConversationOperations::renameConversation, taskRecord, "rename a conversation"); });
  menu->addAction(menuIcon(QStringLiteral("external-link"), ink), QStringLiteral("分享任务"), this,
                  [run, taskRecord] { run(&ConversationOperations::shareRecentTask, taskRecord, "share a conversation"); });
  menu->addSeparator();
  addGroupSubmenu(menu, id);
  // The folder entry appears only when the task has a non-empty project root.
  if (const auto folder = state_->projectRootFor(id); folder && !folder->isEmpty()) {
    const QString path = *folder;
    QPointer<WorkspaceState> state = state_;
    menu->addAction(menuIcon(QStringLiteral("folder-closed"), ink), QStringLiteral("打开文件夹"), this, [state, path] {
      if (!state) return;
      // The desktop's file manager, started for the folder as a plain argument (no shell).
      startDetached(state->perform([path]() -> QCoro::Task<> {
        // A missing directory or a failed open throws, which ends the task passed to perform with
        // an error.
        if (!QFileInfo(path).isDir() || !QDesktopServices::openUrl(QUrl::fromLocalFile(path))) {
          throw std::runtime_error("the project folder could not be opened");
        }
        co_return;
      }), QStringLiteral("open a project folder"));
    });
  }
  menu->addSeparator();
  // The delete entry carries the error colour, which a plain menu action cannot.
  auto* remove = new QWidgetAction(menu);
  auto* removeRow = new MenuDangerRow(QStringLiteral("trash"), QStringLiteral("删除任务"), menu);
  removeRow->setObjectName(QStringLiteral("recentTaskDelete"));
  // Deleting a running task is disabled on both the row widget and its action.
  const bool running = operations_->isRunning(id);
  removeRow->setEnabled(!running);
  remove->setDefaultWidget(removeRow);
  remove->setEnabled(!running);
  remove->setText(QStringLiteral("删除任务"));
  menu->addAction(remove);
  // With the menu as the connection context, the handler dies with the menu; the menu closes
  // before the deletion starts.
  connect(removeRow, &QAbstractButton::clicked, menu, [menu, run, taskRecord] {
    menu->close();
    run(&ConversationOperations::deleteConversation, taskRecord, "delete a conversation");
  });
  connect(menu, &QMenu::aboutToHide, this, [this] { list_->setMenuOpenId(QString()); });
  // The open id is set before popup, so the row shows its menu as open.
  list_->setMenuOpenId(id);
  menu_ = menu;
  // The menu's right edge lines up with the anchor: anchor x 300 with a hint width of 170 puts the
  // left edge at 130.
  menu->popup(QPoint(globalAnchor.x() - menu->sizeHint().width(), globalAnchor.y()));
  return menu;
}

AccountMenuFields WorkspaceSidebar::accountFields() {
  AccountMenuFields fields;
  // The display name falls back from the trimmed nickname to the destination, then to a fixed
  // label.
  QString name = state_->nickname.trimmed();
  if (name.isEmpty()) name = state_->destination;
  if (name.isEmpty()) name = QStringLiteral("我的账号");
  fields.displayName = name;
  fields.planName = state_->planName;
  fields.creditBalance = state_->creditBalance;
  fields.version = screen_->installedVersion().value_or(kDefaultVersion);
  fields.hasUnreadAnnouncements = state_->unreadAnnouncements;
  fields.avatarVersion = state_->avatarVersion;
  fields.api = state_->api();
  QPointer<WorkspaceState> state = state_;
  // Opening the account menu refreshes the profile and the announcement badge, guarded by a
  // QPointer to the state.
  fields.onMenuOpened = [state] {
    if (!state) return;
    startDetached(state->refreshProfile(), QStringLiteral("refresh the profile"));
    startDetached(state->refreshAnnouncementBadge(), QStringLiteral("refresh the announcements"));
  };
  // While busy, only display fields and the open hook are filled; no action callbacks are set.
  if (occupied()) return fields;
  // The account's dialogs belong to the window's controller (a standalone screen state has none).
  QPointer<WorkspaceController> controller = qobject_cast<WorkspaceController*>(screen_.data());
  if (!controller) return fields;
  QPointer<WorkspaceScreenState> screen = screen_;
  QPointer<WorkspaceSidebar> self(this);
  const bool touch = HalvexStyle::isTouchPlatform(this);
  fields.onProfile = [self, controller, touch] {
    if (self && !touch) self->closeDrawerIfShown();
    if (controller) startDetached(controller->openPersonalProfile(), QStringLiteral("open the personal profile"));
  };
  fields.onAction = [self, controller, touch](AccountAction action) {
    // On touch, settings and appearance keep the drawer open; every other action closes it.
    const bool keepsDrawer = touch && (action == AccountAction::Settings || action == AccountAction::Appearance);
    if (self && !keepsDrawer) self->closeDrawerIfShown();
    if (controller) startDetached(controller->accountAction(action), QStringLiteral("account action"));
  };
  fields.onUpgradePlan = [self, screen] {
    if (self) self->closeDrawerIfShown();
    if (screen) startDetached(screen->showSettings(QStringLiteral("套餐与算力"), QStringLiteral("plan")), QStringLiteral("open the plans"));
  };
  fields.onBuyCredits = [self, screen] {
    if (self) self->closeDrawerIfShown();
    if (screen) startDetached(screen->showSettings(QStringLiteral("套餐与算力"), QStringLiteral("credits")), QStringLiteral("open the credits"));
  };
  ApiClient* api = fields.api;
  // Whether credit packs are on sale is asked each time the menu calls this, not once when the
  // fields are built.
  fields.creditPacksOffered = [api] { return creditPacksOnSale(api); };
  return fields;
}

RecentTaskModel::Grouping WorkspaceSidebar::grouping(bool signedIn) const {
  RecentTaskModel::Grouping grouping;
  // Signed out or without a state, the grouping is empty and the list is flat.
  if (!signedIn || !state_) return grouping;
  const TaskGroups& groups = state_->groups();
  // One reading of the labels for the whole list, not one per row.
  auto labels = std::make_shared<QHash<QString, QString>>();
  for (const TaskGroups::Group& group : groups.groups()) {
    grouping.groups.push_back(group.label);
    labels->insert(group.id, group.label);
  }
  // With no groups, groupOf and collapsed stay unset.
  if (grouping.groups.empty()) return grouping;
  QPointer<WorkspaceState> state = state_;
  grouping.groupOf = [state, labels](const QString& id) -> std::optional<QString> {
    if (!state) return std::nullopt;
    // A task without a stored group id has no group.
    const auto groupId = state->groups().storedGroupId(id);
    if (!groupId) return std::nullopt;
    const auto found = labels->constFind(*groupId);
    if (found == labels->constEnd()) return std::nullopt;  // a deleted group counts as none
    return *found;
  };
  // A copy of the collapsed labels at this moment; later toggles reach the model through the next
  // refresh().
  grouping.collapsed = collapsedGroups_;
  return grouping;
}

// Needs a non-null state_, which refresh() checks before calling. Comparing label and counter with
// the last reveal seen handles each request once.
void WorkspaceSidebar::revealRequestedGroup() {
  const TaskGroups::Reveal& reveal = state_->groups().reveal();
  if (reveal.label == revealed_.label && reveal.counter == revealed_.counter) return;
  revealed_ = reveal;
  if (reveal.counter == 0) return;  // the request was forgotten (signed out)
  // A conversation was put into this group: show it, whatever the list showed before.
  list_->clearBatchSelection();
  expanded_ = true;
  collapsedGroups_.remove(reveal.label);
  searchOpen_ = false;
  if (!search_->text().isEmpty()) {
    // Blocking textChanged keeps its handler from clearing the selection and calling refresh()
    // again; the filter is reset directly instead.
    const QSignalBlocker quiet(search_);
    search_->clear();
    model_->setFilter(QString());
  }
}

void WorkspaceSidebar::addGroupSubmenu(QMenu* menu, const QString& id) {
  const QColor ink = AppTheme::of(this).colorScheme.onSurface();
  QPointer<WorkspaceState> state = state_;
  // Dereferences state_, which callers check before building a menu.
  TaskGroups& groups = state_->groups();
  const std::optional<QString> current = groups.taskGroupName(id);
  QMenu* submenu = menu->addMenu(menuIcon(QStringLiteral("folder-closed"), ink), QStringLiteral("分组"));
  submenu->setObjectName(QStringLiteral("recentTaskGroupMenu"));
  styleMenuPanel(submenu, this);
  submenu->setMinimumWidth(170);
  const auto select = [state, id](std::optional<QString> label) {
    if (state) startDetached(state->groups().selectGroup(std::move(label), false, std::nullopt, id), QStringLiteral("choose a group"));
  };
  for (const QString& label : groups.groupNames()) {
    // An empty current compares unequal to every label, so an ungrouped task shows no check.
    const bool chosen = current == label;
    QAction* entry = submenu->addAction(chosen ? menuIcon(QStringLiteral("check"), ink) : QIcon(), label, this,
                                        [select, label] { select(label); });
    entry->setCheckable(false);
    // The chosen flag is stored on the action itself, since the entry is not checkable.
    entry->setData(chosen);
  }
  submenu->addAction(menuIcon(QStringLiteral("plus"), ink), QStringLiteral("新建分组"), this, [state, id] {
    if (state) startDetached(state->groups().createGroup(id), QStringLiteral("create a group"));
  });
  // "Remove from group" is offered only when the task has a group.
  if (current) {
    submenu->addAction(menuIcon(QStringLiteral("x"), ink), QStringLiteral("移出分组"), this, [select] { select(std::nullopt); });
  }
}

QMenu* WorkspaceSidebar::openGroupMenu(const QString& label, QPoint globalAnchor) {
  if (!state_) return nullptr;
  if (menu_) {
    // The same toggle as the task menu: a second request for an open group's menu only closes it.
    const bool same = list_->groupMenuOpen() == label;
    menu_->close();
    if (same) return nullptr;
  }
  const QColor ink = AppTheme::of(this).colorScheme.onSurface();
  auto* menu = new QMenu(this);
  menu->setObjectName(QStringLiteral("recentTaskGroupActions"));
  menu->setAttribute(Qt::WA_DeleteOnClose);
  styleMenuPanel(menu, this);
  menu->setMinimumWidth(170);
  QPointer<WorkspaceState> state = state_;
  const auto manage = [state, label](bool remove) {
    if (state) startDetached(state->groups().manageGroup(label, remove), QStringLiteral("manage a group"));
  };
  QAction* rename = menu->addAction(menuIcon(QStringLiteral("pencil"), ink), QStringLiteral("重命名"), this, [manage] { manage(false); });
  // Both renaming and deleting are disabled while the workspace is busy.
  rename->setEnabled(!occupied());
  auto* remove = new QWidgetAction(menu);
  auto* removeRow = new MenuDangerRow(QStringLiteral("trash"), QStringLiteral("删除分组"), menu);
  removeRow->setObjectName(QStringLiteral("recentTaskGroupDelete"));
  removeRow->setEnabled(!occupied());
  remove->setDefaultWidget(removeRow);
  remove->setEnabled(!occupied());
  remove->setText(QStringLiteral("删除分组"));
  menu->addAction(remove);
  // The menu closes before manage(true) starts the group removal.
  connect(removeRow, &QAbstractButton::clicked, menu, [menu, manage] {
    menu->close();
    manage(true);
  });
  // Clearing the open label when the menu hides lets the next request for the same group open it
  // again.
  connect(menu, &QMenu::aboutToHide, this, [this] { list_->setGroupMenuOpen(QString()); });
  list_->setGroupMenuOpen(label);
  menu_ = menu;
  menu->popup(QPoint(globalAnchor.x() - menu->sizeHint().width(), globalAnchor.y()));
  return menu;
}

void WorkspaceSidebar::openActionsMenu() {
  // Unlike the other menus, no toggle check: a second click reopens the menu.
  if (menu_) menu_->close();
  const QColor ink = AppTheme::of(this).colorScheme.onSurface();
  auto* menu = new QMenu(this);
  menu->setObjectName(QStringLiteral("recentTaskActionsMenu"));
  menu->setAttribute(Qt::WA_DeleteOnClose);
  styleMenuPanel(menu, this);
  const bool signedIn = state_ && !state_->api()->token().isEmpty();
  if (signedIn) {
    // The entry reads "close search" only while the search is both open and visible in an expanded
    // list.
    const bool closing = searchOpen_ && expanded_;
    menu->addAction(menuIcon(closing ? QStringLiteral("x") : QStringLiteral("search"), ink),
                    closing ? QStringLiteral("关闭搜索") : QStringLiteral("搜索任务"), this, [this] {
                      // The drawer hands search to the conversation list; the docked form opens or
                      // closes its inline field.
                      if (drawer_ && state_) {
                        startDetached(state_->conversations().searchRecentTasks(), QStringLiteral("search recent tasks"));
                      } else {
                        toggleSearch();
                      }
                    });
  }
  QAction* fresh = menu->addAction(menuIcon(QStringLiteral("square-pen"), ink), QStringLiteral("新建对话"), this, [this] {
    if (occupied() || !screen_) return;
    closeDrawerIfShown();
    screen_->newConversation();
  });
  // Disabled while busy, and the handler checks again in case that changes before it runs.
  fresh->setEnabled(!occupied());
  menu_ = menu;
  // Pops up under the actions button, aligned with its left edge.
  menu->popup(actionsButton_->mapToGlobal(QPoint(0, actionsButton_->height())));
}

void WorkspaceSidebar::openSelectionMenu(QPoint globalPos) {
  if (menu_) menu_->close();
  // The selected ids are copied now, so the handler deletes what was selected when the menu
  // opened.
  const QStringList ids = list_->selectedIds();
  if (ids.isEmpty()) return;
  const QColor error = AppTheme::of(this).colorScheme.error();
  auto* menu = new QMenu(this);
  menu->setObjectName(QStringLiteral("recentTaskSelectionMenu"));
  menu->setAttribute(Qt::WA_DeleteOnClose);
  styleMenuPanel(menu, this);
  QAction* remove = menu->addAction(menuIcon(QStringLiteral("trash"), error), QStringLiteral("删除所选任务（%1）").arg(ids.size()));
  // Disabled while a batch deletion runs, while busy, or without operations.
  remove->setEnabled(!deleting_ && !occupied() && operations_);
  connect(remove, &QAction::triggered, this, [this, ids] {
    if (deleting_ || !operations_) return;
    std::vector<Json> records;
    // Records are collected in model row order, and only for ids still present in the model.
    for (int row = 0; row < model_->rowCount(); ++row) {
      if (ids.contains(model_->idAt(row))) records.push_back(*model_->record(row));
    }
    // Set before the coroutine starts, so a second trigger returns early; it is cleared after the
    // await if the sidebar still exists.
    deleting_ = true;
    startDetached([](QPointer<WorkspaceSidebar> self, QPointer<ConversationOperations> operations,
                     std::vector<Json> records) -> QCoro::Task<> {
      if (operations) {
        auto deletion = operations->deleteConversations(std::move(records));
        co_await std::move(deletion);
      }
      // The selection is left to the new list: deleted ids leave it there.
      if (self) self->deleting_ = false;
    }(QPointer<WorkspaceSidebar>(this), operations_, std::move(records)), QStringLiteral("delete selected conversations"));
  });
  menu_ = menu;
  menu->popup(globalPos);
}

void WorkspaceSidebar::toggleSearch() {
  // A collapsed list always opens the search. An expanded one toggles it, e.g. collapsed with the
  // search already open leaves it open and expands the list.
  searchOpen_ = expanded_ ? !searchOpen_ : true;
  expanded_ = true;
  // Clearing fires textChanged, which drops the filter and the batch selection.
  if (!searchOpen_) search_->clear();
  refresh();
  // Focus is set after refresh() has made the field visible.
  if (searchOpen_) search_->setFocus(Qt::OtherFocusReason);
}

void WorkspaceSidebar::setExpanded(bool expanded) {
  expanded_ = expanded;
  refresh();
}

void installWorkspaceSidebar() {
  // Registers a factory, so workspace pages can build a sidebar in either form without naming this
  // class.
  WorkspacePageBuilders::registered().sidebar = [](WorkspaceScreenState& screen, bool drawer, QWidget* parent) -> QWidget* {
    return new WorkspaceSidebar(screen, drawer, parent);
  };
}

}  // namespace halvex
