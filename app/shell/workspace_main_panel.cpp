/*
 * Builds the workspace's main panel from the shared WorkspaceScreenState and lays it out.
 * refresh() creates pages, the right pane and the header hosts on demand through the registered
 * page builders, then updates the header, search bar, error line, notice and message centre, and
 * ends in placeChildren(). placeChildren() stacks the children top to bottom and lays the right
 * pane and the message centre over them. A resize only re-places existing children, because new
 * children are created only in refresh(). The panel reads touch, layout width, docking and pane
 * width from the window, and writes changes into the state followed by notifyChanged().
 */
#include "app/shell/workspace_main_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "app/core/api/api_client.h"
#include "app/core/theme/app_appearance.h"
#include "app/core/theme/app_theme.h"
#include "app/core/theme/halvex_style.h"
#include "app/core/widgets/styled_button.h"
#include "app/features/chat/conversation_search_bar.h"
#include "app/shell/workspace_caption_row.h"
#include "app/shell/workspace_layout.h"
#include "app/features/workspace_pages.h"
#include "app/session/workspace_screen_state.h"
#include "app/shell/workspace_window.h"

namespace halvex {

namespace layout = workspace_layout;

namespace {

// Height reserved at the bottom for the notice; while the notice shows, pages end this far above
// the panel's bottom.
constexpr int kNoticeHeight = 30;
// A floating header is at least this tall so its fade covers the top of the page beneath it.
constexpr int kFloatingHeaderFade = 72;

// The page header; over the chat view of the touch narrow layouts it floats on a fade of the
// page colour.
class PageHeader : public QWidget {
 public:
  explicit PageHeader(QWidget* parent) : QWidget(parent) { setObjectName(QStringLiteral("workspacePageHeader")); }
  // update() is needed because the paint depends on the flag.
  void setFloating(bool floating) {
    floating_ = floating;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    // A header that is not floating paints nothing and shows the panel's own fill.
    if (!floating_) return;
    const QColor page = AppAppearance::panel(this, AppTheme::of(this).colorScheme.surface(), 0.0);
    // The fade keeps the page colour's own alpha and scales it: 0.97 at the top, 0.91 at 54 % of
    // the height, and fully transparent at the bottom.
    QLinearGradient fade(QPointF(0, 0), QPointF(0, height()));
    fade.setColorAt(0.0, withAlpha(page, 0.97 * page.alphaF()));
    fade.setColorAt(0.54, withAlpha(page, 0.91 * page.alphaF()));
    fade.setColorAt(1.0, withAlpha(page, 0.0));
    QPainter painter(this);
    painter.fillRect(rect(), fade);
  }

 private:
  bool floating_ = false;
};

class RightPaneFrame : public QWidget {
 public:
  explicit RightPaneFrame(QWidget* parent) : QWidget(parent) { setObjectName(QStringLiteral("workspaceRightPane")); }
  // Written by placeChildren before each layout; the outline is painted only while docked.
  bool docked = true;

 protected:
  void paintEvent(QPaintEvent*) override {
    const ColorScheme& scheme = AppTheme::of(this).colorScheme;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    painter.fillPath(shape, AppAppearance::panel(this, scheme.surface(), 0.9));
    if (docked) {
      painter.setPen(QPen(withAlpha(scheme.outlineVariant(), 0.8), 1));
      painter.drawPath(shape);
    }
  }
};

// The tooltip doubles as the accessible name. The style provider reads the theme from the widget
// it is given, so colours follow the current scheme.
StyledButton* headerButton(const QString& tooltip, const QString& icon, QWidget* parent) {
  auto* button = new StyledButton(parent);
  button->setToolTip(tooltip);
  button->setAccessibleName(tooltip);
  button->setIconName(icon, 16);
  button->setFixedSize(32, 32);
  button->setStyleProvider([](const QWidget* context) {
    const ColorScheme& scheme = AppTheme::of(context).colorScheme;
    ButtonStyle style;
    style.cornerRadius = 8;
    style.padding = QMarginsF();
    style.foreground = constantColor(scheme.onSurface());
    style.background = HalvexStyle::hoverOverlay(scheme);
    return style;
  });
  return button;
}

TextStyle titleStyle(double size) {
  TextStyle style;
  style.size = size;
  style.weight = 600;
  return style;
}

}  // namespace

WorkspaceResizeStrip::WorkspaceResizeStrip(const QString& key, QWidget* parent) : QWidget(parent) {
  setObjectName(key);
  setCursor(Qt::SizeHorCursor);
  setFixedWidth(static_cast<int>(layout::kResizeStripWidth));
  setAttribute(Qt::WA_NoSystemBackground);
}

// Only the left button starts a drag. The start is taken in global coordinates, so the strip can
// move as the pane resizes without skewing the offsets.
void WorkspaceResizeStrip::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  dragging_ = true;
  startX_ = event->globalPosition().x();
  emit dragStarted();
  event->accept();
}

void WorkspaceResizeStrip::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging_) return QWidget::mouseMoveEvent(event);
  // The offset is measured from the press, not from the last move, so receivers apply it to a
  // width they saved when the drag started.
  emit dragMoved(event->globalPosition().x() - startX_);
  event->accept();
}

void WorkspaceResizeStrip::mouseReleaseEvent(QMouseEvent* event) {
  // A release of any other button during a drag does not end the drag.
  if (!dragging_ || event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
  dragging_ = false;
  emit dragEnded();
  event->accept();
}

WorkspaceMainPanel::WorkspaceMainPanel(WorkspaceWindow* window, WorkspaceScreenState* state, QWidget* parent)
    : QWidget(parent), window_(window), state_(state) {
  setObjectName(QStringLiteral("workspaceMainPanel"));

  // The header row holds the navigation button, the stretching title, and the search and pane
  // buttons; updateHeader later inserts the heading or indicator hosts at index 1.
  header_ = new PageHeader(this);
  auto* row = new QHBoxLayout(header_);
  row->setContentsMargins(12, 0, 14, 0);
  row->setSpacing(4);
  remoteNavigation_ = workspaceCaptionButton(QStringLiteral("打开导航"), QStringLiteral("menu"), header_);
  connect(remoteNavigation_, &QAbstractButton::clicked, window_, &WorkspaceWindow::toggleNavigation);
  title_ = new QLabel(header_);
  title_->setObjectName(QStringLiteral("workspacePageTitle"));
  title_->setTextFormat(Qt::PlainText);
  title_->setMinimumWidth(0);
  // The Ignored policy lets a long title shrink inside the row instead of widening the header.
  title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  searchButton_ = headerButton(QStringLiteral("对话内搜索"), QStringLiteral("search"), header_);
  paneButton_ = headerButton(QStringLiteral("打开右侧栏"), QStringLiteral("panel-right"), header_);
  row->addWidget(remoteNavigation_);
  row->addWidget(title_, 1);
  row->addWidget(searchButton_);
  row->addWidget(paneButton_);
  connect(searchButton_, &QAbstractButton::clicked, this, [this] {
    // state_ is a QPointer, so every callback checks it in case the state is gone.
    if (state_) state_->toggleHistorySearch();
  });
  connect(paneButton_, &QAbstractButton::clicked, this, &WorkspaceMainPanel::openRightPane);

  errorLine_ = new QLabel(this);
  errorLine_->setObjectName(QStringLiteral("workspaceErrorLine"));
  errorLine_->setTextFormat(Qt::PlainText);  // service texts are shown, never interpreted
  errorLine_->setWordWrap(true);
  errorLine_->setContentsMargins(12, 8, 12, 8);
  errorLine_->setAutoFillBackground(true);

  notice_ = new QLabel(QStringLiteral("AI 生成内容仅供参考，重要信息请核实后使用。"), this);
  notice_->setObjectName(QStringLiteral("workspaceAiNotice"));
  notice_->setAlignment(Qt::AlignCenter);
}

// A placeholder keeps every entry of pages_ non-null; placeChildren and visiblePage dereference
// entries without checking.
QWidget* WorkspaceMainPanel::emptyPage() {
  auto* page = new QWidget(this);
  page->setObjectName(QStringLiteral("workspaceEmptyPage"));
  return page;
}

// Setting rightPaneBuilt lets ensureRightPane create the pane; once created, it is kept.
void WorkspaceMainPanel::openRightPane() {
  if (!state_) return;
  state_->sidebarView = SidebarView::Home;
  state_->rightPaneOpen = true;
  state_->rightPaneBuilt = true;
  state_->notifyChanged();
}

// The Chat page is made once and never replaced. Every other page is tied to a key, and a page
// whose key changes, or that is no longer wanted, is deleted and rebuilt when next wanted.
// Materials and Schedules exist only while signed in and their section is current.
void WorkspaceMainPanel::ensurePages() {
  WorkspaceScreenState& state = *state_;
  const WorkspacePageBuilders& builders = WorkspacePageBuilders::registered();
  ApiClient* api = state.api();
  const bool signedIn = api && !api->token().isEmpty();
  const QString account = api ? api->accountId() : QString();
  const QString token = api ? api->token() : QString();

  auto place = [&](WorkspaceSection section, bool wanted, const QString& key, const WorkspacePageBuilders::Builder& build) {
    QWidget* existing = pages_.value(section);
    if (existing && (!wanted || pageKeys_.value(section) != key)) {
      pages_.remove(section);
      existing->deleteLater();
      existing = nullptr;
    }
    if (!wanted || existing) return;
    // A missing builder, or one that returns null, yields an empty page stored under the key, so
    // it is not retried until the key changes.
    QWidget* page = build ? build(state, this) : nullptr;
    pages_[section] = page ? page : emptyPage();
    pageKeys_[section] = key;
  };

  if (!pages_.contains(WorkspaceSection::Chat)) {
    const double overlap = 0;
    // On the first refresh, ensurePages runs before updateHeader, so the chat view is built with
    // headingShown_ still false.
    QWidget* chat = builders.chatView ? builders.chatView(state, headingShown_, overlap, this) : nullptr;
    pages_[WorkspaceSection::Chat] = chat ? chat : emptyPage();
  }
  // An empty key that never changes: the image page is built once.
  place(WorkspaceSection::Image, true, QString(), builders.imageWorkspace);
  place(WorkspaceSection::Skills, true, account, builders.skillMarketplace);
  const WorkspaceSection section = state.navigation().section();
  place(WorkspaceSection::Materials, signedIn && section == WorkspaceSection::Materials, account,
        builders.projectMaterials);
  place(WorkspaceSection::Schedules, signedIn && section == WorkspaceSection::Schedules, token,
        builders.scheduledTasks);
  // Joining account and token makes a change of either one rebuild the remote page.
  place(WorkspaceSection::Remote, section == WorkspaceSection::Remote, account + QLatin1Char('\n') + token,
        builders.desktopDevices);
  // Lowered so the header, search bar, error line, notice and pane stay above the pages.
  for (QWidget* page : pages_) page->lower();
}

void WorkspaceMainPanel::ensureRightPane() {
  // Built once, on the first refresh after rightPaneBuilt is set.
  if (rightPane_ || !state_->rightPaneBuilt) return;
  const WorkspacePageBuilders& builders = WorkspacePageBuilders::registered();
  rightPane_ = new RightPaneFrame(this);
  browser_ = builders.browserPanel ? builders.browserPanel(*state_, rightPane_) : nullptr;
  panePage_ = builders.rightPanePage ? builders.rightPanePage(*state_, rightPane_) : nullptr;
  paneStrip_ = new WorkspaceResizeStrip(QStringLiteral("browser-pane-resize"), this);
  connect(paneStrip_, &WorkspaceResizeStrip::dragStarted, this, [this] { paneDragStart_ = window_->paneWidth(); });
  connect(paneStrip_, &WorkspaceResizeStrip::dragMoved, this, [this](double dx) {
    if (!state_) return;
    // The strip sits at the pane's left edge, so dragging right narrows the pane. A start of 470
    // with dx = 50 gives 420, which is then clamped to the limits of this panel's width.
    state_->browserPaneDragWidth = layout::paneLimits(width()).clamp(paneDragStart_ - dx);
    state_->notifyChanged();
  });
  connect(paneStrip_, &WorkspaceResizeStrip::dragEnded, this,
          [this] { window_->storeWidth(QStringLiteral("browserPaneWidth"), state_ ? state_->browserPaneDragWidth : std::nullopt); });
  rightPane_->show();
  paneStrip_->show();
}

bool WorkspaceMainPanel::isHeaderShown() const {
  if (!state_) return false;
  const WorkspaceSection section = state_->navigation().section();
  // Schedules and Materials never show the header; Skills hides it when the window is wide or on a
  // phone.
  if (section == WorkspaceSection::Schedules || section == WorkspaceSection::Materials) return false;
  if (section == WorkspaceSection::Skills) {
    if (window_->isWide()) return false;
    if (layout::isPhone(window_->layoutWidth(), window_->isTouch())) return false;
  }
  return true;
}

// 44 with the conversation heading, 56 otherwise.
double WorkspaceMainPanel::headerHeight() const { return headingShown_ ? 44 : 56; }

// placeChildren shows at most the current section's page, so the first visible one is that page.
QWidget* WorkspaceMainPanel::visiblePage() const {
  for (QWidget* page : pages_) {
    if (page->isVisibleTo(const_cast<WorkspaceMainPanel*>(this))) return page;
  }
  return nullptr;
}

void WorkspaceMainPanel::updateHeader() {
  WorkspaceScreenState& state = *state_;
  const WorkspacePageBuilders& builders = WorkspacePageBuilders::registered();
  const bool touch = window_->isTouch();
  const double windowWidth = window_->layoutWidth();
  const bool touchNarrow = layout::isTouchNarrow(windowWidth, touch);
  const WorkspaceSection section = state.navigation().section();
  const bool chat = section == WorkspaceSection::Chat;
  const bool remote = section == WorkspaceSection::Remote;

  // The indicator wins over the heading on touch, and the heading is also left out of touch-narrow
  // layouts.
  const bool indicatorWanted = !remote && touch && chat && !state.userId().isEmpty();
  const bool headingWanted = !remote && !indicatorWanted && chat && state.showsConversationHeading() && !touchNarrow;
  headingShown_ = headingWanted;

  // Builds a host lazily into the header at index 1, right after the navigation button. It returns
  // true only if the host is wanted and exists, so a missing builder lets the title show instead.
  auto hostIn = [this](QWidget*& host, const WorkspacePageBuilders::Builder& build, bool wanted) {
    if (wanted && !host && build) {
      host = build(*state_, header_);
      if (host) static_cast<QHBoxLayout*>(header_->layout())->insertWidget(1, host, 1);
    }
    if (host) host->setVisible(wanted);
    return wanted && host;
  };
  const bool indicatorShown = hostIn(indicator_, builders.desktopTargetIndicator, indicatorWanted);
  const bool headingPlaced = hostIn(heading_, builders.conversationHeading, headingWanted);

  remoteNavigation_->setVisible(remote);
  if (remote) remoteNavigation_->setFixedSize(46, 46);
  QString title;
  double titleSize = 16;
  if (remote) {
    title = QStringLiteral("远程设备");
  } else if (!indicatorShown && !headingPlaced && touch) {
    const bool skills = section == WorkspaceSection::Skills;
    title = skills ? QStringLiteral("技能·专家·连接器") : QStringLiteral("Halvex");
    if (touchNarrow && !skills) titleSize = 20;
  }
  title_->setText(title);
  title_->setVisible(!indicatorShown && !headingPlaced);
  title_->setAlignment(remote ? Qt::AlignCenter : (Qt::AlignLeft | Qt::AlignVCenter));
  title_->setFont(AppTheme::of(this).font(titleStyle(titleSize)));
  QPalette palette = title_->palette();
  palette.setColor(QPalette::WindowText, AppTheme::of(this).colorScheme.onSurface());
  title_->setPalette(palette);

  // The search button needs at least one visible message.
  searchButton_->setVisible(!remote && chat && state.visibleMessageCount() >= 1);
  const bool paneSection = section != WorkspaceSection::Skills && section != WorkspaceSection::Schedules &&
                           section != WorkspaceSection::Materials;
  paneButton_->setVisible(!remote && paneSection && !state.rightPaneOpen);

  // A floating header overlays the page instead of pushing it down; it applies only in
  // touch-narrow chat with no error and the pane closed.
  headerFloating_ = touchNarrow && chat && state.errorLine().isEmpty() && !state.rightPaneOpen;
  static_cast<PageHeader*>(header_)->setFloating(headerFloating_);
}

void WorkspaceMainPanel::refresh() {
  if (!state_) return;
  WorkspaceScreenState& state = *state_;
  // The order matters: updateHeader sets headingShown_ and headerFloating_, which placeChildren
  // reads at the end.
  ensurePages();
  ensureRightPane();
  updateHeader();

  const ColorScheme& scheme = AppTheme::of(this).colorScheme;
  const QString error = state.errorLine();
  errorLine_->setText(error);
  errorLine_->setVisible(!error.isEmpty());
  QPalette errorPalette = errorLine_->palette();
  errorPalette.setColor(QPalette::Window, scheme.surfaceContainerHighest());
  errorPalette.setColor(QPalette::WindowText, scheme.onSurface());
  errorLine_->setPalette(errorPalette);

  const bool chat = state.navigation().section() == WorkspaceSection::Chat;
  const bool searchShown = chat && state.visibleMessageCount() >= 1 && state.searchOpen;
  // Created the first time it is needed, then kept and only hidden.
  if (searchShown && !searchBar_) {
    searchBar_ = new ConversationSearchBar(this);
    connect(searchBar_, &ConversationSearchBar::queryChanged, this, [this](const QString& query) {
      // A new query restarts at step 0, while a step passes nullopt to keep the current query.
      if (state_) state_->moveSearch(0, query);
    });
    connect(searchBar_, &ConversationSearchBar::step, this, [this](int delta) {
      if (state_) state_->moveSearch(delta, std::nullopt);
    });
    connect(searchBar_, &ConversationSearchBar::closed, this, [this] {
      if (state_) state_->resetConversationSearch();
    });
  }
  if (searchBar_) {
    searchBar_->setVisible(searchShown);
    const int hits = state.searchHitCount();
    // With no hits, max(hits − 1, 0) is 0, which keeps clamp's lower bound no higher than its
    // upper bound.
    searchBar_->show(state.searchQuery(), std::clamp(state.searchHit(), 0, std::max(hits - 1, 0)), hits);
  }

  QFont noticeFont = AppTheme::of(this).font(TextStyle{.size = 12.0});
  notice_->setFont(noticeFont);
  QPalette noticePalette = notice_->palette();
  noticePalette.setColor(QPalette::WindowText, scheme.onSurfaceVariant());
  notice_->setPalette(noticePalette);

  const WorkspacePageBuilders& builders = WorkspacePageBuilders::registered();
  if (!state.navigation().announcementsOpen() && announcements_) {
    // Closed by any way: the next opening is a new centre that starts on page 1.
    announcements_->hide();
    announcements_->deleteLater();
    announcements_ = nullptr;
  }
  if (state.navigation().announcementsOpen() && !announcements_ && builders.announcements) {
    // The close callback shuts the centre, marks the visible task read and notifies. The next
    // refresh then deletes the widget.
    announcements_ = builders.announcements(
        state,
        [this] {
          if (!state_) return;
          state_->navigation().setAnnouncementsOpen(false);
          state_->markVisibleTaskRead();
          state_->notifyChanged();
        },
        this);
  }
  placeChildren();
}

void WorkspaceMainPanel::placeChildren() {
  if (!state_) return;
  const WorkspaceScreenState& state = *state_;
  const int panelWidth = width();
  const int panelHeight = height();
  const bool docked = window_->isPaneDocked();
  const bool paneOpen = rightPane_ && state.rightPaneOpen;
  const int paneWidth = static_cast<int>(window_->paneWidth());
  const WorkspaceSection section = state.navigation().section();

  const bool phoneSkills = section == WorkspaceSection::Skills && layout::isPhone(window_->layoutWidth(), window_->isTouch());
  const bool noticeSection = section == WorkspaceSection::Chat || section == WorkspaceSection::Image ||
                             (section == WorkspaceSection::Skills && !phoneSkills);
  // The notice hides while an open pane covers the panel instead of docking.
  const bool noticeShown = noticeSection && (!paneOpen || docked);
  const int bottom = noticeShown ? panelHeight - kNoticeHeight : panelHeight;
  // A docked open pane takes its width from the page; panel 1200 with pane 470 leaves 730.
  const int pageWidth = paneOpen && docked ? panelWidth - paneWidth : panelWidth;

  int top = 0;
  const bool headerShown = isHeaderShown();
  const int headerHeight = static_cast<int>(this->headerHeight());
  header_->setVisible(headerShown);
  if (headerShown) {
    // The header narrows under the pane only when the heading shows; otherwise it spans the panel
    // and the raised pane covers its right part.
    const int headerWidth = paneOpen && docked && headingShown_ ? panelWidth - paneWidth : panelWidth;
    if (headerFloating_) {
      // top stays 0, so the page starts under the floating header.
      header_->setGeometry(0, 0, headerWidth, std::max(headerHeight, kFloatingHeaderFade));
    } else {
      header_->setGeometry(0, 0, headerWidth, headerHeight);
      top = headerHeight;
    }
  }
  if (searchBar_ && searchBar_->isVisibleTo(this)) {
    // Right-aligned 12 from the page edge and at most 420 wide; a 300-wide page gives a 276-wide
    // bar at x = 12.
    const int barWidth = std::min(420, std::max(0, pageWidth - 24));
    searchBar_->setGeometry(pageWidth - 12 - barWidth, top + 4, barWidth, searchBar_->height());
    top += searchBar_->height() + 8;
  }
  if (errorLine_->isVisibleTo(this)) {
    const int lineWidth = std::max(0, pageWidth - 24);
    const int lineHeight = errorLine_->heightForWidth(lineWidth);
    // heightForWidth can return a non-positive value, in which case the size hint's height is
    // used.
    errorLine_->setGeometry(12, top, lineWidth, lineHeight > 0 ? lineHeight : errorLine_->sizeHint().height());
    top += errorLine_->height() + 6;
  }

  const bool pageHidden = paneOpen && !docked;
  for (auto it = pages_.begin(); it != pages_.end(); ++it) {
    QWidget* page = it.value();
    // Every page gets the same geometry, so switching sections only changes visibility; an
    // undocked open pane hides them all.
    const bool current = it.key() == section && !pageHidden;
    page->setGeometry(1, top, std::max(0, pageWidth - 2), std::max(0, bottom - top));
    page->setVisible(current);
  }
  notice_->setVisible(noticeShown);
  if (noticeShown) notice_->setGeometry(0, bottom, pageWidth, kNoticeHeight);
  if (headerShown && headerFloating_) header_->raise();
  if (searchBar_) searchBar_->raise();

  if (rightPane_) {
    auto* frame = static_cast<RightPaneFrame*>(rightPane_);
    frame->docked = docked;
    rightPane_->setVisible(state.rightPaneOpen);
    // Docked, the frame is paneWidth − 4 wide at the right edge. With panel 1200 and pane 470, x =
    // 734 and the width is 466; the 8-wide strip at 730 straddles the seam.
    const QRect paneArea = docked ? QRect(panelWidth - (paneWidth - 4), 0, paneWidth - 4, panelHeight)
                                  : QRect(0, 0, panelWidth, panelHeight);
    rightPane_->setGeometry(paneArea);
    // sidebarView chooses between the browser and the pane page, which share the frame's whole
    // area.
    const bool browserShown = state.sidebarView == SidebarView::Browser;
    if (browser_) {
      browser_->setGeometry(rightPane_->rect());
      browser_->setVisible(browserShown);
    }
    if (panePage_) {
      panePage_->setGeometry(rightPane_->rect());
      panePage_->setVisible(!browserShown);
    }
    rightPane_->raise();
    paneStrip_->setVisible(state.rightPaneOpen && docked);
    paneStrip_->setGeometry(paneArea.left() - 4, 0,
                            static_cast<int>(layout::kResizeStripWidth), panelHeight);
    paneStrip_->raise();
  }
  // Raised last, so the message centre lies above the pane and strip.
  if (announcements_) {
    announcements_->setGeometry(rect());
    announcements_->setVisible(state.navigation().announcementsOpen());
    announcements_->raise();
  }
}

void WorkspaceMainPanel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Only re-places children; nothing is created here.
  placeChildren();
}

void WorkspaceMainPanel::paintEvent(QPaintEvent*) {
  const ColorScheme& scheme = AppTheme::of(this).colorScheme;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  // The half-pixel inset keeps the 1-px outline inside the widget and on pixel centres.
  shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
  painter.fillPath(shape, AppAppearance::panel(this, scheme.surface(), 0.82));
  painter.setPen(QPen(withAlpha(scheme.outlineVariant(), 0.8), 1));
  painter.drawPath(shape);
}

}  // namespace halvex
