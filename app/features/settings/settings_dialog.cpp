/*
 * Builds the settings dialog's whole body from SettingsState: the header, then either the sidebar
 * with a page or the page list, and the page itself. Every changed signal of the state leads to a
 * rebuild, merged into one rebuild per turn of the event loop. The constructor builds only the
 * frame with an empty page (pageDeferred_); the first paint schedules the rebuild that builds the
 * real page, and then the appearance preview is prepared. The search field lives outside the
 * rebuilt widgets: it is detached before each rebuild and placed again by the wide sidebar.
 * showSettingsDialog opens the dialog behind a barrier and closes the state when it finishes, or
 * runs a purchase flow on a hidden dialog instead.
 */
#include "app/features/settings/settings_dialog.h"

#include <QEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "app/core/async/detached.h"
#include "app/core/theme/app_appearance.h"
#include "app/core/theme/app_theme.h"
#include "app/core/widgets/app_icon.h"
#include "app/core/widgets/appearance_canvas.h"
#include "app/core/widgets/dialog_barrier.h"
#include "app/core/widgets/dialog_result.h"
#include "app/features/billing/billing_page.h"
#include "app/features/settings/appearance_gallery.h"
#include "app/features/settings/settings_page_views.h"
#include "app/features/settings/settings_pages.h"
#include "app/features/settings/settings_rows.h"

namespace halvex {

namespace {

// Runs a blocking directory picker. It returns the first selected path, or none when the picker is
// cancelled or nothing is selected.
std::optional<QString> pickFolderWithDialog(QWidget* context) {
  QFileDialog picker(context);
  picker.setFileMode(QFileDialog::Directory);
  picker.setOption(QFileDialog::ShowDirsOnly);
  picker.setLabelText(QFileDialog::Accept, QStringLiteral("选择目录"));
  if (picker.exec() != QDialog::Accepted || picker.selectedFiles().isEmpty()) return std::nullopt;
  return picker.selectedFiles().constFirst();
}

std::optional<QString> pickPictureWithDialog(QWidget* context) {
  const QString path = QFileDialog::getOpenFileName(context, QString(), QString(),
                                                    QStringLiteral("图片 (*.png *.jpg *.jpeg *.webp)"));
  // getOpenFileName returns an empty path on cancel, which becomes none here.
  if (path.isEmpty()) return std::nullopt;
  return path;
}

// A row of the sidebar or of the page list: icon, name and, for the list, a chevron.
QPushButton* pageRow(const SettingsPageInfo& page, bool selected, int height, bool chevron) {
  auto* row = new QPushButton;
  row->setObjectName(chevron ? QStringLiteral("settingsCategoryRow") : QStringLiteral("settingsSidebarRow"));
  // The dynamic selected property is what the [selected="true"] rule in applyStyle matches to
  // highlight the current sidebar row.
  row->setProperty("selected", selected);
  row->setAccessibleName(page.name);
  row->setCheckable(true);
  row->setChecked(selected);
  row->setFixedHeight(height);
  row->setCursor(Qt::PointingHandCursor);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(10, 0, 10, 0);
  layout->setSpacing(10);
  auto* icon = new AppIcon(page.icon, 16, row);
  // The icon, name and chevron let mouse events pass through, so a click anywhere on the row
  // reaches the button.
  icon->setAttribute(Qt::WA_TransparentForMouseEvents);
  layout->addWidget(icon);
  auto* name = new QLabel(page.name, row);
  name->setObjectName(QStringLiteral("settingsRowName"));
  name->setAttribute(Qt::WA_TransparentForMouseEvents);
  layout->addWidget(name, 1);
  if (chevron) {
    auto* next = new AppIcon(QStringLiteral("chevron-right"), 16, row);
    next->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(next);
  }
  return row;
}

}  // namespace

// state_ is made in the initializer list as a child of the dialog, so it exists before anything
// below reads it. The pickers default to the platform dialogs above.
SettingsDialog::SettingsDialog(SettingsContext context, QWidget* window)
    : QDialog(window, Qt::Dialog | Qt::FramelessWindowHint),
      pickFolder(pickFolderWithDialog),
      pickPicture(pickPictureWithDialog),
      state_(new SettingsState(std::move(context), this)) {
  // Pages are registered before the first rebuild, which looks up their builders and groups.
  registerBuiltInSettingsPages();
  setModal(true);
  setObjectName(QStringLiteral("settingsDialog"));
  setWindowTitle(QStringLiteral("设置"));
  // The theme and appearance come from the window, so a preference write restyles the dialog.
  canvas_ = new AppearanceCanvas(AppAppearance::of(window), true, this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(canvas_);

  search_ = new QLineEdit;
  search_->setObjectName(QStringLiteral("settingsSearch"));
  search_->setPlaceholderText(QStringLiteral("搜索设置项"));
  search_->setClearButtonEnabled(true);
  search_->addAction(QIcon(QPixmap::fromImage(AppIcon::render(QStringLiteral("search"), 0xFF888888, 32))),
                     QLineEdit::LeadingPosition);
  // Typing only sets the state's query. The sidebar is filtered when the state's changed signal
  // leads to a rebuild.
  connect(search_, &QLineEdit::textChanged, state_, &SettingsState::setQuery);

  connect(state_, &SettingsState::changed, this, &SettingsDialog::scheduleRebuild);
  // The size is set before the first rebuild, because rebuild chooses the layout from isWide(),
  // which depends on width().
  fitToWindow();
  applyStyle();
  // The frame first: the page is built once the dialog has painted, so it opens at once.
  rebuild();
  // Both tasks run detached, after the first build; the constructor does not wait for them.
  startDetached(state_->readStartup(), QStringLiteral("read the start-at-login entry"));
  startDetached(state_->measureMediaUsage(), QStringLiteral("measure the media cache"));
}

SettingsDialog::~SettingsDialog() {
  // Closing the state makes isOpen() false, which rebuild, prepareAppearance and editNote check
  // after they resume.
  state_->close();
  // The search field lives outside the rebuilt parts while it is not placed.
  if (search_ && !search_->parent()) delete search_;
}

// Places the dialog inside the window with a 12 px margin, at most 900 by 660, centred. For
// example, a window 500 wide gives an area 476 wide, so the dialog is 476 wide and narrow, below
// kWideWidth. A window 1200 by 800 gives a dialog of 900 by 660. mapToGlobal is used because the
// dialog is a top-level window placed in screen coordinates.
void SettingsDialog::fitToWindow() {
  QWidget* window = parentWidget();
  if (!window) {
    resize(900, 660);
    return;
  }
  const QRect area = window->rect().adjusted(12, 12, -12, -12);
  resize(std::min(900, area.width()), std::min(660, area.height()));
  move(window->mapToGlobal(area.center() - QPoint(width() / 2, height() / 2)));
}

// Any number of requests in one turn of the event loop lead to a single rebuild. It runs after the
// current signal, so a control that is being clicked is not deleted while its own handler runs.
void SettingsDialog::scheduleRebuild() {
  if (rebuildPending_) return;
  rebuildPending_ = true;
  // Coalesced and after the signal that asked for it: the control being pressed is replaced.
  QTimer::singleShot(0, this, [this] {
    // The flag is checked again because rebuild() clears it. If rebuildNow ran in between, this
    // queued call does nothing.
    if (rebuildPending_) rebuildNow();
  });
}

// One style sheet on the dialog styles every rebuilt widget by object name. The placeholders %1 to
// %8 take the colors, in the order given to arg below. It is run again on each theme or appearance
// change.
void SettingsDialog::applyStyle() {
  const SettingsColors colors = settingsColors(this);
  setStyleSheet(QStringLiteral(
                    "#settingsPanel { background: %1; border-radius: 12px; }"
                    "#settingsRowLabel { font-size: 14px; font-weight: 600; color: %2; }"
                    "#settingsRowDetail, #settingsHint { font-size: 12px; color: %3; }"
                    "#settingsPath { font-size: 13px; color: %3; }"
                    "#settingsSectionTitle { font-size: 13px; color: %3; }"
                    "#settingsGroupTitle { font-size: 12px; color: %3; padding: 8px 10px 2px 10px; }"
                    "#settingsTitle { font-size: 16px; font-weight: 600; color: %2; }"
                    "#settingsError { color: %4; font-size: 13px; padding: 4px 0 8px 0; }"
                    "#settingsEmpty { color: %3; font-size: 13px; padding: 10px; }"
                    "QLabel { color: %2; }"
                    "#settingsSidebarRow, #settingsCategoryRow { border: none; border-radius: 8px; background: transparent;"
                    " text-align: left; }"
                    "#settingsSidebarRow:hover, #settingsCategoryRow:hover { background: %5; }"
                    "#settingsSidebarRow[selected=\"true\"] { background: %6; }"
                    "#settingsRowName { font-size: 14px; color: %2; }"
                    "#settingsSearch { border: 1px solid %7; border-radius: 8px; padding: 5px 6px; background: %1; color: %2; }"
                    "#settingsTextButton { border: none; color: %2; background: transparent; padding: 0 10px; font-size: 13px; }"
                    "#settingsTextButton:hover, #settingsIconButton:hover, #settingsCloseButton:hover { background: %5; border-radius: 6px; }"
                    "#settingsTextButton:disabled { color: %3; }"
                    "#settingsOutlinedButton { border: 1px solid %7; border-radius: 8px; color: %2; background: transparent;"
                    " padding: 0 12px; font-size: 13px; }"
                    "#settingsOutlinedButton:hover { background: %5; }"
                    "#settingsIconButton, #settingsCloseButton { border: none; background: transparent; }"
                    "#settingsNote { border: 1px solid %7; border-radius: 10px; padding: 10px; font-size: 13px; }"
                    "QLineEdit#settingsNameField { border: 1px solid %7; border-radius: 6px; padding: 3px 6px; color: %2;"
                    " background: transparent; }"
                    "QScrollArea, #settingsPageBody { background: transparent; }"
                    // The platform's bar draws its handle in the page's own white and the empty
                    // track in grey, which reads as a page scrolled to its end: a thin tinted
                    // handle on no track at all.
                    "QScrollBar:vertical { width: 8px; background: transparent; margin: 0; border: 0; }"
                    "QScrollBar::handle:vertical { background: %8; border-radius: 4px; min-height: 32px; }"
                    "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; border: 0; }"
                    "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }")
                    .arg(colors.panel, colors.text, colors.secondary, colors.error, colors.hover, colors.selected,
                         colors.border, colors.scrollHandle));
}

// On the first call after deferral, pageDeferred_ is cleared before rebuild() so buildPage calls
// the page builder. The appearance preview is prepared after that first real page.
void SettingsDialog::rebuildNow() {
  const bool firstPage = pageDeferred_;
  pageDeferred_ = false;
  rebuild();
  if (firstPage) prepareAppearance();
}

void SettingsDialog::prepareAppearance() {
  // Nothing is prepared ahead when the current page is 外观 itself.
  if (state_->page == QStringLiteral("外观")) return;
  // After the page's layout: the gallery will be as wide as the page column is.
  QTimer::singleShot(0, this, [this] {
    // The timer may fire after the dialog has been closed or its page scroll replaced, so both are
    // checked first.
    if (!pageScroll_ || !state_->isOpen()) return;
    // A missing themeMode preference counts as the system mode. The preview width is the page
    // column's width, the scroll width minus its right margin.
    const QString mode = preferenceText(state_->api(), QStringLiteral("themeMode")).value_or(theme_modes::kSystem);
    AppearanceGallery::preparePreview(mode, this, pageScroll_->width() - kPageRightMargin);
  });
}

// Replaces the whole body with a new one and clears any pending request.
void SettingsDialog::rebuild() {
  rebuildPending_ = false;
  // Nothing is built once the state is closed.
  if (!state_->isOpen()) return;
  const bool wide = isWide();
  builtWide_ = wide;
  // Keep the scroll position of the page being rebuilt; another page starts at its top.
  const int pageScroll = pageScroll_ && scrolledPage_ == state_->page ? pageScroll_->verticalScrollBar()->value() : 0;
  // The field moves into the new sidebar; typing in it must go on there.
  const bool searching = search_->hasFocus();
  // The field is taken out of the old body so that deleting the body doesn't delete it. In the
  // narrow layout it stays without a parent, which is why the destructor deletes it.
  if (search_->parent()) search_->setParent(nullptr);

  auto* body = new QWidget;
  body->setObjectName(QStringLiteral("settingsBody"));
  auto* layout = new QVBoxLayout(body);
  layout->setContentsMargins(16, 8, 8, 16);
  layout->setSpacing(4);
  layout->addWidget(buildHeader());
  auto* row = new QHBoxLayout;
  row->setSpacing(16);
  // pageContent_ is cleared so pageContent() returns null when no page is built, as on the page
  // list, or when the builder returns nothing.
  pageContent_ = nullptr;
  if (wide) {
    row->addWidget(buildSidebar());
    row->addWidget(buildPage(), 1);
  } else if (state_->showingCategories) {
    row->addWidget(buildCategories(), 1);
  } else {
    row->addWidget(buildPage(), 1);
  }
  layout->addLayout(row, 1);
  // The old body goes after this event: a control of it may be the sender being handled.
  canvas_->setContent(body);
  body_ = body;
  canvas_->setThemeMode(AppAppearance::of(parentWidget() ? parentWidget() : this));
  if (pageScroll_) {
    // Records which page the saved scroll offset belongs to, for the check at the top of the next
    // rebuild.
    scrolledPage_ = state_->page;
    pageScroll_->verticalScrollBar()->setValue(pageScroll);
  }
  // Focus is restored only when the new layout placed the field again, that is in the wide
  // sidebar. show() is needed because setParent hides the widget.
  if (searching && search_->parent()) {
    search_->show();
    search_->setFocus(Qt::OtherFocusReason);
  }
}

// Builds the header in three forms. Narrow on the list, it shows the title 设置. Narrow on a page,
// it shows a back button and the page name. Wide, it has only a stretch. The close button is
// always added last.
QWidget* SettingsDialog::buildHeader() {
  auto* header = new QWidget;
  header->setFixedHeight(36);
  auto* layout = new QHBoxLayout(header);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  if (!isWide()) {
    if (state_->showingCategories) {
      auto* title = new QLabel(QStringLiteral("设置"));
      title->setObjectName(QStringLiteral("settingsTitle"));
      layout->addWidget(title, 1);
    } else {
      QPushButton* back = settingsIconButton(QStringLiteral("chevron-left"), QStringLiteral("返回设置"), true);
      connect(back, &QPushButton::clicked, this, [this] {
        state_->showingCategories = true;
        scheduleRebuild();
      });
      layout->addWidget(back);
      auto* title = new QLabel;
      title->setObjectName(QStringLiteral("settingsTitle"));
      // The page name is elided to the dialog width minus 120 px, which leaves room for the back
      // and close buttons, and never to less than 40 px.
      title->setText(title->fontMetrics().elidedText(state_->page, Qt::ElideRight, std::max(40, width() - 120)));
      layout->addWidget(title, 1);
    }
  } else {
    layout->addStretch(1);
  }
  QPushButton* close = settingsIconButton(QStringLiteral("x"), QStringLiteral("关闭设置"), true);
  close->setObjectName(QStringLiteral("settingsCloseButton"));
  // Calls done() directly rather than reject(), so this button always closes instead of going back
  // to the list.
  connect(close, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });
  layout->addWidget(close);
  return header;
}

// Lists the pages that match the query, grouped in the order of settingsPageGroups. A group's
// title is added only when at least one of its pages matches, and an empty match list shows
// 没有匹配的设置.
QWidget* SettingsDialog::buildSidebar() {
  auto* sidebar = new QWidget;
  sidebar->setObjectName(QStringLiteral("settingsSidebar"));
  sidebar->setFixedWidth(208);
  auto* layout = new QVBoxLayout(sidebar);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  layout->addWidget(search_);
  layout->addSpacing(6);
  const QList<SettingsPageInfo> matches = matchingSettingsPages(state_->query);
  if (matches.isEmpty()) {
    auto* empty = new QLabel(QStringLiteral("没有匹配的设置"));
    empty->setObjectName(QStringLiteral("settingsEmpty"));
    layout->addWidget(empty);
  }
  for (const QString& group : settingsPageGroups()) {
    bool titled = false;
    for (const SettingsPageInfo& page : matches) {
      if (page.group != group) continue;
      if (!titled) {
        auto* title = new QLabel(group);
        title->setObjectName(QStringLiteral("settingsGroupTitle"));
        layout->addWidget(title);
        titled = true;
      }
      QPushButton* row = pageRow(page, page.name == state_->page, 32, false);
      const QString name = page.name;
      // Selecting only changes the state. The highlight moves in the rebuild that follows the
      // state's changed signal.
      connect(row, &QPushButton::clicked, this, [this, name] { state_->select(name); });
      layout->addWidget(row);
    }
  }
  layout->addStretch(1);
  return sidebar;
}

// The narrow list shows every available page, unfiltered by the search, as 56 px rows with
// chevrons.
QWidget* SettingsDialog::buildCategories() {
  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  auto* panel = new QFrame;
  panel->setObjectName(QStringLiteral("settingsPanel"));
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(6, 6, 6, 6);
  layout->setSpacing(0);
  for (const SettingsPageInfo& page : availableSettingsPages()) {
    QPushButton* row = pageRow(page, false, 56, true);
    const QString name = page.name;
    connect(row, &QPushButton::clicked, this, [this, name] { state_->select(name); });
    layout->addWidget(row);
  }
  auto* holder = new QWidget;
  holder->setObjectName(QStringLiteral("settingsPageBody"));
  auto* holderLayout = new QVBoxLayout(holder);
  holderLayout->setContentsMargins(0, 0, 8, 0);
  holderLayout->addWidget(panel);
  holderLayout->addStretch(1);
  scroll->setWidget(holder);
  // The list keeps its place while the screen is open.
  scroll->verticalScrollBar()->setValue(categoriesScroll_);
  connect(scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) { categoriesScroll_ = value; });
  return scroll;
}

// Builds the page in a scroll area with no horizontal bar: the state's error line first if there
// is one, then the page's own content, then a stretch.
QWidget* SettingsDialog::buildPage() {
  auto* scroll = new QScrollArea;
  scroll->setObjectName(QStringLiteral("settingsPageScroll"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* holder = new QWidget;
  holder->setObjectName(QStringLiteral("settingsPageBody"));
  auto* layout = new QVBoxLayout(holder);
  layout->setContentsMargins(0, 4, kPageRightMargin, 0);
  layout->setSpacing(0);
  if (!state_->error.isEmpty()) {
    auto* error = new QLabel(state_->error);
    error->setObjectName(QStringLiteral("settingsError"));
    error->setWordWrap(true);
    layout->addWidget(error);
  }
  // While the first page is deferred, no builder is looked up, so the first frame paints an empty
  // column at once. A name with no builder, or a builder that returns null, also leaves the column
  // empty.
  if (const SettingsPageBuilder build = pageDeferred_ ? nullptr : settingsPageBuilder(state_->page)) {
    if (QWidget* content = build(*this, holder)) {
      pageContent_ = content;
      layout->addWidget(content);
    }
  }
  layout->addStretch(1);
  scroll->setWidget(holder);
  pageScroll_ = scroll;
  return scroll;
}

void SettingsDialog::reject() {
  // Closes in the wide layout or when the narrow list is shown; otherwise it goes back to the
  // list.
  if (isWide() || state_->showingCategories) {
    QDialog::reject();
    return;
  }
  state_->showingCategories = true;
  // Rebuilt now rather than scheduled, so the list appears in the same turn as the close request.
  rebuildNow();
}

void SettingsDialog::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  // Crossing the width of the wide layout switches layouts, keeping the page and the list flag.
  if (builtWide_ && *builtWide_ != isWide()) scheduleRebuild();
}

bool SettingsDialog::event(QEvent* event) {
  // A theme or appearance change needs both new colors in the style sheet and new widgets, such as
  // icons drawn in the old colors.
  if (event->type() == AppTheme::changeEvent() || event->type() == AppAppearance::changeEvent()) {
    applyStyle();
    scheduleRebuild();
  }
  return QDialog::event(event);
}

void SettingsDialog::paintEvent(QPaintEvent*) {
  // The first paint is what builds the deferred page. The rebuild is scheduled, so it happens
  // after this frame is shown.
  if (pageDeferred_) scheduleRebuild();
  QPainter painter(this);
  const AppTheme& theme = AppTheme::of(this);
  painter.fillRect(rect(), theme.isDark() ? theme.colorScheme.surface() : theme.colorScheme.surfaceContainerLow());
  painter.setPen(theme.colorScheme.outlineVariant());
  // The outline rect is shrunk by one pixel on the right and bottom so its right and bottom edges
  // fall inside the widget.
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

// Completes when the dialog finishes, or, for a purchase kind, when the purchase flow returns.
QCoro::Task<> showSettingsDialog(QWidget* window, SettingsContext context) {
  if (const std::optional<QString> kind = context.purchaseKind) {
    // A purchase kind opens the shop alone; its state still lives in the settings' state.
    QPointer<SettingsDialog> hidden = new SettingsDialog(std::move(context), window);
    co_await showPurchaseInPlaceOfSettings(*hidden, window, *kind);
    if (hidden) hidden->deleteLater();
    co_return;
  }
  QPointer<SettingsDialog> dialog = new SettingsDialog(std::move(context), window);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // The awaiter is made before the dialog opens, so the finished signal can't be missed.
  auto finished = firstValue(static_cast<QDialog*>(dialog.data()), &QDialog::finished);
  // A click outside is a close request like Escape: it follows the back rule of reject().
  openBehindBarrier(dialog, {Qt::transparent, true});
  co_await std::move(finished);
  // WA_DeleteOnClose deletes the dialog only later, so the state is closed here right away. The
  // QPointer covers the case where the dialog is already gone.
  if (dialog) dialog->state().close();
}

}  // namespace halvex
