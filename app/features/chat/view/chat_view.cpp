/*
 * The chat pane: a stacked layout of three pages (a loading spinner, a welcome page with slogan,
 * composer and generation modes, and the conversation page with the history viewport, its top
 * fade, empty label and back-to-latest button) plus a drop overlay above them. Changes from the
 * screen state and the history are merged by scheduleRefresh into one queued refresh. refresh
 * picks the page through chatContentState, moves the composer to that page's slot, recolours the
 * pane, updates the search mark and reloads the viewport. Scrolling is shared with
 * WorkspaceScreenState through followLatest and latestButtonShown, which user scrolls, metrics
 * changes and the latest button keep up to date. Dragged local files go to addFiles and dragged
 * text to the reply actions.
 */
#include "app/features/chat/view/chat_view.h"

#include <QScrollArea>

#include "app/features/chat/message/skill_result.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QGraphicsBlurEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMimeData>
#include <QPainter>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/core/api/api_client.h"
#include "app/core/api/local_failure.h"
#include "app/core/async/detached.h"
#include "app/core/theme/app_appearance.h"
#include "app/core/theme/app_theme.h"
#include "app/core/theme/halvex_style.h"
#include "app/core/widgets/arc_spinner.h"
#include "app/core/widgets/dialog_barrier.h"
#include "app/core/widgets/styled_button.h"
#include "app/features/attachments/chat_attachments.h"
#include "app/features/attachments/composer_files.h"
#include <QMenu>  // chat_message.h holds a QPointer<QMenu>

#include "app/features/chat/markdown/reply_markdown_view.h"
#include "app/features/chat/message/chat_message.h"
#include "app/features/chat/view/chat_message_rows.h"
#include "app/features/chat/view/chat_reply_actions.h"
#include "app/features/chat/view/conversation_search_highlight.h"
#include "app/features/chat/view/history_viewport.h"
#include "app/features/images/generation_modes.h"
#include "app/session/conversation_history.h"
#include "app/session/draft_editing.h"
#include "app/session/turn_engine.h"
#include "app/features/workspace_pages.h"
#include "app/session/workspace_screen_state.h"
#include "app/session/workspace_state.h"

namespace halvex {

namespace {

// The column's maximum width is this plus both side margins; with the desktop margin of 24 it is
// 832.
constexpr int kColumnMaxWidth = 784;
// Earlier history is asked for once less than this much extent lies above the viewport.
constexpr int kLoadEarlierExtent = 200;
// Shown as the error line when a drop carries neither local files nor text.
const QString kNoDroppedContent = QStringLiteral("无法读取拖入的内容，请拖入文件或选中的文字");


// The top edge of the list fades out under a heading.
class TopFade : public QWidget {
 public:
  // Lets clicks and wheel events pass through to the history viewport underneath.
  explicit TopFade(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }
  // Set on every refresh from the pane fill; while it is fully transparent, paintEvent draws
  // nothing.
  QColor color = Qt::transparent;

 protected:
  void paintEvent(QPaintEvent*) override {
    if (color.alpha() == 0) return;
    QPainter painter(this);
    // Fades from the pane colour at the top to the same colour with zero alpha at the bottom, over
    // the 20-pixel height that placeHistoryChildren gives it.
    QLinearGradient gradient(0, 0, 0, height());
    QColor clear = color;
    clear.setAlpha(0);
    gradient.setColorAt(0, color);
    gradient.setColorAt(1, clear);
    painter.fillRect(rect(), gradient);
  }
};

// The layer over the pane while files are dragged over it.
class DropOverlay : public QWidget {
 public:
  // Mouse-transparent so the drag and drop events keep going to ChatView, which shows and hides
  // this layer.
  explicit DropOverlay(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setObjectName(QStringLiteral("dropOverlay"));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const AppTheme& theme = AppTheme::of(this);
    // A translucent surface over the page, which refresh blurs at the same time.
    painter.fillRect(rect(), withAlpha(theme.colorScheme.surface(), 0.62));
    TextStyle style{.size = 14, .weight = 600, .color = theme.colorScheme.onSurface()};
    painter.setFont(theme.font(style));
    painter.setPen(theme.colorScheme.onSurface());
    painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("松开即可添加"));
  }
};

// A centred column at most MAX_WIDTH wide, with SIDE margins.
QWidget* centredColumn(QWidget* parent, QWidget** column, int side) {
  // The column takes stretch 1 between two zero-stretch spacers; once it reaches its maximum
  // width, the spacers take the leftover space on both sides and keep it centred.
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  *column = new QWidget(row);
  (*column)->setMaximumWidth(kColumnMaxWidth + 2 * side);
  (*column)->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  layout->addStretch(0);
  layout->addWidget(*column, 1);
  layout->addStretch(0);
  return row;
}

// Content that is missing or not a string gives empty text, which no query matches.
QString messageSearchText(const Json& message) {
  if (!message.is_object() || !message.contains("content") || !message["content"].is_string()) return {};
  const QString content = QString::fromStdString(message["content"].get<std::string>());
  // A skill reply is searched by the text it shows, not by its JSON.
  const bool reply = message.contains("role") && message["role"] == "assistant";
  return reply ? skillAwareSearchText(content) : content;
}

}  // namespace

// Loading comes first. An opened conversation with no messages is still Conversation, and the
// empty label covers it.
ChatContentState chatContentState(const WorkspaceState& state, bool hasPending) {
  if (state.history().loadingConversation) return ChatContentState::Loading;
  if (state.visibleConversation.isEmpty() && state.history().messages().empty() && !hasPending) return ChatContentState::Welcome;
  return ChatContentState::Conversation;
}

// Gives no name while signed out (no client, empty token or empty user id). After that it tries a
// non-empty personalised userName, then the nickname, then a fixed greeting word.
std::optional<QString> welcomeUserName(const WorkspaceState& state) {
  ApiClient* api = state.api();
  if (api == nullptr || api->token().isEmpty() || state.userId.isEmpty()) return std::nullopt;
  if (state.personalization.is_object() && state.personalization.contains("userName") &&
      state.personalization["userName"].is_string()) {
    const QString name = QString::fromStdString(state.personalization["userName"].get<std::string>());
    if (!name.isEmpty()) return name;
  }
  if (!state.nickname.isEmpty()) return state.nickname;
  return QStringLiteral("朋友");
}

// Each hit is a pair of row index and occurrence within that row. The row indexes follow
// chatRowAt: count is the pending user row, count + 1 the reply, and count + 2 + item each queued
// turn.
std::vector<std::pair<int, int>> conversationHits(const std::vector<Json>& messages, const ChatTurn* pending,
                                                  bool streaming, const QString& query) {
  std::vector<std::pair<int, int>> hits;
  if (query.isEmpty()) return hits;
  // The same pattern the highlight finds the hit with, so both count the same matches.
  const QRegularExpression pattern = conversationSearchPattern(query);
  auto scan = [&](int index, const QString& text) {
    int occurrence = 0;
    auto matches = pattern.globalMatch(text);
    while (matches.hasNext()) {
      // Empty matches are skipped and not counted, so occurrence n is the nth non-empty match in
      // the row.
      if (matches.next().capturedLength() > 0) hits.emplace_back(index, occurrence++);
    }
  };
  const int count = static_cast<int>(messages.size());
  for (int index = 0; index < count; ++index) scan(index, messageSearchText(messages[index]));
  // The pending rows are searched only while streaming or once the reply has text or a work log;
  // before that they add no hits.
  if (pending != nullptr && (streaming || !pending->reply.isEmpty() || !pending->workLog.empty())) {
    scan(count, pending->content);
    scan(count + 1, pending->reply);
    for (int item = 0; item < static_cast<int>(pending->queued.size()); ++item) {
      // A null queued entry is skipped, but its row index stays reserved, so the later rows keep
      // their places.
      if (pending->queued[item]) scan(count + 2 + item, pending->queued[item]->content);
    }
  }
  return hits;
}

ChatView::ChatView(WorkspaceScreenState& screen, bool, double headingOverlap, QWidget* parent)
    : QWidget(parent), screen_(screen), state_(screen.workspaceState()), turns_(screen.turnEngine()),
      headingOverlap_(headingOverlap) {
  setObjectName(QStringLiteral("chatView"));
  setAcceptDrops(true);
  // Without a workspace state no pages or rows are built; history_ stays null, so refresh returns
  // at once.
  if (!state_) return;
  actions_ = std::make_unique<ChatReplyActions>(screen_, *state_);
  rows_ = std::make_unique<ChatMessageRows>(screen_, *state_, turns_.data(), *actions_);
  rows_->detailToggled = [this] {
    // A detail opened or closed in a message: the reader looks at it, not at the end.
    screen_.followLatest = false;
    if (history_) history_->setFollowEnd(false);
    updateLatestButton(false);
  };
  buildPages();
  // The callback reports false when the view is gone or the viewport has no extents yet, so the
  // caller knows no jump happened.
  state_->setHistoryJump([view = QPointer<ChatView>(this)] {
    if (!view || !view->history_ || !view->history_->hasExtents()) return false;
    view->history_->jumpToEnd();
    return true;
  });
  // The screen state carries the state's and the engine's changes: one source, one refresh.
  connect(&screen_, &WorkspaceScreenState::changed, this, &ChatView::scheduleRefresh);
  // A growing reply does not take a queued refresh; it waits in repaints_, which the next refresh
  // cancels.
  connect(&screen_, &WorkspaceScreenState::replyGrew, this, [this] { repaints_.later([this] { refresh(); }); });
  // The rows follow the history itself, whoever changed it; this refresh joins the one above.
  connect(&state_->history(), &ConversationHistory::messagesChanged, this, &ChatView::scheduleRefresh);
  // The first refresh runs at once, so the right page is showing before the view is first painted.
  refresh();
}

ChatView::~ChatView() {
  // The rows' widgets refer to the row source; they go before it.
  if (history_) history_->setSource(nullptr);
}

void ChatView::buildPages() {
  // StackOne keeps only the current page visible.
  stack_ = new QStackedLayout(this);
  stack_->setContentsMargins(0, 0, 0, 0);
  stack_->setStackingMode(QStackedLayout::StackOne);

  loadingPage_ = new QWidget(this);
  auto* loadingLayout = new QVBoxLayout(loadingPage_);
  // The centred spinner of a history load.
  auto* spinner = new ArcSpinner(
      28, 3, 3, [page = QPointer<QWidget>(loadingPage_)] { return AppTheme::of(page).colorScheme.primary(); }, 6, 16,
      loadingPage_);
  spinner->setAccessibleName(QStringLiteral("正在加载任务消息"));
  // Kept so the loading page's spinner can be reached later; it sits centred between two equal
  // stretches.
  spinner_ = spinner;
  loadingLayout->addStretch(1);
  loadingLayout->addWidget(spinner_, 0, Qt::AlignCenter);
  loadingLayout->addStretch(1);
  stack_->addWidget(loadingPage_);

  welcomePage_ = new QWidget(this);
  welcomePage_->setObjectName(QStringLiteral("welcomeWorkspace"));
  auto* welcomeLayout = new QVBoxLayout(welcomePage_);
  // The top margin leaves room for the heading that overlaps the top of the view.
  welcomeLayout->setContentsMargins(0, static_cast<int>(headingOverlap_), 0, 0);
  // The column scrolls when the window is too short for the slogan and the composer.
  welcomeScroll_ = new QScrollArea(welcomePage_);
  welcomeScroll_->setObjectName(QStringLiteral("welcomeScroll"));
  welcomeScroll_->setFrameShape(QFrame::NoFrame);
  welcomeScroll_->setWidgetResizable(true);
  welcomeScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  welcomeScroll_->viewport()->setAutoFillBackground(false);
  welcomeScroll_->setAutoFillBackground(false);
  // A resize of the scroll area goes through eventFilter to fitWelcomeMargins.
  welcomeScroll_->installEventFilter(this);
  QWidget* welcomeColumn = nullptr;
  // Built with the wide margin; fitWelcomeMargins, called below, corrects it for the actual width.
  QWidget* welcomeRow = centredColumn(welcomeScroll_, &welcomeColumn, kWelcomeWideMargin);
  welcomeRow->setAutoFillBackground(false);
  welcomeColumn_ = welcomeColumn;
  auto* columnLayout = new QVBoxLayout(welcomeColumn);
  columnLayout->setSpacing(18);
  auto* slogan = new QLabel(QStringLiteral("让每个想法，都有一个结果"), welcomeColumn);
  slogan->setObjectName(QStringLiteral("welcomeSlogan"));
  slogan->setAlignment(Qt::AlignCenter);
  slogan->setFont(AppTheme::of(this).font(TextStyle{.size = 28, .weight = 600, .lineHeight = 1.35}));
  welcomeComposerSlot_ = new QWidget(welcomeColumn);
  auto* welcomeSlotLayout = new QVBoxLayout(welcomeComposerSlot_);
  welcomeSlotLayout->setContentsMargins(0, 0, 0, 0);
  // The generation modes under the composer: the way into the image section, which the sidebar
  // never lists; a send in image mode goes to that section with its prompt.
  welcomeModes_ = new GenerationModes(
      [this](WorkspaceSection mode) {
        // A mode change clears the error line and notifies the screen; the queued refresh then
        // shows the new mode in welcomeModes_.
        if (!state_) return;
        screen_.navigation().setGenerationMode(mode);
        state_->clearErrorLine();
        screen_.notifyChanged();
      },
      welcomeColumn);
  welcomeModes_->setObjectName(QStringLiteral("welcomeGenerationModes"));
  // Equal stretches above and below centre the slogan, composer and modes vertically.
  columnLayout->addStretch(1);
  columnLayout->addWidget(slogan);
  columnLayout->addWidget(welcomeComposerSlot_);
  columnLayout->addWidget(welcomeModes_);
  columnLayout->addStretch(1);
  welcomeScroll_->setWidget(welcomeRow);
  welcomeLayout->addWidget(welcomeScroll_);
  fitWelcomeMargins();
  stack_->addWidget(welcomePage_);

  conversationPage_ = new QWidget(this);
  auto* pageLayout = new QVBoxLayout(conversationPage_);
  pageLayout->setContentsMargins(0, 0, 0, 0);
  QWidget* column = nullptr;
  // Touch platforms get narrower margins, 12 instead of 24.
  const int side = HalvexStyle::isTouchPlatform(this) ? 12 : 24;
  QWidget* row = centredColumn(conversationPage_, &column, side);
  pageLayout->addWidget(row);
  auto* columnBox = new QVBoxLayout(column);
  columnBox->setContentsMargins(side, 0, side, 4);
  columnBox->setSpacing(12);
  historyArea_ = new QWidget(column);
  // The children of historyArea_ are not in a layout; placeHistoryChildren positions them by hand
  // on each resize of the area.
  historyArea_->installEventFilter(this);
  history_ = new HistoryViewport(historyArea_);
  history_->setObjectName(QStringLiteral("historyViewport"));
  const int listSide = HalvexStyle::isTouchPlatform(this) ? 0 : 8;
  // The top padding lets the first row clear the heading overlap plus 20, the height of the fade.
  history_->setListPadding(QMargins(listSide, static_cast<int>(headingOverlap_) + 20, listSide, 12));
  history_->setFollowEnd(screen_.followLatest);
  // The viewport reads its rows from rows_; the destructor clears this link before rows_ is
  // destroyed.
  history_->setSource(rows_.get());
  connect(history_, &HistoryViewport::userScrolled, this, &ChatView::onUserScrolled);
  connect(history_, &HistoryViewport::overscrolledTop, this, &ChatView::loadEarlierNearTop);
  connect(history_, &HistoryViewport::metricsChanged, this, &ChatView::onMetricsChanged);
  topFade_ = new TopFade(historyArea_);
  emptyLabel_ = new QLabel(QStringLiteral("此任务暂无已保存的消息"), historyArea_);
  emptyLabel_->setObjectName(QStringLiteral("emptyHistory"));
  emptyLabel_->setAlignment(Qt::AlignCenter);
  emptyLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
  latestButton_ = outlinedStyledButton(QStringLiteral("回到最新"), [](const QWidget* context) {
    const AppTheme& theme = AppTheme::of(context);
    ButtonStyle style;
    style.background = constantColor(theme.colorScheme.surface());
    style.foreground = constantColor(theme.colorScheme.onSurface());
    style.overlay = HalvexStyle::hoverOverlay(theme.colorScheme);
    style.padding = QMarginsF(12, 6, 14, 6);
    style.cornerRadius = 16;
    style.hasBorder = true;
    style.textStyle = [](const WidgetStates&) { return TextStyle{.size = 13}; };
    return style;
  }, historyArea_);
  latestButton_->setObjectName(QStringLiteral("latestButton"));
  latestButton_->setIconName(QStringLiteral("arrow-down"), 16);
  // The dots sit inside the button and stand in for its arrow icon while a reply streams.
  latestDots_ = new ReplyActivityDots(latestButton_);
  latestDots_->hide();
  // Clicking turns following back on both in the screen state and in the viewport, then jumps to
  // the end and notifies.
  connect(latestButton_, &QAbstractButton::clicked, this, [this] {
    screen_.scrollToLatest(true);
    history_->setFollowEnd(true);
    history_->jumpToEnd();
    screen_.notifyChanged();
  });
  columnBox->addWidget(historyArea_, 1);
  composerSlot_ = new QWidget(column);
  auto* slotLayout = new QVBoxLayout(composerSlot_);
  slotLayout->setContentsMargins(0, 0, 0, 0);
  columnBox->addWidget(composerSlot_, 0);
  stack_->addWidget(conversationPage_);

  // A direct child of ChatView created last, so it lies above the stack; resizeEvent and refresh
  // keep it covering the whole view.
  dropOverlay_ = new DropOverlay(this);
  dropOverlay_->hide();
}

// Only one composer exists at a time. When it has to move between the welcome slot and the
// conversation slot, it is destroyed and built again for the other slot.
void ChatView::ensureComposer(bool inConversation) {
  QWidget* slot = inConversation ? composerSlot_ : welcomeComposerSlot_;
  // Already built for this slot: nothing to do.
  if (composer_ && composerInConversation_ == inConversation) return;
  if (composer_) {
    // Hidden first because deleteLater frees it only when control returns to the event loop.
    composer_->hide();
    composer_->deleteLater();
    composer_ = nullptr;
  }
  const auto& build = WorkspacePageBuilders::registered().composer;
  // Without the composer's builder its place stays empty.
  if (!build) return;
  composer_ = build(screen_, inConversation, slot);
  composerInConversation_ = inConversation;
  if (composer_) {
    slot->layout()->addWidget(composer_);
    composer_->show();
  }
  // The reply actions are told of the current composer, which can be null if the builder returned
  // none.
  actions_->setComposerBox(composer_);
}

// Any number of calls before the event loop runs produce a single refresh.
void ChatView::scheduleRefresh() {
  if (refreshQueued_) return;
  refreshQueued_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        // A direct refresh in between clears the flag, so this queued call then does nothing.
        if (!refreshQueued_) return;
        refreshQueued_ = false;
        refresh();
      },
      Qt::QueuedConnection);
}

void ChatView::refresh() {
  // A refresh now also answers one that was asked for, and a reply's text waiting for its frame.
  refreshQueued_ = false;
  repaints_.cancel();
  // Without a state or a history viewport (no state at construction) there is nothing to refresh.
  if (!state_ || !history_) return;
  const TurnHandle pending = turns_ ? turns_->pending() : nullptr;
  const ChatContentState next = chatContentState(*state_, pending != nullptr);
  contentState_ = next;
  switch (next) {
    case ChatContentState::Loading:
      stack_->setCurrentWidget(loadingPage_);
      // While loading, the composer is only hidden, not destroyed, so it comes back unchanged.
      if (composer_) composer_->hide();
      break;
    case ChatContentState::Welcome:
      stack_->setCurrentWidget(welcomePage_);
      // Keeps the mode buttons in line with the navigation, which the mode callback changes.
      welcomeModes_->setCurrentMode(screen_.navigation().generationMode());
      ensureComposer(false);
      if (composer_) composer_->show();
      break;
    case ChatContentState::Conversation:
      stack_->setCurrentWidget(conversationPage_);
      ensureComposer(true);
      if (composer_) composer_->show();
      break;
  }

  const bool hasBackdrop = appearanceBackdrop(AppAppearance::of(this), this).has_value();
  const bool emptyNewConversation =
      state_->visibleConversation.isEmpty() && state_->history().messages().empty() && pending == nullptr;
  const ChatPaneColors pane = chatPaneColors(AppTheme::of(this).colorScheme, hasBackdrop, emptyNewConversation);
  // A repaint is asked for only when the colours actually changed.
  if (pane != paneColors_) {
    paneColors_ = pane;
    topFade_->update();
    update();
  }
  static_cast<TopFade*>(topFade_)->color = pane.fill;
  rows_->setPaneColor(pane.solid);
  // The fade shows only while the conversation heading is shown above the list.
  topFade_->setVisible(screen_.showsConversationHeading());

  if (next == ChatContentState::Conversation) {
    // The label covers a conversation that has no saved messages and nothing pending.
    emptyLabel_->setVisible(state_->history().messages().empty() && pending == nullptr);
    // A jump to the end that this starts reads the changed rows first (the viewport never lays
    // out rows it has not read).
    history_->setFollowEnd(screen_.followLatest);
    // The mark is stored in the row source before the reload, so rows the reload reads can take it
    // from searchMarkFor.
    updateSearchHit();
    history_->reload();
    const bool streaming = screen_.streaming();
    // While streaming the button drops its icon and shows the dots.
    latestButton_->setIconName(streaming ? QString() : QStringLiteral("arrow-down"), 16);
    latestDots_->setVisible(streaming);
    latestButton_->setVisible(screen_.latestButtonShown);
    // Placed after the dots' visibility is set, because the button's width includes the dots when
    // they show.
    placeHistoryChildren();
  }

  const bool hovering = dropHovering_;
  dropOverlay_->setVisible(hovering);
  if (hovering) {
    dropOverlay_->setGeometry(rect());
    dropOverlay_->raise();
  }
  // The content behind the drop layer is blurred while files hover over it.
  QWidget* content = stack_->currentWidget();
  if (content) {
    // The blur is added once per hover. Setting a null effect removes it again; Qt deletes the
    // effect it replaces.
    if (hovering && !content->graphicsEffect()) {
      auto* blur = new QGraphicsBlurEffect(content);
      blur->setBlurRadius(10);
      content->setGraphicsEffect(blur);
    } else if (!hovering && content->graphicsEffect()) {
      content->setGraphicsEffect(nullptr);
    }
  }
  // Dropping is enabled only while files can be added.
  setAcceptDrops(canAddFiles());
}

// Works out the current search hit, pushes it to every built row widget, and schedules a scroll to
// it when it is new or has moved.
void ChatView::updateSearchHit() {
  std::optional<SearchMark> mark;
  const QString query = screen_.searchQuery();
  if (screen_.searchOpen && !query.isEmpty()) {
    const TurnHandle pending = turns_ ? turns_->pending() : nullptr;
    const auto hits = conversationHits(state_->history().messages(), pending.get(), screen_.streaming(), query);
    if (!hits.empty()) {
      // The hit number is clamped into the found hits: with 3 hits, a hit number of 5 becomes 2.
      const int at = std::clamp(screen_.searchHit(), 0, static_cast<int>(hits.size()) - 1);
      mark = SearchMark{hits[at].first, conversationSearchPattern(query), hits[at].second};
    }
  }
  rows_->setSearchMark(mark);
  for (int index = 0; index < history_->rowCount(); ++index) {
    if (auto* row = qobject_cast<ChatRowWidget*>(history_->rowWidget(index))) row->setSearchHighlight(rows_->searchMarkFor(index));
  }
  // The view moves to a hit when the search stepped or typed, or the hit moved to another place;
  // a rebuild that leaves the hit where it was leaves the view where the reader put it.
  const std::pair<int, int> place = mark ? std::pair{mark->row, mark->occurrence} : std::pair{-1, -1};
  const int generation = screen_.searchGeneration();
  // Moving to a new hit is triggered both by a changed search generation and by a changed row or
  // occurrence.
  const bool moved = generation != lastSearchGeneration_ || place != lastSearchPlace_;
  lastSearchGeneration_ = generation;
  lastSearchPlace_ = place;
  if (!mark || !moved) return;
  // Each new reveal takes a new number, so a reveal still pending from earlier stops at its first
  // check.
  const int reveal = ++revealGeneration_;
  QPointer<ChatView> self(this);
  // Deferred by one event-loop turn so the reload's rows are laid out first.
  QTimer::singleShot(0, this, [self, reveal] {
    if (self) self->revealSearchHit(reveal, 0);
  });
}

// Scrolls the marked row into view and tries to centre its first match. It repeats on later
// event-loop turns while rows get measured again, up to kRevealPasses passes.
void ChatView::revealSearchHit(int reveal, int pass) {
  if (reveal != revealGeneration_ || !history_ || !history_->hasExtents()) return;
  const std::optional<SearchMark>& mark = rows_->searchMark();
  // A mark on a row the viewport does not have leaves the view where it is.
  if (!mark || mark->row >= history_->rowCount()) return;
  const int row = mark->row;
  auto* widget = qobject_cast<ChatRowWidget*>(history_->rowWidget(row));
  ConversationSearchHighlight* highlight = widget ? widget->searchHighlight() : nullptr;
  // Without a highlight the row's top is placed at the top edge of the list, below the padding.
  int target = history_->rowTop(row) - history_->listPadding().top();
  if (highlight != nullptr) {
    // A long reply shows its later blocks a turn at a time; the hit may lie in one of them.
    for (ReplyMarkdownView* markdown : widget->findChildren<ReplyMarkdownView*>()) {
      // The hidden blocks are built first, so a match inside them gets a rectangle.
      if (markdown->hasPendingBlocks()) markdown->buildPendingBlocks();
    }
    const std::vector<QRectF> rects = highlight->matchRects();
    // With no match rectangles, a 1-pixel box at the row's top stands in, putting the row's top
    // near the middle.
    const QRectF box = rects.empty() ? QRectF(0, 0, widget->width(), 1) : rects.front();
    // The match's centre goes to the middle of the viewport: with a row top of 1000, a match
    // centre of 40 and a viewport 600 high, the target is 1000 + 40 - 300 = 740.
    target = history_->rowTop(row) + static_cast<int>(std::lround(box.center().y())) - history_->viewport()->height() / 2;
  }
  target = std::clamp(target, 0, history_->maxScrollOffset());
  // Once the row is built and its hit centred the view stays; rows measured anew on the way
  // need another pass, a few at most.
  if (highlight != nullptr && std::abs(target - history_->scrollOffset()) <= 1) return;
  history_->scrollToOffset(target);
  if (pass >= kRevealPasses) return;
  QPointer<ChatView> self(this);
  QTimer::singleShot(0, this, [self, reveal, pass] {
    if (self) self->revealSearchHit(reveal, pass + 1);
  });
}

// Lays out the children of the history area by hand: the viewport and the empty label fill it, the
// fade takes the top 20 pixels, and the button is centred 8 pixels above the bottom.
void ChatView::placeHistoryChildren() {
  if (!historyArea_) return;
  const QRect area = historyArea_->rect();
  history_->setGeometry(area);
  topFade_->setGeometry(0, 0, area.width(), 20);
  emptyLabel_->setGeometry(area);
  const QSize hint = latestButton_->sizeHint();
  const int dotsExtra = latestDots_->isVisible() ? latestDots_->width() : 0;
  const QSize size(hint.width() + dotsExtra, hint.height());
  latestButton_->setGeometry((area.width() - size.width()) / 2, area.height() - 8 - size.height(), size.width(),
                             size.height());
  // The dots sit 10 pixels from the button's left edge, centred vertically.
  latestDots_->move(10, (size.height() - latestDots_->height()) / 2);
  // Raised so the button stays above the viewport.
  latestButton_->raise();
}

void ChatView::fitWelcomeMargins() {
  // Side margins of 32 where the area is at least 620 wide, else 18; the composer keeps its 760.
  const int side = welcomeScroll_->width() >= 620 ? kWelcomeWideMargin : kWelcomeNarrowMargin;
  welcomeColumn_->layout()->setContentsMargins(side, 0, side, 0);
  // Replaces the maximum width centredColumn set, using 760 instead of kColumnMaxWidth.
  welcomeColumn_->setMaximumWidth(760 + 2 * side);
}

bool ChatView::eventFilter(QObject* watched, QEvent* event) {
  // Both watched widgets only need to react to their own resizes; the event is always passed on.
  if (watched == historyArea_ && event->type() == QEvent::Resize) placeHistoryChildren();
  if (watched == welcomeScroll_ && event->type() == QEvent::Resize) fitWelcomeMargins();
  return QWidget::eventFilter(watched, event);
}

void ChatView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The overlay keeps covering the whole view as it resizes.
  if (dropOverlay_) dropOverlay_->setGeometry(rect());
}

void ChatView::paintEvent(QPaintEvent*) {
  // A transparent fill paints nothing, leaving whatever lies behind the view visible.
  if (paneColors_.fill.alpha() == 0) return;
  QPainter painter(this);
  painter.fillRect(rect(), paneColors_.fill);
}

bool ChatView::event(QEvent* event) {
  // Another theme or backdrop: the pane and its rows take their new colour.
  if (event->type() == AppTheme::changeEvent() || event->type() == AppAppearance::changeEvent()) refresh();
  return QWidget::event(event);
}

void ChatView::onUserScrolled(int delta) {
  // Only an upward scroll (negative delta) can reach the top; either way, following follows the
  // user's new position.
  if (delta < 0) loadEarlierNearTop();
  updateLatestButton(true);
}

void ChatView::loadEarlierNearTop() {
  // Asks only when less than kLoadEarlierExtent lies above the viewport, more history exists, and
  // no earlier load is running.
  if (!state_ || !history_ || history_->extentBefore() >= kLoadEarlierExtent) return;
  ConversationHistory& history = state_->history();
  if (!history.hasEarlier || history.loadingEarlier()) return;
  // Loading turns following off; the rows it puts in front appear above what is read.
  screen_.followLatest = false;
  history_->setFollowEnd(false);
  // The load runs without being awaited; this method returns at once.
  startDetached(history.loadEarlier(), QStringLiteral("load earlier history"));
}

// Merges metric changes into one step on the next event-loop turn. It jumps to the end while
// following, and otherwise only updates the button, without changing following.
void ChatView::onMetricsChanged() {
  if (metricsStepQueued_) return;
  metricsStepQueued_ = true;
  QPointer<ChatView> self(this);
  QTimer::singleShot(0, this, [self] {
    if (!self) return;
    self->metricsStepQueued_ = false;
    if (!self->state_ || !self->state_->isMounted()) return;
    if (self->screen_.followLatest) {
      self->history_->jumpToEnd();
    } else {
      self->updateLatestButton(false);
    }
  });
}

void ChatView::updateLatestButton(bool userScroll) {
  if (!history_ || !history_->hasExtents()) return;
  // The button is wanted when more than one unit of content lies below the viewport and the list
  // can scroll at all.
  const bool shouldShow = history_->extentAfter() > 1 && history_->maxScrollOffset() > 0;
  if (userScroll) {
    // After a user scroll, following is on exactly when the view is at the end.
    screen_.followLatest = !shouldShow;
    history_->setFollowEnd(screen_.followLatest);
  }
  // Notifies only on a real change and while the state is mounted, so repeated scrolls do not
  // cause refresh after refresh.
  if (shouldShow != screen_.latestButtonShown && state_ && state_->isMounted()) {
    screen_.latestButtonShown = shouldShow;
    screen_.notifyChanged();
  }
}

bool ChatView::canAddFiles() const { return actions_ && actions_->canAddFiles(); }

QCoro::Task<> ChatView::addFiles(std::optional<QStringList> files, QStringList typeGroups) {
  // Does nothing while the draft cannot be edited or files are still being read.
  if (!state_ || !canEditDraft(screen_.operationRunning(), screen_.streaming()) || state_->isReadingFiles()) co_return;
  QStringList chosen;
  if (files) {
    chosen = *files;
  } else {
    // Without given paths the file dialog opens, with the type groups joined by ";;" as Qt's
    // filter list expects.
    chosen = QFileDialog::getOpenFileNames(window(), QString(), QString(), typeGroups.join(QStringLiteral(";;")));
  }
  std::vector<PickedChatFile> picked;
  for (const QString& path : chosen) picked.push_back(PickedChatFile{path, std::nullopt, std::nullopt});
  co_await addComposerFiles(state_, std::move(picked));
}

// A drop with no paths shows the error line instead of adding anything.
void ChatView::dropFiles(const QStringList& paths) {
  setDropHovering(false);
  if (!canAddFiles()) return;
  if (paths.isEmpty()) {
    dropNothing();
    return;
  }
  startDetached(addFiles(paths), QStringLiteral("add dropped files"));
}

void ChatView::dropNothing() {
  setDropHovering(false);
  if (!state_) return;
  // The error line appears through the state's own changed signal.
  state_->setErrorLine(kNoDroppedContent);
  emit state_->changed();
}

// Unchanged hovering does nothing; a change schedules a refresh, which shows or hides the overlay
// and the blur.
void ChatView::setDropHovering(bool hovering) {
  if (dropHovering_ == hovering) return;
  dropHovering_ = hovering;
  scheduleRefresh();
}

namespace {

// Only local-file URLs count; any other URL is dropped here.
QStringList localFiles(const QMimeData* mime) {
  QStringList paths;
  if (mime == nullptr || !mime->hasUrls()) return paths;
  for (const QUrl& url : mime->urls()) {
    if (url.isLocalFile()) paths << url.toLocalFile();
  }
  return paths;
}

}  // namespace

void ChatView::dragEnterEvent(QDragEnterEvent* event) {
  // The drop target is off while files cannot be added or a dialog is above the workspace.
  if (!canAddFiles() || hasDialogOver(this)) {
    event->ignore();
    return;
  }
  // Accepted even without local files so text can be dropped; only files turn on the overlay.
  event->acceptProposedAction();
  if (!localFiles(event->mimeData()).isEmpty()) setDropHovering(true);
}

void ChatView::dragMoveEvent(QDragMoveEvent* event) {
  if (!canAddFiles()) {
    event->ignore();
    return;
  }
  // Keeps accepting the drag as it moves, as long as files can still be added.
  event->acceptProposedAction();
}

void ChatView::dragLeaveEvent(QDragLeaveEvent* event) {
  setDropHovering(false);
  QWidget::dragLeaveEvent(event);
}

void ChatView::dropEvent(QDropEvent* event) {
  setDropHovering(false);
  const QMimeData* mime = event->mimeData();
  // Local files win over text when a drop carries both.
  const QStringList files = localFiles(mime);
  event->acceptProposedAction();
  if (!files.isEmpty()) {
    dropFiles(files);
    return;
  }
  if (mime != nullptr && mime->hasText() && !mime->text().isEmpty()) {
    // Text goes where the host's dropped text goes: into the composer, when dropped on it.
    if (actions_) actions_->dropSelection(mime->text(), mapTo(window(), event->position().toPoint()));
    return;
  }
  // Neither files nor non-empty text: the drop only shows the error line.
  dropNothing();
}

// Registers the page builder, which gives null when the screen has no workspace state.
void installChatView() {
  WorkspacePageBuilders::registered().chatView = [](WorkspaceScreenState& state, bool headingShown,
                                                    double headingOverlap, QWidget* parent) -> QWidget* {
    if (state.workspaceState() == nullptr) return nullptr;
    return new ChatView(state, headingShown, headingOverlap, parent);
  };
}

}  // namespace halvex
