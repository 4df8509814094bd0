/*
 * Provides the conversation view's rows: ChatMessageRows answers the list's questions (row count,
 * a key per row, building and updating a row widget) from the workspace history plus the
 * TurnEngine's pending turn. It also carries out what message widgets ask for by passing it to
 * ChatReplyActions, mostly as detached tasks. Each row is a ChatRowWidget whose single content
 * widget is swapped by kind (message, skill proposal, open clarification or empty waiting box).
 * The row remembers what it was built from, so an unchanged history row is skipped. After a
 * history change, beginReload keeps the cached keys of leading rows that still match and
 * recomputes the rest, starting no later than the lowest index messagesChanged reported. The
 * failure, generated media and file change cards are cached on the row and remade only when their
 * inputs change.
 */
#include "app/features/chat/view/chat_message_rows.h"

#include <QAccessible>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "app/core/api/api_client.h"
#include "app/core/api/json_members.h"
#include "app/core/api/local_failure.h"
#include "app/core/api/media_loads.h"
#include "app/core/async/detached.h"
#include "app/core/media/generated_media.h"
#include "app/core/theme/app_theme.h"
#include "app/core/theme/halvex_style.h"
#include "app/core/widgets/styled_button.h"
#include <QMenu>  // chat_message.h holds a QPointer<QMenu>

#include "app/features/chat/message/chat_message.h"
#include "app/features/chat/message/chat_message_parts.h"
#include "app/features/chat/message/skill_result.h"
#include "app/features/chat/reply/inline_reply_web_text.h"
#include "app/features/chat/view/chat_reply_actions.h"
#include "app/features/chat/view/conversation_search_highlight.h"
#include "app/features/chat/view/file_changes_card.h"
#include "app/features/runs/project_run.h"
#include "app/features/trace/tool_trace_log.h"
#include "app/features/media/generated_media_reply.h"
#include "app/session/chat_turn.h"
#include "app/session/conversation_history.h"
#include "app/session/turn_engine.h"
#include "app/session/workspace_screen_state.h"
#include "app/session/workspace_state.h"

namespace halvex {

namespace {

// A flow of buttons that wraps to the next line when the row is full.
class WrapRow : public QWidget {
 public:
  explicit WrapRow(QWidget* parent = nullptr) : QWidget(parent) {}
  // Height depends on width because the buttons wrap; the list asks heightForWidth, which runs the
  // placement without moving anything.
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return place(width, false); }
  // Before the widget has a width, a 400 px row is assumed for both the hint's width and its
  // height.
  QSize sizeHint() const override { return {width() > 0 ? width() : 400, heightForWidth(width() > 0 ? width() : 400)}; }

 protected:
  void resizeEvent(QResizeEvent*) override { place(width(), true); }
  // A child added or removed changes the needed height, so the layout is asked to query again.
  void childEvent(QChildEvent* event) override {
    QWidget::childEvent(event);
    updateGeometry();
  }

 private:
  // Children are placed in order, skipping hidden ones and non-widgets. Example at width 300 with
  // buttons 120, 120 and 100 wide: they go at x 0 and 128, and the third would end at 356, so it
  // wraps to x 0 one line height plus 8 px down. The first button of a line never wraps, so a
  // button wider than the row gets a line to itself.
  int place(int width, bool apply) const {
    constexpr int kGap = 8;
    int x = 0;
    int y = 0;
    int line = 0;
    for (QObject* child : children()) {
      auto* widget = qobject_cast<QWidget*>(child);
      if (widget == nullptr || widget->isHidden()) continue;
      const QSize size = widget->sizeHint();
      if (x > 0 && x + size.width() > width) {
        x = 0;
        y += line + kGap;
        line = 0;
      }
      // A button wider than the row is narrowed to the row's width rather than overflowing it.
      if (apply) widget->setGeometry(x, y, std::min(size.width(), width), size.height());
      x += size.width() + kGap;
      line = std::max(line, size.height());
    }
    return y + line;
  }
};

// Primary fill; a disabled button keeps the colour at 38 percent alpha rather than turning grey.
ButtonStyle filledButton() {
  ButtonStyle style;
  style.background = [](const WidgetStates& states) -> std::optional<QColor> {
    const QColor primary = HalvexStyle::colors().primary();
    return states.disabled ? withAlpha(primary, 0.38) : primary;
  };
  style.foreground = constantColor(HalvexStyle::colors().onPrimary());
  style.padding = QMarginsF(16, 8, 16, 8);
  style.cornerRadius = 8;
  style.textStyle = [](const WidgetStates&) { return TextStyle{.size = 14, .weight = 500}; };
  return style;
}

// The hover overlay is optional; the clarification's own-answer button turns it off.
ButtonStyle textButton(bool highlight = true) {
  ButtonStyle style;
  style.foreground = [](const WidgetStates& states) -> std::optional<QColor> {
    const QColor color = HalvexStyle::colors().onSurface();
    return states.disabled ? withAlpha(color, 0.38) : color;
  };
  if (highlight) style.overlay = HalvexStyle::hoverOverlay(HalvexStyle::colors());
  style.padding = QMarginsF(12, 8, 12, 8);
  style.cornerRadius = 8;
  style.textStyle = [](const WidgetStates&) { return TextStyle{.size = 14}; };
  return style;
}

// A text button with a border; a fixed foreground replaces the dimming that textButton gives a
// disabled button.
ButtonStyle outlinedButton(std::optional<QColor> foreground = std::nullopt) {
  ButtonStyle style = textButton();
  style.hasBorder = true;
  if (foreground) style.foreground = constantColor(*foreground);
  return style;
}

QLabel* chatLabel(const QString& text, const QFont& font, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(font);
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  return label;
}

class OutlinedButton : public StyledButton {
 public:
  using StyledButton::StyledButton;

 protected:
  // The outline is painted after the base button, so it lies over the background; the radius falls
  // back to 8 when the style gives none.
  void paintEvent(QPaintEvent* event) override {
    StyledButton::paintEvent(event);
    QPainter painter(this);
    message_parts::paintButtonOutline(painter, this, currentStyle().cornerRadius.value_or(8));
  }
};

}  // namespace

StyledButton* outlinedStyledButton(const QString& text, std::function<ButtonStyle(const QWidget*)> style,
                                   QWidget* parent) {
  return new OutlinedButton(text, std::move(style), parent);
}

// ---- ChatRowWidget ----

ChatRowWidget::ChatRowWidget(QWidget* parent) : QWidget(parent), layout_(new QVBoxLayout(this)) {
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
}

// Any content other than a message widget yields nullptr, even if it happens to be a QObject of a
// castable type.
ChatMessage* ChatRowWidget::message() const {
  return kind_ == Content::Message ? qobject_cast<ChatMessage*>(content_.data()) : nullptr;
}

// The old content is hidden at once so it stops showing, then deleted later, outside any handler
// that may still be on its stack.
void ChatRowWidget::setContent(Content kind, QWidget* content) {
  if (content_ && content_ != content) {
    content_->hide();
    content_->deleteLater();
  }
  kind_ = kind;
  content_ = content;
  if (content) layout_->addWidget(content);
  // The list must query the row's height again, since it comes from the new content.
  updateGeometry();
}

void ChatRowWidget::setSearchHighlight(const std::optional<SearchMark>& mark) {
  // The hits are counted in the whole text, so the row holding the current one shows its reply
  // pages' text natively, where the highlight finds and marks it; the pages come back after.
  if (mark || searchHighlight_) {
    for (InlineReplyWebText* page : findChildren<InlineReplyWebText*>()) page->setNativeShown(mark.has_value());
  }
  if (!mark) {
    // With no mark, the highlight is destroyed; otherwise an existing one is retargeted rather
    // than recreated.
    if (searchHighlight_) delete searchHighlight_.data();
    return;
  }
  if (searchHighlight_) {
    searchHighlight_->setPattern(mark->pattern);
    searchHighlight_->setMatchIndex(mark->occurrence);
    return;
  }
  searchHighlight_ = new ConversationSearchHighlight(this, mark->pattern, mark->occurrence);
}

// The content's height for that width, if it has one and answers with 0 or more, else its size
// hint's height; a row without content is 0 high.
int ChatRowWidget::heightForWidth(int width) const {
  if (!content_) return 0;
  const int height = content_->hasHeightForWidth() ? content_->heightForWidth(width) : -1;
  return height >= 0 ? height : content_->sizeHint().height();
}

QSize ChatRowWidget::sizeHint() const {
  // A row not yet laid out is measured as 640 px wide.
  const int width = this->width() > 0 ? this->width() : 640;
  return {width, heightForWidth(width)};
}


// ---- ChatMessageRows ----

ChatMessageRows::ChatMessageRows(WorkspaceScreenState& screen, WorkspaceState& state, TurnEngine* turns,
                                 ChatReplyActions& actions)
    : screen_(screen), state_(&state), turns_(turns), actions_(actions) {
  // Only the lowest changed index is kept until beginReload reads it: changes at 5 and then 3
  // leave 3, and a negative index counts as 0.
  historyChanges_ = QObject::connect(&state.history(), &ConversationHistory::messagesChanged, [this](int from) {
    changedFrom_ = std::min(changedFrom_.value_or(from), std::max(from, 0));
  });
}

// The connection's lambda captures this, so it is cut before the object goes.
ChatMessageRows::~ChatMessageRows() { QObject::disconnect(historyChanges_); }

std::optional<SearchMark> ChatMessageRows::searchMarkFor(int index) const {
  if (searchMark_ && searchMark_->row == index) return searchMark_;
  return std::nullopt;
}

int ChatMessageRows::rowCount() const {
  if (!state_) return 0;
  const TurnHandle pending = turns_ ? turns_->pending() : nullptr;
  // The count covers the history messages and the rows that come from the pending turn, if there
  // is one.
  return chatItemCount(static_cast<int>(state_->history().messages().size()), pending.get());
}

QString ChatMessageRows::rowKey(int index) const {
  if (!state_) return {};
  const auto& messages = state_->history().messages();
  // A cached key is trusted only while its source still matches the message at that index. Rows
  // past the history (pending and queued turns) and rows not yet reloaded get a freshly computed
  // key.
  if (index >= 0 && index < static_cast<int>(historyKeys_.size()) && index < static_cast<int>(messages.size()) &&
      keySources_[index].matches(messages[index])) {
    return historyKeys_[index];
  }
  const TurnHandle pending = turns_ ? turns_->pending() : nullptr;
  return chatRowKey(messages, pending.get(), index);
}

// Returns the first index whose key may have changed; the list can keep every row before it.
int ChatMessageRows::beginReload() {
  // Without a workspace state the caches are emptied and everything counts as changed from 0.
  if (!state_) {
    keySources_.clear();
    historyKeys_.clear();
    changedFrom_ = 0;
    return 0;
  }
  const auto& messages = state_->history().messages();
  const int count = static_cast<int>(messages.size());
  const int known = std::min(count, static_cast<int>(keySources_.size()));
  // A streaming refresh leaves the history alone: its keys stand without a look at the rows.
  if (!changedFrom_ && known == count && known == static_cast<int>(keySources_.size())) return count;
  // From the first changed row on every row is compared, not only the ends: a message edited or
  // replaced in the middle changes its key too. The comparison reads a member or two per row.
  int same = std::clamp(changedFrom_.value_or(known), 0, known);
  changedFrom_.reset();
  while (same < known && keySources_[same].matches(messages[same])) ++same;
  // The caches are cut to the rows that still match before new keys are appended, so both vectors
  // stay the same length.
  keySources_.resize(same);
  historyKeys_.resize(same);
  keySources_.reserve(count);
  historyKeys_.reserve(count);
  for (int index = same; index < count; ++index) {
    keySources_.push_back(ChatHistoryKeySource::of(messages[index]));
    historyKeys_.push_back(keySources_.back().key(index));
  }
  return same;
}

// The history's conversation generation, as text; empty without a workspace state.
QString ChatMessageRows::historyIdentity() const {
  return state_ ? QString::number(state_->history().conversationGeneration()) : QString();
}

QWidget* ChatMessageRows::buildRow(int index, QWidget* parent) {
  // An index past the rows as they are now belongs to rows that are gone: nothing to build.
  if (index < 0 || index >= rowCount()) return nullptr;
  auto* row = new ChatRowWidget(parent);
  fill(index, row);
  // After the content: the mark reaches the reply pages the content just made.
  row->setSearchHighlight(searchMarkFor(index));
  return row;
}

// Same as buildRow, but on an existing widget: anything other than a ChatRowWidget, or an index
// past the rows, is left alone.
void ChatMessageRows::updateRow(int index, QWidget* widget) {
  auto* row = qobject_cast<ChatRowWidget*>(widget);
  if (row == nullptr || index < 0 || index >= rowCount()) return;
  fill(index, row);
  row->setSearchHighlight(searchMarkFor(index));
}

TextStyle ChatMessageRows::chatStyle(QWidget* context) const {
  const int fontSize = state_ ? state_->chatFontSize : WorkspaceState::kDefaultChatFontSize;
  TextStyle base;
  // The chat font size is divided by the interface scale for that size before chatBodyStyle is
  // given it.
  base.size = fontSize / HalvexStyle::interfaceScale(fontSize);
  return HalvexStyle::chatBodyStyle(context, base);
}

// Everything apart from the message itself that changes how a history row looks; fill compares it
// with the basis the row was last built from.
HistoryRowBasis ChatMessageRows::historyBasis(int index) const {
  const auto id = jsonScalarText(state_->history().messages()[index], "id");
  const auto report = id ? state_->reportTexts.find(*id) : state_->reportTexts.end();
  HistoryRowBasis basis;
  // Idle means no turn is being performed and no files are being read.
  basis.idle = !state_->performing && !state_->isReadingFiles();
  basis.latest = index == lastAssistantIndex(state_->history().messages());
  basis.last = index == static_cast<int>(state_->history().messages().size()) - 1;
  basis.streaming = screen_.streaming();
  basis.deciding = id && state_->skillDecisionsPending.count(*id) > 0;
  if (report != state_->reportTexts.end()) basis.report = report->second;
  basis.fontSize = state_->chatFontSize;
  basis.paneColor = paneColor_;
  return basis;
}

void ChatMessageRows::fill(int index, ChatRowWidget* row) {
  const int count = static_cast<int>(state_->history().messages().size());
  const TurnHandle pending = turns_ ? turns_->pending() : nullptr;
  const ChatRowRef ref = chatRowAt(index, count, pending != nullptr);

  // History rows may become a skill proposal or a clarification instead of a message; those blocks
  // are remade whenever the basis or message differs.
  if (ref.kind == ChatRowKind::History) {
    const Json& message = state_->history().messages()[index];
    HistoryRowBasis basis = historyBasis(index);
    // Compared in place: the message is copied only when it changed.
    if (row->builtFrom && *row->builtFrom == basis && row->builtMessage == message) return;
    row->builtFrom = std::move(basis);
    row->builtMessage = message;
    if (isPendingSkillProposal(message)) {
      row->setContent(ChatRowWidget::Content::SkillUse, skillUseBlock(message, row));
      return;
    }
    if (isOpenClarification(state_->history().messages(), index, screen_.streaming())) {
      row->setContent(ChatRowWidget::Content::Clarification, clarificationBlock(message, row));
      return;
    }
  } else {
    // Rows from the pending turn keep no basis, so if this widget later serves a history row it is
    // always built afresh.
    row->builtFrom.reset();
    row->builtMessage = Json();
  }

  if (ref.kind == ChatRowKind::PendingReply && pending->modelChoice && !pending->modelChoice->isCompleted()) {
    // The reply waits for the user's choice of a media model: an empty box meanwhile.
    if (row->contentKind() != ChatRowWidget::Content::Waiting) {
      auto* box = new QWidget(row);
      box->setFixedHeight(0);
      row->setContent(ChatRowWidget::Content::Waiting, box);
    }
    return;
  }

  // Cards by kind: the pending reply may get a failure card, a history row gets media and file
  // change cards, and other rows get none.
  ChatMessageInputs inputs = inputsFor(index, row);
  ChatMessageCards cards;
  if (ref.kind == ChatRowKind::PendingReply) cards = pendingReplyCards(row);
  if (ref.kind == ChatRowKind::History) cards = historyCards(state_->history().messages()[index], row);
  // An existing message widget takes the new inputs and cards in place; otherwise a new one is
  // made, and its detail toggles are passed on through detailToggled if set.
  if (ChatMessage* message = row->message()) {
    message->setInputs(std::move(inputs));
    message->setCards(cards);
  } else {
    auto* created = new ChatMessage(std::move(inputs), this, row);
    created->setCards(cards);
    QObject::connect(created, &ChatMessage::detailToggled, row, [this] {
      if (detailToggled) detailToggled();
    });
    row->setContent(ChatRowWidget::Content::Message, created);
  }
}

// Dispatches by row kind; any kind outside the four handled gets an empty set of inputs.
ChatMessageInputs ChatMessageRows::inputsFor(int index, QWidget* context) const {
  const int count = static_cast<int>(state_->history().messages().size());
  const TurnHandle pending = turns_ ? turns_->pending() : nullptr;
  const ChatRowRef ref = chatRowAt(index, count, pending != nullptr);
  switch (ref.kind) {
    case ChatRowKind::History:
      return historyInputs(index, context);
    case ChatRowKind::PendingUser:
      return pendingUserInputs(context);
    case ChatRowKind::PendingReply:
      return pendingReplyInputs(context);
    case ChatRowKind::Queued:
      return queuedInputs(ref.item, context);
  }
  return {};
}

// Every kind of row gets the selection actions; asking about a selection is offered only when
// ChatReplyActions allows it.
void ChatMessageRows::addSelectionActions(ChatMessageInputs& inputs) const {
  inputs.actions |= ChatMessageAction::SearchSelection | ChatMessageAction::QuoteSelection |
                    ChatMessageAction::DropSelection | ChatMessageAction::OpenSentFile;
  if (actions_.canAskAboutSelection()) inputs.actions |= ChatMessageAction::AskSelection;
  // Web links in every message offer their menu; the workspace carries out its actions.
  inputs.actions |= ChatMessageAction::UrlAction;
}

ChatMessageInputs ChatMessageRows::historyInputs(int index, QWidget* context) const {
  const Json& message = state_->history().messages()[index];
  ChatMessageInputs inputs;
  const auto id = jsonScalarText(message, "id");
  const auto textId = jsonText(message, "id");
  const bool isUser = jsonScalarText(message, "role") == QStringLiteral("user");
  const bool isAssistant = jsonScalarText(message, "role") == QStringLiteral("assistant");
  // A report text for the message id, when there is one, is shown instead of the message's own
  // content.
  const auto report = id ? state_->reportTexts.find(*id) : state_->reportTexts.end();
  const bool hasReport = report != state_->reportTexts.end();
  const bool idle = !state_->performing && !state_->isReadingFiles();
  ApiClient* api = state_->api();

  inputs.messageId = id;
  inputs.isUser = isUser;
  inputs.content = hasReport ? report->second : jsonTextOrEmpty(message, "content");
  inputs.chatStyle = chatStyle(context);
  // The timestamp is parsed as ISO 8601 with milliseconds; text that does not parse leaves
  // createdAt unset.
  if (const auto created = jsonText(message, "created_at")) {
    const QDateTime at = QDateTime::fromString(*created, Qt::ISODateWithMs);
    if (at.isValid()) inputs.createdAt = at;
  }
  inputs.paneColor = paneColor_;
  // Attachment entries that are not JSON objects are skipped.
  if (message.contains("attachments") && message["attachments"].is_array()) {
    for (const auto& attachment : message["attachments"]) {
      if (attachment.is_object()) inputs.attachments.push_back(ChatAttachment::fromJson(attachment));
    }
  }
  // Downloading is offered only while no turn is performing and no files are being read.
  if (idle && actions_.canDownload()) inputs.actions |= ChatMessageAction::DownloadFile;
  if (actions_.links().loadAttachment && api) inputs.actions |= ChatMessageAction::LoadAttachment;
  inputs.actions |= ChatMessageAction::AddTable;
  inputs.isLatestReply = index == lastAssistantIndex(state_->history().messages());
  const auto preferences = api ? api->preferences() : nullptr;
  // The copy shortcut is turned off when the preferences' disabledKeys array lists the copy entry;
  // without preferences it stays at its default.
  if (preferences) {
    const auto disabled = preferences->find(QStringLiteral("disabledKeys"));
    if (disabled != preferences->end() && disabled->second.is_array()) {
      for (const auto& name : disabled->second) {
        if (name.is_string() && name.get<std::string>() == "复制") inputs.copyShortcut = false;
      }
    }
  }
  inputs.modelName = jsonText(message, "model_name");
  inputs.charged = jsonScalarText(message, "charged");
  inputs.generationModelName = jsonText(message, "generation_model_name");
  inputs.cancelledSeconds = jsonCount(message, "cancelled_seconds");
  if (message.contains("expert") && message["expert"].is_object()) {
    inputs.expertName = jsonText(message["expert"], "name");
    inputs.expertAvatar = jsonText(message["expert"], "avatar");
  }
  inputs.logoUrl = jsonText(message, "logo_url");
  inputs.baseUrl = api ? api->baseUrl().toString() : QString();
  inputs.activity = jsonTextOrEmpty(message, "activity");
  if (message.contains("activity_events") && message["activity_events"].is_array()) {
    for (const auto& event : message["activity_events"]) {
      if (event.is_object()) inputs.activityEvents.push_back(event);
    }
  }
  inputs.actions |= ChatMessageAction::OpenToolDiff;
  // A reply that ran a desktop action keeps its tool steps on this computer's log.
  const bool ranDesktopAction = (message.contains("desktop_action") && !message["desktop_action"].is_null()) ||
                                message.contains("desktop_action_state");
  if (isAssistant && id) addReplyLogs(inputs, *id, ranDesktopAction);
  // The user message that started a skill reply names the skill.
  if (!isAssistant && index + 1 < static_cast<int>(state_->history().messages().size())) {
    const Json& next = state_->history().messages()[index + 1];
    if (next.is_object() && next.value("role", Json()) == "assistant") {
      if (const auto result = SkillResult::fromReply(jsonTextOrEmpty(next, "content"))) inputs.skillName = result->skill;
    }
  }
  // Saving names the message by its text id only; a numeric id is not one the materials take.
  if (isAssistant && textId && !inputs.content.trimmed().isEmpty() && !hasReport) {
    inputs.actions |= ChatMessageAction::SaveMaterial;
  }
  // Branching needs an id and an idle workspace.
  if (isAssistant && id && idle) inputs.actions |= ChatMessageAction::Branch;
  if (isAssistant) inputs.actions |= ChatMessageAction::FileLink;
  if (isAssistant && actions_.canGiveFeedback()) inputs.actions |= ChatMessageAction::Feedback;
  inputs.requestId = jsonText(message, "request_id");
  addSelectionActions(inputs);
  return inputs;
}

namespace {

// A turn without attachments gives an empty list.
std::vector<ChatAttachment> turnAttachments(const ChatTurn& turn) {
  std::vector<ChatAttachment> attachments;
  if (!turn.attachments) return attachments;
  for (const DraftFile& file : *turn.attachments) attachments.push_back(ChatAttachment::fromDraftFile(file));
  return attachments;
}

// First catalog entry with that id, or nullptr; the pointer is into the catalog and holds only
// while the catalog is unchanged.
const Json* catalogEntry(const WorkspaceState& state, const QString& modelId) {
  for (const Json& entry : state.models().catalog()) {
    if (jsonTextOrEmpty(entry, "id") == modelId) return &entry;
  }
  return nullptr;
}

// The expert's profile object is tried first, then the expert object itself; a turn without an
// expert object gives nothing.
std::optional<QString> expertField(const ChatTurn& turn, const char* name) {
  if (!turn.expert || !turn.expert->is_object()) return std::nullopt;
  const Json& expert = *turn.expert;
  if (expert.contains("profile") && expert["profile"].is_object()) {
    if (auto value = jsonText(expert["profile"], name)) return value;
  }
  return jsonText(expert, name);
}

}  // namespace

ChatMessageInputs ChatMessageRows::pendingUserInputs(QWidget* context) const {
  // pending() is used without a check: this is reached through inputsFor, which picks this kind
  // from chatRowAt given whether a turn is pending.
  const TurnHandle turn = turns_->pending();
  ChatMessageInputs inputs;
  inputs.isUser = true;
  inputs.content = turn->content;
  inputs.chatStyle = chatStyle(context);
  inputs.createdAt = turn->createdAt;
  inputs.paneColor = paneColor_;
  inputs.attachments = turnAttachments(*turn);
  inputs.uploadPercent = turn->uploadPercent;
  // Cancelling the upload stops the whole reply through the TurnEngine.
  inputs.actions |= ChatMessageAction::CancelUpload | ChatMessageAction::AddTable;
  inputs.expertAvatar = expertField(*turn, "avatar");
  inputs.skillName = turn->officialSkillName;
  if (const Json* entry = catalogEntry(*state_, turn->modelId)) inputs.logoUrl = jsonText(*entry, "logo_url");
  ApiClient* api = state_->api();
  inputs.baseUrl = api ? api->baseUrl().toString() : QString();
  addSelectionActions(inputs);
  return inputs;
}

ChatMessageInputs ChatMessageRows::pendingReplyInputs(QWidget* context) const {
  const TurnHandle turn = turns_->pending();
  ChatMessageInputs inputs;
  inputs.isUser = false;
  inputs.content = turn->reply;
  inputs.chatStyle = chatStyle(context);
  inputs.createdAt = turn->createdAt;
  inputs.paneColor = paneColor_;
  inputs.messageId = turn->messageId;
  inputs.actions |= ChatMessageAction::AddTable;
  inputs.status = turn->status;
  // A generating turn without a status gets an empty one, so the reply still has a status set
  // while it works.
  if (turn->generating && !inputs.status) inputs.status = QString();
  if (turn->elapsed.isValid()) inputs.stopwatch = turn->elapsed;
  const Json* entry = catalogEntry(*state_, turn->modelId);
  const QString displayName = entry ? jsonTextOrEmpty(*entry, "display_name") : QString();
  // The catalog's display name, else the raw model id when there is no entry or its name is empty.
  inputs.modelName = displayName.isEmpty() ? turn->modelId : displayName;
  inputs.expertName = expertField(*turn, "name");
  inputs.expertAvatar = expertField(*turn, "avatar");
  inputs.skillName = turn->officialSkillName;
  if (entry) inputs.logoUrl = jsonText(*entry, "logo_url");
  ApiClient* api = state_->api();
  inputs.baseUrl = api ? api->baseUrl().toString() : QString();
  QStringList lines;
  for (const QString& line : turn->workLog) lines << line;
  inputs.activity = lines.join(QLatin1Char('\n'));
  inputs.activityEvents = turn->activity;
  // Run commands are added only for a project run; other kinds of run add none.
  addRunCommands(inputs, *turn);
  if (turn->messageId) inputs.actions |= ChatMessageAction::OpenToolDiff;
  // Logs need the reply's message id; a reply not yet given one has none to read.
  if (turn->messageId) addReplyLogs(inputs, *turn->messageId, false);
  inputs.actions |= ChatMessageAction::FileLink;
  addSelectionActions(inputs);
  return inputs;
}

void ChatMessageRows::addRunCommands(ChatMessageInputs& inputs, const ChatTurn& turn) {
  // A project run's commands: the finished ones (their steps point at them by index) and the one
  // running now, whose output grows while it runs.
  const auto* run = dynamic_cast<const runs::ProjectRun*>(turn.run.get());
  if (!run) return;
  if (run->workRecord) inputs.shellEntries = run->workRecord->shellEntries();
  if (run->terminalCommand) {
    inputs.terminalCommand = run->terminalCommand;
    inputs.terminalOutput = run->terminalOutput.value_or(QString());
  }
}

void ChatMessageRows::addReplyLogs(ChatMessageInputs& inputs, const QString& replyId, bool localSteps) const {
  ApiClient* api = state_->api();
  if (!api) return;
  // The shell log is set for every reply whenever there is an API client.
  inputs.shellLog = ShellLog::forReply(api->accountId(), replyId);
  // Only a reply that worked on this computer has local steps to read back.
  if (!localSteps) return;
  // The tool trace path is set only when such a log exists for the account and reply.
  if (const auto log = ToolTraceLog::forReply(api->accountId(), replyId)) inputs.toolTraceLogPath = log->file();
}

ChatMessageCards ChatMessageRows::pendingReplyCards(ChatRowWidget* row) const {
  const TurnHandle turn = turns_->pending();
  // With no failure on the pending turn, no card is returned, though a block made earlier stays on
  // the row.
  if (!turn->failure) return {};
  // The failure block is keyed by its text, code, busy state and generating flag; any change of
  // these remakes the block, so the retry button's enabled state follows.
  const Json from{{"failure", turn->failure->toStdString()},
                  {"code", turn->failureCode.value_or(QString()).toStdString()},
                  {"busy", state_->busy()},
                  {"generating", turn->generating}};
  if (!row->failure || row->failureFrom != from) {
    // The old block is deleted later, not at once, since it may still be inside a layout or an
    // event handler.
    if (row->failure) row->failure->deleteLater();
    row->failure = failureBlock(row);
    row->failureFrom = from;
  }
  return {.failure = row->failure};
}

// One card per media job of the message, all music or all video as the message says.
QWidget* ChatMessageRows::mediaCards(const Json& message, ChatRowWidget* row) const {
  ApiClient* api = state_->api();
  const std::vector<QString> ids = showsGeneratedMedia(message) ? generatedMediaIds(message) : std::vector<QString>{};
  // With nothing to show, or no API client, any old column is dropped and its key cleared, so a
  // later message with media builds anew.
  if (ids.empty() || !api) {
    if (row->mediaCards) row->mediaCards->deleteLater();
    row->mediaCards = nullptr;
    row->mediaCardsFrom.clear();
    return nullptr;
  }
  const bool video = generatedMediaIsVideo(message);
  // The key is the kind followed by the ids, one per line: video with ids a and b gives video, a,
  // b. An equal key returns the existing column untouched.
  QStringList key(ids.begin(), ids.end());
  key.prepend(video ? QStringLiteral("video") : QStringLiteral("music"));
  const QString from = key.join(QLatin1Char('\n'));
  if (row->mediaCards && row->mediaCardsFrom == from) return row->mediaCards;
  if (row->mediaCards) row->mediaCards->deleteLater();
  auto* column = new QWidget(row);
  column->setObjectName(QStringLiteral("generatedMediaCards"));
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  for (const QString& id : ids) {
    auto* card = new GeneratedMediaReply(*api, id, video, column);
    // A card whose size changes asks the row to be measured again.
    QObject::connect(card, &GeneratedMediaReply::layoutChanged, row, [row] { row->updateGeometry(); });
    layout->addWidget(card);
  }
  row->mediaCards = column;
  row->mediaCardsFrom = from;
  return column;
}

ChatMessageCards ChatMessageRows::historyCards(const Json& message, ChatRowWidget* row) const {
  ChatMessageCards cards;
  cards.generatedMedia = mediaCards(message, row);
  const Json fileChanges = message.is_object() ? message.value("file_changes", Json()) : Json();
  const std::optional<QString> id = jsonScalarText(message, "id");
  // A file change card needs a non-empty array, a message id and an API client; otherwise any old
  // card is deleted later and only the media card remains.
  if (!fileChanges.is_array() || fileChanges.empty() || !id || !state_->api()) {
    if (row->changesCard) row->changesCard->deleteLater();
    return cards;
  }
  FileChangesCardInputs inputs;
  inputs.changesAddress = fileChangesAddress(state_->visibleConversation, *id);
  inputs.changeState = jsonTextOrEmpty(message, "change_state");
  inputs.changeDetail = jsonTextOrEmpty(message, "change_detail");
  inputs.fileChanges = fileChangeEntries(fileChanges);
  inputs.completed = jsonTextOrEmpty(message, "desktop_action_state") == QLatin1String("completed");
  // A row's file-link menu acts on the file through this reply's journal, as its links do.
  inputs.linkAction = [actions = QPointer<ChatReplyActions>(&actions_), replyId = *id](const QString& link,
                                                                                        FileLinkAction action) {
    // The guarded pointer drops the click if the reply actions are gone; the reply id is captured
    // so the journal lookup uses this message.
    if (actions) startDetached(actions->fileLinkAction(link, action, replyId), QStringLiteral("file change link action"));
  };
  // An existing card takes the new inputs in place, keeping its widget and signal connection.
  if (row->changesCard) {
    row->changesCard->setInputs(std::move(inputs));
  } else {
    row->changesCard = new FileChangesCard(state_->api(), std::move(inputs), row);
    QObject::connect(row->changesCard, &FileChangesCard::layoutChanged, row, [row] { row->updateGeometry(); });
  }
  cards.fileChanges = row->changesCard.data();
  return cards;
}

ChatMessageInputs ChatMessageRows::queuedInputs(int item, QWidget* context) const {
  const TurnHandle pending = turns_->pending();
  ChatMessageInputs inputs;
  inputs.isUser = true;
  inputs.chatStyle = chatStyle(context);
  // An index out of range or an empty queue slot gives a user row with only the style and the
  // selection actions.
  if (item >= 0 && item < static_cast<int>(pending->queued.size()) && pending->queued[item]) {
    const ChatTurn& turn = *pending->queued[item];
    inputs.content = turn.content;
    inputs.createdAt = turn.createdAt;
    inputs.attachments = turnAttachments(turn);
    inputs.skillName = turn.officialSkillName;
  }
  addSelectionActions(inputs);
  return inputs;
}

// A skill proposal: a title naming the skill, one selectable line per input, the fee line, then
// allow and cancel buttons.
QWidget* ChatMessageRows::skillUseBlock(const Json& message, QWidget* parent) const {
  const Json& proposal = message["skill_proposal"];
  const QString messageId = jsonScalarText(message, "id").value_or(QString());
  // While a decision on this message is pending, both buttons are disabled and the allow button
  // says it is processing.
  const bool deciding = state_->skillDecisionsPending.count(messageId) > 0;
  const AppTheme& theme = AppTheme::of(parent);
  const TextStyle style = chatStyle(parent);

  auto* block = new QWidget(parent);
  block->setObjectName(QStringLiteral("skillUseBlock"));
  auto* layout = new QVBoxLayout(block);
  layout->setContentsMargins(0, 12, 0, 12);
  layout->setSpacing(8);
  QFont titleFont = theme.font(style);
  titleFont.setWeight(QFont::DemiBold);
  layout->addWidget(chatLabel(QStringLiteral("使用「") + jsonTextOrEmpty(proposal, "name") + QStringLiteral("」？"), titleFont, block));
  if (proposal.contains("inputs") && proposal["inputs"].is_object()) {
    for (const auto& [key, value] : proposal["inputs"].items()) {
      // String inputs show as they are; any other JSON value shows as its JSON text.
      const QString shown = value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString::fromStdString(value.dump());
      // Key and value are separated by an ideographic space, U+3000.
      QLabel* line = chatLabel(QString::fromStdString(key) + QChar(0x3000) + shown, theme.font(style), block);
      line->setTextInteractionFlags(Qt::TextSelectableByMouse);
      layout->addWidget(line);
    }
  }
  TextStyle feeStyle = style;
  feeStyle.color = theme.colorScheme.onSurfaceVariant();
  QLabel* fee = chatLabel(skillProposalFeeLine(proposal), theme.font(feeStyle), block);
  fee->setObjectName(QStringLiteral("skillFee"));
  layout->addWidget(fee);

  auto* buttons = new QWidget(block);
  auto* buttonRow = new QHBoxLayout(buttons);
  buttonRow->setContentsMargins(0, 0, 0, 0);
  buttonRow->setSpacing(8);
  auto* allow = new StyledButton(deciding ? QStringLiteral("处理中…") : QStringLiteral("允许本次调用"),
                                 [](const QWidget*) { return filledButton(); }, buttons);
  auto* cancel = new StyledButton(QStringLiteral("取消"), [](const QWidget*) { return textButton(); }, buttons);
  allow->setEnabled(!deciding);
  cancel->setEnabled(!deciding);
  // The handler is copied once into both lambdas; if it is registered later, this block keeps its
  // disabled buttons until it is built again.
  const auto decide = ChatPaneLinks::registered().decideSkillUse;
  if (!decide) {
    // Nobody can send the answer yet: offering the buttons would promise what cannot happen.
    allow->setEnabled(false);
    cancel->setEnabled(false);
  }
  QObject::connect(allow, &QAbstractButton::clicked, block, [decide, messageId] {
    if (decide) startDetached(decide(messageId, true), QStringLiteral("skill decision"));
  });
  QObject::connect(cancel, &QAbstractButton::clicked, block, [decide, messageId] {
    if (decide) startDetached(decide(messageId, false), QStringLiteral("skill decision"));
  });
  buttonRow->addWidget(allow);
  buttonRow->addWidget(cancel);
  buttonRow->addStretch(1);
  layout->addWidget(buttons);
  return block;
}

QWidget* ChatMessageRows::clarificationBlock(const Json& message, QWidget* parent) const {
  const AppTheme& theme = AppTheme::of(parent);
  auto* block = new QWidget(parent);
  block->setObjectName(QStringLiteral("clarificationBlock"));
  auto* layout = new QVBoxLayout(block);
  layout->setContentsMargins(0, 12, 0, 12);
  layout->setSpacing(10);
  // The question text is read from the message's question object.
  layout->addWidget(chatLabel(jsonTextOrEmpty(message["question"], "question"), theme.font(chatStyle(parent)), block));
  auto* options = new WrapRow(block);
  const auto links = ChatPaneLinks::registered();
  // Options are outlined with a 16 px radius and no hover overlay.
  auto optionStyle = [](const QWidget*) {
    ButtonStyle style = outlinedButton();
    style.overlay = nullptr;
    style.cornerRadius = 16;
    return style;
  };
  for (const QString& option : clarificationOptions(message)) {
    auto* button = outlinedStyledButton(option, optionStyle, options);
    // An option is clickable only when a submit handler is registered at build time.
    button->setEnabled(static_cast<bool>(links.submitClarification));
    // The message is captured by value, so the answer carries the message as it was when the block
    // was built.
    const Json answered = message;
    QObject::connect(button, &QAbstractButton::clicked, block, [submit = links.submitClarification, answered, option] {
      if (submit) startDetached(submit(answered, option), QStringLiteral("clarification answer"));
    });
  }
  auto* own = new StyledButton(QStringLiteral("自行填写"), [](const QWidget*) {
    ButtonStyle style = textButton(false);
    return style;
  }, options);
  own->setIconName(QStringLiteral("pencil"), 14);
  QPointer<ChatReplyActions> guard(&actions_);
  WorkspaceScreenState* screen = &screen_;
  // The own-answer button uses the registered edit handler if there is one, else focuses the
  // composer draft when the screen has one.
  QObject::connect(own, &QAbstractButton::clicked, block, [edit = links.editClarification, screen] {
    if (edit) {
      edit();
    } else if (ComposerDraft* draft = screen->composerDraft()) {
      draft->focus();
    }
  });
  layout->addWidget(options);
  return block;
}

QWidget* ChatMessageRows::failureBlock(QWidget* parent) const {
  const TurnHandle turn = turns_->pending();
  const AppTheme& theme = AppTheme::of(parent);
  auto* block = new QWidget(parent);
  block->setObjectName(QStringLiteral("failureBlock"));
  auto* layout = new QVBoxLayout(block);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  WorkspaceScreenState* screen = &screen_;
  // A credit failure gets a button that opens the settings page on the plan and credits section
  // instead of the failure text.
  if (turn->failureCode == QStringLiteral("INSUFFICIENT_CREDITS")) {
    const QColor error = theme.colorScheme.error();
    auto* credits = outlinedStyledButton(QStringLiteral("余额不足 · 查看算力"),
                                     [error](const QWidget*) { return outlinedButton(error); }, block);
    credits->setObjectName(QStringLiteral("creditsButton"));
    credits->setIconName(QStringLiteral("alert-circle"), 17);
    credits->setAccessibleDescription(QStringLiteral("live"));
    QObject::connect(credits, &QAbstractButton::clicked, block, [screen] {
      startDetached(screen->showSettings(QStringLiteral("套餐与算力")), QStringLiteral("open settings"));
    });
    layout->addWidget(credits, 0, Qt::AlignLeft);
  } else {
    // Any other failure shows its text; a turn without failure text shows an empty label.
    QLabel* text = chatLabel(turn->failure.value_or(QString()), theme.font(chatStyle(parent)), block);
    text->setObjectName(QStringLiteral("failureText"));
    text->setAccessibleDescription(QStringLiteral("live"));
    layout->addWidget(text);
  }
  auto* retry = outlinedStyledButton(QStringLiteral("重试上一条"), [](const QWidget*) { return outlinedButton(); }, block);
  retry->setObjectName(QStringLiteral("retryButton"));
  retry->setIconName(QStringLiteral("refresh-cw"), 16);
  const bool busy = state_->busy();
  // Retrying is allowed only while the workspace is not busy and the turn is not generating.
  retry->setEnabled(!busy && !turn->generating);
  // The engine is guarded and the turn held weakly, so the block keeps neither alive and a click
  // after either is gone does nothing.
  QPointer<TurnEngine> engine(turns_);
  std::weak_ptr<ChatTurn> failed = turn;
  QObject::connect(retry, &QAbstractButton::clicked, block, [engine, failed] {
    // Only while the failed turn is still the pending one.
    if (!engine || failed.expired() || engine->pending() != failed.lock()) return;
    TurnEngine::SendOptions options;
    // The retry flag tells sendMessage to send the last message again rather than the composer's
    // text.
    options.retry = true;
    startDetached(engine->sendMessage(options), QStringLiteral("retry reply"));
  });
  layout->addWidget(retry, 0, Qt::AlignLeft);
  return block;
}

// ---- what the messages ask of the list ----

namespace {

// The name always, the id when known; with bytes, the media type and base64 content are added too.
// Downloads send the short form, opening a sent file the full one.
Json attachmentMap(const ChatAttachment& attachment, bool withBytes) {
  Json map{{"name", attachment.name.toStdString()}};
  if (attachment.id) map["id"] = attachment.id->toStdString();
  if (!withBytes) return map;
  if (attachment.mediaType) map["media_type"] = attachment.mediaType->toStdString();
  if (attachment.bytes) map["bytes"] = attachment.bytes->toBase64().toStdString();
  return map;
}

}  // namespace

void ChatMessageRows::saveMaterial(const ChatMessageInputs& message) {
  // A message without an id cannot be saved; nothing happens.
  if (!message.messageId) return;
  startDetached(actions_.saveToMaterials(*message.messageId), QStringLiteral("save to materials"));
}

void ChatMessageRows::cancelUpload(const ChatMessageInputs&) {
  // Stops the pending reply, whichever message asked.
  if (turns_) turns_->stopReply();
}

void ChatMessageRows::downloadFile(const ChatMessageInputs&, const ChatAttachment& attachment) {
  startDetached(actions_.downloadFile(attachmentMap(attachment, false)), QStringLiteral("download attachment"));
}

void ChatMessageRows::openSentFile(const ChatMessageInputs&, const ChatAttachment& attachment) {
  startDetached(actions_.openSentFile(attachmentMap(attachment, true)), QStringLiteral("open sent file"));
}

QCoro::Task<QByteArray> ChatMessageRows::loadAttachment(QString id) {
  const auto load = actions_.links().loadAttachment;
  // Thrown inside the coroutine, so the failure reaches whoever awaits the task.
  if (!load) throw LocalFailure(QStringLiteral("附件内容不可用"));
  co_return co_await load(std::move(id));
}

QCoro::Task<QByteArray> ChatMessageRows::loadVideoAttachment(QString id, QString mimeType) {
  ApiClient* api = state_->api();
  // Videos are loaded through the API client's media loads, not the registered attachment loader.
  if (!api) throw LocalFailure(QStringLiteral("附件内容不可用"));
  co_return co_await MediaLoads::of(*api).loadVideoAttachment(std::move(id), std::move(mimeType));
}

QCoro::Task<QByteArray> ChatMessageRows::attachmentPreview(QString id) {
  ApiClient* api = state_->api();
  if (!api) throw LocalFailure(QStringLiteral("附件内容不可用"));
  co_return co_await MediaLoads::of(*api).attachmentPreview(std::move(id));
}

void ChatMessageRows::addTable(const ChatMessageInputs&, const QString& table) { actions_.addReplyTable(table); }

void ChatMessageRows::openToolDiff(const ChatMessageInputs& message, const Json& step) {
  // A message without an id passes an empty id.
  actions_.openToolDiff(step, message.messageId.value_or(QString()));
}

void ChatMessageRows::branch(const ChatMessageInputs& message) {
  if (!message.messageId) return;
  startDetached(actions_.branchFrom(*message.messageId), QStringLiteral("branch conversation"));
}

void ChatMessageRows::giveFeedback(const ChatMessageInputs&) {
  startDetached(actions_.giveFeedback(), QStringLiteral("feedback on a reply"));
}

QCoro::Task<> ChatMessageRows::openFileLink(const ChatMessageInputs& message, QString target, FileLinkAction action) {
  // A history reply's links are found through its change journal first.
  auto acting = actions_.fileLinkAction(std::move(target), action, message.messageId);
  co_await std::move(acting);
}

void ChatMessageRows::urlAction(const ChatMessageInputs&, const QString& url, UrlLinkAction action) {
  startDetached(actions_.urlAction(url, action), QStringLiteral("web link action"));
}

QCoro::Task<std::vector<Json>> ChatMessageRows::readToolTraceLog(QString path) {
  try {
    // The log is held in a local: a temporary inside the awaited expression is destroyed twice by
    // this compiler's coroutines.
    const ToolTraceLog log(std::move(path));
    auto reading = log.read();
    co_return co_await std::move(reading);
  } catch (const std::exception&) {
    // A log that cannot be read shows the service's steps only.
    co_return std::vector<Json>{};
  }
}

void ChatMessageRows::searchSelection(const QString& text) {
  startDetached(actions_.searchSelectionInBrowser(text), QStringLiteral("search selection"));
}

// Quoting inserts the text through the reply actions with their flag set.
void ChatMessageRows::quoteSelection(const QString& text) { actions_.insertSelection(text, true); }

void ChatMessageRows::askAboutSelection(const QString& text) { actions_.askAboutSelection(text); }

void ChatMessageRows::dropSelection(const QString& text, QPoint globalPosition, bool overflow) {
  // The global position and the overflow flag are passed through unchanged.
  actions_.dropSelectionGlobal(text, globalPosition, overflow);
}

}  // namespace halvex
