/*
 * Builds the side chat page from a SelectionChat: a scrolling list of finished exchanges and the
 * question in flight, an error line, the quoted passage with a remove button, and a question field
 * beside a send button. Each changed signal of the chat runs rebuild. It remakes the list only
 * when the exchange count or the text in flight differs from what it last showed, and it always
 * refreshes the error, quote, field and button. Typing goes straight back into the chat's input,
 * and send starts the chat's own send task without awaiting it. registerSelectionChat makes the
 * page exist only for a visible conversation that has a side chat.
 */
#include "app/features/chat/selection_chat_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/core/async/detached.h"
#include "app/core/theme/app_theme.h"
#include "app/core/widgets/app_icon.h"
#include "app/features/browser/right_pane_pages.h"
#include "app/session/model_choices.h"
#include "app/session/selection_chat.h"
#include "app/session/workspace_screen_state.h"
#include "app/session/workspace_state.h"

namespace halvex {

namespace {

// The quoted passage: secondary ink, at most three lines, a bar on its left edge.
QWidget* sideChatQuote(const QString& text, QWidget* parent, QLabel** label = nullptr) {
  // The bar and the label share one row; the label alone stretches, so the 3 px bar keeps its
  // width however wide the pane gets.
  auto* block = new QWidget(parent);
  auto* row = new QHBoxLayout(block);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  auto* bar = new QWidget(block);
  bar->setFixedWidth(3);
  bar->setAutoFillBackground(true);
  QPalette barPalette = bar->palette();
  barPalette.setColor(QPalette::Window, AppTheme::of(parent).colorScheme.outlineVariant());
  bar->setPalette(barPalette);
  row->addWidget(bar);
  auto* quote = new QLabel(block);
  quote->setObjectName(QStringLiteral("sideChatQuote"));
  quote->setTextFormat(Qt::PlainText);
  quote->setWordWrap(true);
  QPalette ink = quote->palette();
  ink.setColor(QPalette::WindowText, AppTheme::of(parent).colorScheme.onSurfaceVariant());
  quote->setPalette(ink);
  // Three lines at most: the text is cut to what three lines hold, with an ellipsis.
  const QFontMetrics metrics(quote->font());
  // The cap is three line spacings plus 2 px: with a 17 px line spacing the label stops at 53 px,
  // and any wrapped lines beyond that are hidden by the height.
  quote->setMaximumHeight(metrics.lineSpacing() * 3 + 2);
  // Independent of the height cap, the text is cut at 600 characters: a 650-character passage
  // shows its first 600 plus an ellipsis, while the tooltip carries up to 2000.
  QString shown = text.left(600);
  if (shown.size() < text.size()) shown += QStringLiteral("…");
  quote->setText(shown);
  quote->setToolTip(text.left(2000));
  row->addWidget(quote, 1);
  // The out pointer is optional; the panel uses it to keep its quote label so rebuild can change
  // the text later without remaking the block.
  if (label) *label = quote;
  return block;
}

// Plain text format, so a question or reply holding markup shows it literally; only finished
// exchanges are made selectable.
QLabel* sideChatLine(const QString& text, QWidget* parent, bool selectable) {
  auto* line = new QLabel(text, parent);
  line->setTextFormat(Qt::PlainText);
  line->setWordWrap(true);
  if (selectable) line->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  return line;
}

}  // namespace

SelectionChatPanel::SelectionChatPanel(WorkspaceScreenState& screen, SelectionChat& chat, QWidget* parent)
    : QWidget(parent), screen_(&screen), chat_(&chat) {
  setObjectName(QStringLiteral("selectionChatPanel"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(12, 8, 12, 12);
  column->setSpacing(8);

  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  list_ = new QWidget(scroll);
  listLayout_ = new QVBoxLayout(list_);
  listLayout_->setContentsMargins(0, 0, 0, 0);
  listLayout_->setSpacing(10);
  scroll->setWidget(list_);
  column->addWidget(scroll, 1);
  // The list is anchored at the bottom: a new exchange shows without scrolling.
  connect(scroll->verticalScrollBar(), &QScrollBar::rangeChanged, scroll,
          [scroll](int, int max) { scroll->verticalScrollBar()->setValue(max); });

  error_ = new QLabel(this);
  error_->setObjectName(QStringLiteral("sideChatError"));
  error_->setWordWrap(true);
  QPalette errorInk = error_->palette();
  errorInk.setColor(QPalette::WindowText, AppTheme::of(this).colorScheme.error());
  error_->setPalette(errorInk);
  column->addWidget(error_);

  quoteRow_ = new QWidget(this);
  auto* quoteLayout = new QHBoxLayout(quoteRow_);
  quoteLayout->setContentsMargins(0, 0, 0, 0);
  // The quote label starts empty and is reached later through quote_; rebuild fills it and shows
  // or hides the row.
  quoteLayout->addWidget(sideChatQuote(QString(), quoteRow_, &quote_), 1);
  removeQuote_ = new QToolButton(quoteRow_);
  removeQuote_->setAutoRaise(true);
  removeQuote_->setToolTip(QStringLiteral("移除引用"));
  removeQuote_->setAccessibleName(QStringLiteral("移除引用"));
  removeQuote_->setIcon(QIcon(QPixmap::fromImage(AppIcon::render(QStringLiteral("x"), palette().color(QPalette::WindowText).rgb(), 16))));
  connect(removeQuote_, &QToolButton::clicked, this, [this] {
    // Selecting an empty quote is how the passage is dropped; the row hides once rebuild sees the
    // chat's quote empty.
    if (chat_) chat_->select(QString());
  });
  quoteLayout->addWidget(removeQuote_, 0, Qt::AlignTop);
  column->addWidget(quoteRow_);

  auto* inputRow = new QHBoxLayout;
  field_ = new QPlainTextEdit(this);
  field_->setObjectName(QStringLiteral("sideChatField"));
  field_->setPlaceholderText(QStringLiteral("输入你的问题"));
  field_->setTabChangesFocus(true);
  // The field grows from one line to five, plus 14 px for frame and margins: with a 17 px line
  // spacing that is 31 to 99 px.
  const int line = field_->fontMetrics().lineSpacing();
  field_->setMinimumHeight(line + 14);
  field_->setMaximumHeight(line * 5 + 14);
  // Filled before textChanged is connected, so the initial text is not written back into the chat.
  field_->setPlainText(chat.input);
  connect(field_, &QPlainTextEdit::textChanged, this, [this] {
    if (chat_) chat_->setInput(field_->toPlainText());
  });
  inputRow->addWidget(field_, 1);
  send_ = new QToolButton(this);
  send_->setObjectName(QStringLiteral("sideChatSend"));
  send_->setToolTip(QStringLiteral("发送侧边提问"));
  send_->setAccessibleName(QStringLiteral("发送侧边提问"));
  send_->setIcon(QIcon(QPixmap::fromImage(AppIcon::render(QStringLiteral("arrow-up"), palette().color(QPalette::WindowText).rgb(), 32))));
  send_->setIconSize(QSize(16, 16));
  send_->setFixedSize(32, 32);
  connect(send_, &QToolButton::clicked, this, &SelectionChatPanel::send);
  inputRow->addWidget(send_, 0, Qt::AlignBottom);
  column->addLayout(inputRow);

  // Connected first and then run once, so the panel shows the chat's current state without waiting
  // for a change.
  connect(&chat, &SelectionChat::changed, this, &SelectionChatPanel::rebuild);
  rebuild();
  // Focus is set only once control returns to the event loop, after the pane has placed the panel;
  // the field as context object drops the call if the field is gone by then.
  QTimer::singleShot(0, field_, [field = field_] { field->setFocus(); });
}

void SelectionChatPanel::send() {
  if (!chat_ || !screen_ || !screen_->workspaceState()) return;
  WorkspaceState* state = screen_->workspaceState();
  // The task is handed to startDetached and not awaited; the panel follows its progress only
  // through the chat's own changes.
  startDetached(chat_->send(state->api(), state->models().selectedModel()), QStringLiteral("side chat question"));
}

// findChildren searches recursively, so labels inside quote blocks are included; empty labels are
// skipped.
QStringList SelectionChatPanel::shownTexts() const {
  QStringList texts;
  for (const QLabel* label : list_->findChildren<QLabel*>()) {
    if (!label->text().isEmpty()) texts << label->text();
  }
  return texts;
}

void SelectionChatPanel::rebuild() {
  if (!chat_) return;
  SelectionChat& chat = *chat_;
  const int exchanges = static_cast<int>(chat.exchanges().size());
  const QString sending = chat.sending().value_or(QString());
  // shownExchanges_ starts at -1, so the first call always builds, even for a chat with no
  // exchanges. Later calls that change only the error, quote or input leave the list widgets in
  // place.
  if (exchanges != shownExchanges_ || sending != shownSending_) {
    shownExchanges_ = exchanges;
    shownSending_ = sending;
    // Every item is taken out, the stretch included, and the widgets are deleted at once before
    // the list is rebuilt.
    while (QLayoutItem* item = listLayout_->takeAt(0)) {
      if (QWidget* widget = item->widget()) delete widget;
      delete item;
    }
    // The stretch goes in first, so a short list sits against the bottom of the scroll area.
    listLayout_->addStretch(1);
    for (const SelectionChat::Exchange& exchange : chat.exchanges()) {
      if (!exchange.quote.isEmpty()) listLayout_->addWidget(sideChatQuote(exchange.quote, list_));
      QLabel* question = sideChatLine(exchange.question, list_, true);
      QFont bold = question->font();
      bold.setWeight(QFont::DemiBold);
      question->setFont(bold);
      listLayout_->addWidget(question);
      listLayout_->addWidget(sideChatLine(exchange.reply, list_, true));
    }
    // The question in flight and a thinking line follow the finished exchanges; neither is
    // selectable, since both vanish when the reply arrives.
    if (chat.sending()) {
      listLayout_->addWidget(sideChatLine(*chat.sending(), list_, false));
      listLayout_->addWidget(sideChatLine(QStringLiteral("正在思考"), list_, false));
    }
  }
  error_->setText(chat.error().value_or(QString()));
  error_->setVisible(chat.error().has_value());
  quoteRow_->setVisible(!chat.quote().isEmpty());
  QString shown = chat.quote().left(600);
  if (shown.size() < chat.quote().size()) shown += QStringLiteral("…");
  quote_->setText(shown);
  // Compared first: setting the same text again would reset the cursor and emit textChanged back
  // into the chat.
  if (field_->toPlainText() != chat.input) field_->setPlainText(chat.input);
  field_->setReadOnly(chat.sending().has_value());
  // Send is enabled only when nothing is in flight and the input holds more than whitespace.
  send_->setEnabled(!chat.sending() && !chat.input.trimmed().isEmpty());
}

// Both slot functions make the same lookup by visible conversation id; build returns nullptr when
// has would have said no.
void registerSelectionChat() {
  browser::RightPanePages::SideChatSlot& slot = browser::RightPanePages::sideChat();
  slot.has = [](WorkspaceScreenState& screen) {
    WorkspaceState* state = screen.workspaceState();
    return state && SideChats::of(*state).find(screen.visibleConversationId()) != nullptr;
  };
  slot.build = [](WorkspaceScreenState& screen, QWidget* parent) -> QWidget* {
    WorkspaceState* state = screen.workspaceState();
    SelectionChat* chat = state ? SideChats::of(*state).find(screen.visibleConversationId()) : nullptr;
    return chat ? new SelectionChatPanel(screen, *chat, parent) : nullptr;
  };
}

}  // namespace halvex
