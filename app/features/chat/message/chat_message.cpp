/*
 * Builds one chat message as a vertical column of sections and refreshes them from
 * ChatMessageInputs. rebuild derives the view model from the inputs, the locally loaded tool steps
 * and the logged shell commands; it recreates the section widgets only on the first build, a role
 * change or a theme change, then runs each section's rebuild step in a fixed order. setInputs and
 * setCards ignore equal data, and a changed trace log path drops the old steps and loads new ones
 * asynchronously, which ends in another rebuild.
 */
#include "app/features/chat/message/chat_message.h"

#include <QEvent>
#include <QVBoxLayout>

#include "app/core/async/detached.h"
#include "app/core/theme/app_theme.h"
#include "app/core/widgets/app_icon.h"
#include "app/core/widgets/hover_tracker.h"
#include "app/features/chat/message/chat_message_sections.h"

namespace halvex {

namespace message_sections {

// A bare widget whose box layout runs in DIRECTION; callers add it to the column and fill its
// layout.
QWidget* box(QWidget* parent, QBoxLayout::Direction direction, QMargins margins, int spacing) {
  auto* widget = new QWidget(parent);
  auto* layout = new QBoxLayout(direction, widget);
  layout->setContentsMargins(margins);
  layout->setSpacing(spacing);
  return widget;
}

void clearLayout(QLayout* layout) {
  // Empties the layout item by item; nested layouts are emptied first, then deleted together with
  // their item.
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* widget = item->widget()) {
      // Out of the tree at once (nothing finds or paints it), deleted once its events are done.
      widget->hide();
      widget->setParent(nullptr);
      widget->deleteLater();
    }
    if (QLayout* inner = item->layout()) clearLayout(inner);
    delete item;
  }
}

}  // namespace message_sections

using message_sections::box;
using message_sections::clearLayout;

namespace {

// How long the copy button keeps its copied look before tickTimer_ clears it.
constexpr int kCopiedMilliseconds = 1200;

}  // namespace

QColor chatIconColor(const QWidget* context) { return AppTheme::of(context).colorScheme.onSurfaceVariant(); }

AppIcon* chatActionIcon(const QWidget* context, const QString& name, QWidget* parent) {
  return new AppIcon(name, chatIconColor(context), std::nullopt, 16, parent);
}

ChatMessage::ChatMessage(ChatMessageInputs inputs, ChatMessageDelegate* delegate, QWidget* parent)
    : QWidget(parent), delegate_(delegate), sections_(std::make_unique<Sections>()) {
  setAttribute(Qt::WA_Hover);
  // Any hover change, in or out, refreshes the meta line's visibility.
  hover_ = new HoverTracker(this, [this](bool) { updateMetaVisibility(); });
  tickTimer_.setSingleShot(true);
  tickTimer_.setInterval(kCopiedMilliseconds);
  connect(&tickTimer_, &QTimer::timeout, this, [this] {
    copied_ = false;
    updateCopyButton();
  });
  inputs_ = std::move(inputs);
  rebuild(false);
  // The tool steps, when a log path is given, arrive after this first build and cause a second
  // one.
  if (inputs_.toolTraceLogPath) loadLocalSteps();
}

ChatMessage::~ChatMessage() {
  tickTimer_.stop();
  if (menu_) menu_->deleteLater();
}

ChatMessageDelegate& ChatMessage::delegate() const {
  static SimpleChatMessageDelegate nothing;
  // Without a delegate, a shared static SimpleChatMessageDelegate stands in, so callers never test
  // for null.
  return delegate_ != nullptr ? *delegate_ : nothing;
}

std::function<ReplySelection::Actions()> ChatMessage::selectionActions() {
  QPointer<ChatMessage> self(this);
  // The actions are built when asked for, from the inputs at that moment; once the message is gone
  // the set is empty.
  return [self]() -> ReplySelection::Actions {
    ReplySelection::Actions actions;
    if (!self) return actions;
    const ChatMessageInputs& inputs = self->inputs_;
    ChatMessageDelegate* delegate = &self->delegate();
    // The delegate outlives the message; a copy of the text is handed on, since an action may
    // rebuild this message.
    if (inputs.can(ChatMessageAction::QuoteSelection)) actions.quote = [delegate](const QString& text) { delegate->quoteSelection(text); };
    if (inputs.can(ChatMessageAction::AskSelection)) actions.ask = [delegate](const QString& text) { delegate->askAboutSelection(text); };
    if (inputs.can(ChatMessageAction::SearchSelection)) actions.search = [delegate](const QString& text) { delegate->searchSelection(text); };
    if (inputs.can(ChatMessageAction::DropSelection)) {
      actions.drop = [delegate](const QString& text, QPoint global) { delegate->dropSelection(text, global, false); };
    }
    return actions;
  };
}

bool ChatMessage::isHovered() const { return hover_->isHovered(); }

void ChatMessage::setInputs(ChatMessageInputs inputs) {
  // The row hands over its data on every refresh; equal data shows the same message.
  if (inputs == inputs_) return;
  // A role change needs a full rebuild, since the column's margins and alignment depend on it; a
  // new log path clears the old steps and advances the generation for a load still running on the
  // old path.
  const bool pathChanged = inputs.toolTraceLogPath != inputs_.toolTraceLogPath;
  const bool userChanged = inputs.isUser != inputs_.isUser;
  inputs_ = std::move(inputs);
  if (pathChanged) {
    localSteps_.clear();
    loggedCommands_.clear();
    localStepsGeneration_.advance();
  }
  rebuild(userChanged);
  // The new path's steps load after the rebuild, which meanwhile shows the message without them.
  if (pathChanged && inputs_.toolTraceLogPath) loadLocalSteps();
}

void ChatMessage::setCards(ChatMessageCards cards) {
  if (cards == cards_) return;
  cards_ = std::move(cards);
  // Only the cards and meta sections depend on the cards, so nothing else is rebuilt.
  rebuildCards();
  rebuildMetaLine();
  updateGeometry();
}

void ChatMessage::loadLocalSteps() {
  if (!inputs_.toolTraceLogPath) return;
  localStepsGeneration_.advance();
  const QString path = *inputs_.toolTraceLogPath;
  // Everything comes in as parameters, which are copied into the coroutine's frame; lambda
  // captures would live in the lambda object, which is gone once this call returns.
  auto load = [](ChatMessage* self, StillCurrent current, QCoro::Task<std::vector<Json>> reading,
                 QString path) -> QCoro::Task<> {
    std::vector<Json> steps = co_await std::move(reading);
    // An empty step list changes nothing: earlier steps stay and no rebuild runs.
    if (!current || steps.empty()) co_return;
    // The path is compared again, since the inputs may have moved to another log during the read.
    if (self->inputs_.toolTraceLogPath != path) co_return;
    // The steps name their commands by shell log line: a stored reply shows them from its log.
    std::vector<ShellEntry> commands;
    // Commands are read from the shell log only when the inputs carry no shell entries of their
    // own.
    if (const std::optional<ShellLog> log = self->inputs_.shellLog; log && self->inputs_.shellEntries.empty()) {
      auto commandsRead = log->read();
      commands = co_await std::move(commandsRead);
      if (!current || self->inputs_.toolTraceLogPath != path) co_return;
    }
    self->localSteps_ = std::move(steps);
    self->loggedCommands_ = std::move(commands);
    self->rebuild(false);
  };
  startDetached(load(this, StillCurrent(this, {&localStepsGeneration_}), delegate().readToolTraceLog(path), path),
                QStringLiteral("读取工具步骤记录"));
}

void ChatMessage::rebuild(bool full) {
  Sections& s = *sections_;
  derived_ = ChatMessageModel::derive(inputs_, localSteps_, collapsedSteps_, AppTheme::of(this).platform,
                                      loggedCommands_);
  // Sections are recreated on the first build or when asked; otherwise the existing ones are
  // updated in place.
  if (full || !s.built) {
    // The row's prepared cards outlive the section that shows them.
    for (QWidget* card : {cards_.fileChanges.data(), cards_.generatedMedia.data(), cards_.failure.data()}) {
      if (!card) continue;
      card->hide();
      card->setParent(this);
    }
    if (QLayout* old = layout()) {
      clearLayout(old);
      delete old;
    }
    sections_ = std::make_unique<Sections>();
    Sections& fresh = *sections_;
    fresh.built = true;
    fresh.isUser = inputs_.isUser;
    const bool touch = derived_.touch;
    fresh.column = new QVBoxLayout(this);
    fresh.column->setSpacing(0);
    // User messages are indented on the left by 72, or 32 on touch, which keeps them on the right;
    // the bottom margin is 12 on touch, 6 otherwise.
    fresh.column->setContentsMargins(inputs_.isUser ? (touch ? 32 : 72) : 0, 0, 0, touch ? 12 : 6);
    const Qt::Alignment side = inputs_.isUser ? Qt::AlignRight : Qt::Alignment();
    // Every section starts hidden; for user messages it is right-aligned unless ALIGNED is false.
    const auto add = [&](QWidget* widget, bool aligned = true) {
      fresh.column->addWidget(widget, 0, aligned ? side : Qt::Alignment());
      widget->hide();
      return widget;
    };
    fresh.header = add(box(this, QBoxLayout::LeftToRight, QMargins(0, 0, 0, 5), 0));
    fresh.skillLine = add(box(this, QBoxLayout::LeftToRight, QMargins(0, 0, 0, 8), 6));
    fresh.leadingProgress = static_cast<ReplyProgressView*>(add(new ReplyProgressView(this)));
    fresh.leadingProgress->setObjectName(QStringLiteral("chatLeadingProgress"));
    fresh.activityPanel = add(box(this, QBoxLayout::TopToBottom, QMargins(0, 0, 0, touch ? 6 : 10)));
    fresh.cancelledTop = static_cast<QLabel*>(add(new QLabel(this)));
    fresh.attachments = add(box(this, QBoxLayout::TopToBottom, QMargins(0, 0, 0, inputs_.isUser ? 0 : 6), 6));
    fresh.userGap = add(new QWidget(this));
    fresh.userGap->setFixedHeight(12);
    // The body takes the side alignment only for user messages; a reply's body, like the cards
    // section, stays unaligned and spans the column.
    fresh.body = add(box(this, QBoxLayout::TopToBottom, inputs_.isUser ? QMargins() : QMargins(0, 3, 0, 3)),
                     inputs_.isUser);
    // Only replies get a ReplySelection, and its actions are resolved each time they are
    // requested.
    if (!inputs_.isUser) fresh.selection = new ReplySelection(fresh.body, selectionActions());
    fresh.trailingProgress = static_cast<ReplyProgressView*>(add(new ReplyProgressView(this)));
    fresh.trailingProgress->setObjectName(QStringLiteral("chatTrailingProgress"));
    fresh.cards = add(box(this, QBoxLayout::TopToBottom, QMargins()), false);
    fresh.cancelledBottom = static_cast<QLabel*>(add(new QLabel(this)));
    fresh.meta = add(new QWidget(this));
  }
  rebuildHeader();
  rebuildProgressAndActivity();
  rebuildAttachments();
  rebuildBody();
  rebuildCards();
  rebuildMetaLine();
  updateGeometry();
}

// Height follows width when the column's layout does; with no layout yet, heightForWidth gives 0.
bool ChatMessage::hasHeightForWidth() const { return layout() && layout()->hasHeightForWidth(); }

int ChatMessage::heightForWidth(int width) const {
  QLayout* column = layout();
  if (!column) return 0;
  // A column that does not trade height for width reports its size hint's height.
  return column->hasHeightForWidth() ? column->totalHeightForWidth(width) : column->totalSizeHint().height();
}

QSize ChatMessage::sizeHint() const {
  QLayout* column = layout();
  return column ? column->totalSizeHint() : QSize();
}

bool ChatMessage::event(QEvent* event) {
  if (event->type() == AppTheme::changeEvent()) {
    // Colours and fonts are read when a section is built: a new theme builds them all again.
    rebuild(true);
  }
  return QWidget::event(event);
}

}  // namespace halvex
