/*
 * Shows the visible conversation's recent-list record as a header row with three parts: a folder
 * icon (or a spinner while its media jobs are watched), the title elided to the label's width, and
 * a menu button. refresh rebuilds all three from the screen state and runs on each of its changed
 * signals. openMenu builds a fresh menu whose entries start select detached, and select re-reads
 * the record before it passes the entry on to the screen, to ConversationOperations or to
 * copyConversation. A finished copy stores the id and starts a single-shot timer whose timeout
 * clears it, so the button shows a check for kCopiedMs.
 */
#include "app/shell/conversation_heading.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QStackedWidget>
#include <QToolButton>
#include <cmath>

#include "app/core/api/api_client.h"
#include "app/core/api/json_flag.h"
#include "app/core/api/service_paths.h"
#include "app/core/async/detached.h"
#include "app/core/theme/halvex_style.h"
#include "app/core/widgets/app_icon.h"
#include "app/core/widgets/arc_spinner.h"
#include "app/features/chat/message/chat_message.h"
#include "app/features/workspace_pages.h"
#include "app/session/conversation_history.h"
#include "app/session/conversation_list.h"
#include "app/session/conversation_operations.h"
#include "app/session/media_watches.h"
#include "app/session/turn_engine.h"
#include "app/session/workspace_screen_state.h"
#include "app/session/workspace_state.h"
#include "app/shell/sidebar/sidebar_parts.h"
#include "app/shell/workspace_menu_bar.h"

namespace halvex {

namespace {

// Returns an empty string when NAME is absent or is not a string, so callers treat both cases as
// no value.
QString headingField(const Json& record, const char* name) {
  const auto found = record.find(name);
  return found != record.end() && found->is_string() ? QString::fromStdString(found->get<std::string>()) : QString();
}

}  // namespace

ConversationHeading::ConversationHeading(WorkspaceScreenState& screen, QWidget* parent)
    : QWidget(parent), screen_(&screen) {
  setObjectName(QStringLiteral("conversationHeading"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);

  // Page 0 is the folder icon and page 1 the spinner; refresh switches between them by these
  // indices.
  mark_ = new QStackedWidget(this);
  mark_->setFixedSize(15, 15);
  mark_->addWidget(new AppIcon(QStringLiteral("folder-closed"), 15, mark_));
  auto* spinner = new ArcSpinner(14, 1.6, 1.5, [this] { return chatIconColor(this); }, 30, 60, mark_);
  spinner->setAccessibleName(QStringLiteral("生成中"));
  mark_->addWidget(spinner);
  row->addWidget(mark_, 0, Qt::AlignVCenter);

  title_ = new QLabel(this);
  title_->setObjectName(QStringLiteral("conversationHeadingTitle"));
  title_->setTextFormat(Qt::PlainText);
  // The ignored horizontal policy lets the layout shrink the label below its text, and refresh
  // then elides the title to whatever width it gets.
  title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  QFont font = title_->font();
  font.setPixelSize(14);
  font.setWeight(QFont::DemiBold);
  title_->setFont(font);
  row->addWidget(title_, 1, Qt::AlignVCenter);

  menuButton_ = new QToolButton(this);
  menuButton_->setObjectName(QStringLiteral("conversationHeadingMenu"));
  menuButton_->setToolTip(QStringLiteral("对话操作"));
  menuButton_->setAccessibleName(QStringLiteral("对话操作"));
  menuButton_->setAutoRaise(true);
  menuButton_->setIconSize(QSize(16, 16));
  menuButton_->setFixedSize(28, 28);
  connect(menuButton_, &QToolButton::clicked, this, [this] { openMenu(); });
  row->addWidget(menuButton_, 0, Qt::AlignVCenter);
  row->addStretch(0);

  copiedTimer_.setSingleShot(true);
  copiedTimer_.setInterval(kCopiedMs);
  // When the copied marker expires, refresh puts the dots icon back.
  connect(&copiedTimer_, &QTimer::timeout, this, [this] {
    copiedId_.clear();
    refresh();
  });
  connect(&screen, &WorkspaceScreenState::changed, this, &ConversationHeading::refresh);
  refresh();
}

std::optional<Json> ConversationHeading::record() const {
  // Returns nothing when the screen is gone, has no workspace state, or the visible id is not in
  // the conversation list.
  if (!screen_ || !screen_->workspaceState()) return std::nullopt;
  const Json* found = screen_->workspaceState()->conversations().find(screen_->visibleConversationId());
  if (!found) return std::nullopt;
  return *found;
}

void ConversationHeading::refresh() {
  if (!screen_) return;
  const std::optional<Json> shown = record();
  const QString id = shown ? headingField(*shown, "id") : QString();
  TurnEngine* engine = screen_->turnEngine();
  // Media watches decide the spinner, and an empty id (no record) always shows the folder.
  const bool generating = engine && !id.isEmpty() && engine->mediaWatches().isWatching(id);
  mark_->setCurrentIndex(generating ? 1 : 0);
  const QString title = shown ? headingField(*shown, "title") : QString();
  // The tooltip and the fullTitle property are reset only when the title differs from the stored
  // one, or when the label's emptiness disagrees with the title's.
  if (title_->property("fullTitle").toString() != title || title_->text().isEmpty() != title.isEmpty()) {
    title_->setProperty("fullTitle", title);
    title_->setToolTip(title);
  }
  title_->setText(title_->fontMetrics().elidedText(title, Qt::ElideRight, std::max(0, title_->width())));
  // Before the label is laid out its width is zero, so the full title is set instead of a text
  // elided to no width.
  if (title_->width() <= 0) title_->setText(title);
  const bool copied = !id.isEmpty() && copiedId_ == id;
  menuButton_->setIcon(menuIcon(copied ? QStringLiteral("check") : QStringLiteral("dots"), chatIconColor(this)));
  // The menu is offered only while the screen is idle and a record exists; openMenu checks this
  // same enabled state.
  menuButton_->setEnabled(screen_->isIdle() && shown.has_value());
}

QMenu* ConversationHeading::openMenu() {
  const std::optional<Json> shown = record();
  // Returns nullptr when there is no record or the button is disabled, so a call made after such a
  // change opens nothing.
  if (!shown || !screen_ || !menuButton_->isEnabled()) return nullptr;
  // Only one menu is open at a time; the old one deletes itself on close.
  if (menu_) menu_->close();
  const bool pinned = jsonIsTrue(*shown, "pinned");
  const QColor ink = palette().color(QPalette::WindowText);
  auto* menu = new QMenu(this);
  menu->setObjectName(QStringLiteral("conversationHeadingMenu"));
  menu->setAttribute(Qt::WA_DeleteOnClose);
  styleMenuPanel(menu, this);
  const int chatFont = screen_->workspaceState() ? screen_->workspaceState()->chatFontSize
                                                 : WorkspaceState::kDefaultChatFontSize;
  // The width scales with the chat font: with an interface scale of 1.0 it is 7 × 14 + 52 = 150
  // px.
  menu->setFixedWidth(static_cast<int>(std::lround(7 * 14 * HalvexStyle::interfaceScale(chatFont) + 52)));
  // The actions hold a guarded pointer, so a trigger that arrives after the heading is destroyed
  // does nothing.
  QPointer<ConversationHeading> self(this);
  auto add = [&](const QString& identifier, const QString& icon, const QString& label) {
    QAction* action = icon.isEmpty() ? menu->addAction(label) : menu->addAction(menuIcon(icon, ink), label);
    action->setObjectName(identifier);
    connect(action, &QAction::triggered, this, [self, identifier] {
      if (self) startDetached(self->select(identifier), QStringLiteral("conversation heading"));
    });
    return action;
  };
  add(QStringLiteral("inputMode"), {}, QStringLiteral("电脑操作方式"));
  add(QStringLiteral("rename"), QStringLiteral("pencil"), QStringLiteral("重命名"));
  add(QStringLiteral("pin"), QStringLiteral("pin"), pinned ? QStringLiteral("取消置顶") : QStringLiteral("置顶聊天"));
  add(QStringLiteral("copy"), QStringLiteral("copy"), QStringLiteral("复制"));
  add(QStringLiteral("window"), QStringLiteral("external-link"), QStringLiteral("新窗口打开"));
  // A conversation cannot be deleted under its own running reply.
  add(QStringLiteral("delete"), QStringLiteral("trash"), QStringLiteral("删除"))->setEnabled(!screen_->streaming());
  menu_ = menu;
  // The right edges are aligned: the menu's left edge sits at the button's width minus the menu's
  // width, just below the button.
  menu->popup(menuButton_->mapToGlobal(QPoint(menuButton_->width() - menu->width(), menuButton_->height())));
  return menu;
}

QCoro::Task<> ConversationHeading::select(QString identifier) {
  QPointer<ConversationHeading> self(this);
  const std::optional<Json> shown = record();
  // The record is looked up again here, since the visible conversation may have changed while the
  // menu was open.
  if (!shown || !screen_) co_return;
  QPointer<WorkspaceScreenState> screen = screen_;
  WorkspaceState* state = screen->workspaceState();
  const QString id = headingField(*shown, "id");
  // The entries inputMode, copy and window need only the screen. The other entries need the
  // workspace state and are skipped without it, and an unknown identifier does nothing.
  if (identifier == QLatin1String("inputMode")) {
    co_await screen->chooseDesktopInputMode(id);
  } else if (identifier == QLatin1String("copy")) {
    co_await copyConversation(*shown);
  } else if (identifier == QLatin1String("window")) {
    co_await screen->openChatWindow(id);
  } else if (state) {
    ConversationOperations& operations = ConversationOperations::of(*state);
    if (identifier == QLatin1String("rename")) {
      co_await operations.renameConversation(*shown);
    } else if (identifier == QLatin1String("pin")) {
      co_await operations.toggleConversationPin(*shown);
    } else if (identifier == QLatin1String("delete") && !screen->streaming()) {
      co_await operations.deleteConversation(*shown);
    }
  }
}

QCoro::Task<> ConversationHeading::copyConversation(Json record) {
  QPointer<ConversationHeading> self(this);
  QPointer<WorkspaceScreenState> screen = screen_;
  if (!screen || !screen->workspaceState()) co_return;
  QPointer<WorkspaceState> state = screen->workspaceState();
  const QString id = headingField(record, "id");
  // The closure captures guarded pointers and its own copy of the record, since the heading or the
  // state may be destroyed while the message load is awaited.
  auto run = state->perform([self, state, id, record]() -> QCoro::Task<> {
    std::vector<Json> messages;
    // The loaded history serves only when nothing earlier is left on the service.
    if (!state->history().hasEarlier && id == state->visibleConversation) {
      messages = state->history().messages();
    } else {
      // Otherwise the whole list is requested from the service and its rows are read from the
      // answer.
      auto load = state->api()->request(conversationPath(id, QStringLiteral("/messages")));
      const Json answer = co_await std::move(load);
      messages = rows(answer);
    }
    // The clipboard is written even if the heading is gone; only the copied marker below needs the
    // heading and a mounted state.
    QGuiApplication::clipboard()->setText(ConversationOperations::shareText(record, messages));
    if (!self || !state || !state->isMounted()) co_return;
    // Stopping and then starting restarts the 1.2 s window when a conversation is copied again
    // before the marker expired.
    self->copiedTimer_.stop();
    self->copiedId_ = id;
    self->copiedTimer_.start();
    self->refresh();
  });
  co_await std::move(run);
}

void registerConversationHeading() {
  WorkspacePageBuilders::registered().conversationHeading = [](WorkspaceScreenState& screen,
                                                               QWidget* parent) -> QWidget* {
    // Without workspace state no heading is built, and the builder returns nullptr.
    if (!screen.workspaceState()) return nullptr;
    return new ConversationHeading(screen, parent);
  };
}

}  // namespace halvex
