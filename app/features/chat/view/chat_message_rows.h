#pragma once

// The rows of the chat view's history list: for each list index a ChatMessage built from a
// history message, the pending turn or a queued turn, or one of the blocks that stand in for a
// message (a pending skill-use request, the clarifying question of the last message). The
// pending reply carries the failure block of a failed turn.

#include <QPointer>
#include <QRegularExpression>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "app/core/api/json.h"
#include "app/core/theme/widget_states.h"
#include "app/features/chat/message/chat_message_delegate.h"
#include "app/features/chat/message/chat_message_inputs.h"
#include "app/features/chat/view/chat_rows.h"
#include "app/features/chat/view/conversation_search_highlight.h"
#include "app/features/chat/view/history_viewport.h"

class QVBoxLayout;

namespace halvex {

class ChatMessage;
struct ChatTurn;
class FileChangesCard;
class StyledButton;
class ChatReplyActions;
class TurnEngine;
class WorkspaceScreenState;
class WorkspaceState;

// The current hit of the in-conversation search: its list row, the pattern and the hit's
// ordinal among the pattern's matches in that row.
struct SearchMark {
  int row = -1;
  QRegularExpression pattern;
  int occurrence = 0;
};

// A StyledButton with a 1 px outline in the theme's outline-variant colour.
StyledButton* outlinedStyledButton(const QString& text, std::function<ButtonStyle(const QWidget*)> style,
                                   QWidget* parent);

// What a history row shows besides its message: the busy flags, its place, the report text, the
// font size and the pane colour. A row whose message and basis are unchanged is not built again.
struct HistoryRowBasis {
  bool idle = false;
  bool latest = false;
  bool last = false;
  bool streaming = false;
  bool deciding = false;
  QString report;
  int fontSize = 0;
  std::optional<QColor> paneColor;
  bool operator==(const HistoryRowBasis&) const = default;
};

// One list item: a frame for the row's content, which it swaps when the row's kind changes.
class ChatRowWidget : public QWidget {
  Q_OBJECT

 public:
  enum class Content { None, Message, SkillUse, Clarification, Waiting };

  explicit ChatRowWidget(QWidget* parent = nullptr);

  Content contentKind() const { return kind_; }
  QWidget* content() const { return content_; }
  ChatMessage* message() const;
  void setContent(Content kind, QWidget* content);
  // Marks the current hit of the in-conversation search in this row (none: no hit here).
  void setSearchHighlight(const std::optional<SearchMark>& mark);
  bool isSearchHit() const { return searchHighlight_ != nullptr; }
  ConversationSearchHighlight* searchHighlight() const { return searchHighlight_; }

  // What the row was last built from; an unchanged history row is not given its inputs again.
  std::optional<HistoryRowBasis> builtFrom;
  Json builtMessage;
  // The failure block of a pending reply and what it was built from.
  QPointer<QWidget> failure;
  Json failureFrom;
  // The file-changes card of a history reply that changed files; it keeps its own undo state
  // across rebuilds of the row.
  QPointer<FileChangesCard> changesCard;
  // The music and video cards of a history reply that started generation jobs, and the job ids
  // they show; they keep their jobs and players across rebuilds of the row.
  QPointer<QWidget> mediaCards;
  QString mediaCardsFrom;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 private:
  QVBoxLayout* layout_ = nullptr;
  Content kind_ = Content::None;
  QPointer<QWidget> content_;
  QPointer<ConversationSearchHighlight> searchHighlight_;
};

// The list's rows, and the one delegate of every message it builds: the messages' actions go to
// the workspace's reply actions and the turn engine from here.
class ChatMessageRows : public HistoryRowSource, public ChatMessageDelegate {
 public:
  // Follows STATE's history through its change signal for as long as it lives.
  ChatMessageRows(WorkspaceScreenState& screen, WorkspaceState& state, TurnEngine* turns, ChatReplyActions& actions);
  ~ChatMessageRows() override;
  ChatMessageRows(const ChatMessageRows&) = delete;
  ChatMessageRows& operator=(const ChatMessageRows&) = delete;

  int rowCount() const override;
  QString rowKey(int index) const override;
  QWidget* buildRow(int index, QWidget* parent) override;
  void updateRow(int index, QWidget* row) override;
  // The history's keys are compared with those of the previous reload from the first row the
  // history reported changed, and made again only from the first that differs; with no change
  // reported they all stay. The pending turn's rows always come after them.
  int beginReload() override;
  bool changedSinceReload() const override { return changedFrom_.has_value(); }
  QString historyIdentity() const override;

  // The current search hit, given to its row as it is built; none without one.
  void setSearchMark(std::optional<SearchMark> mark) { searchMark_ = std::move(mark); }
  const std::optional<SearchMark>& searchMark() const { return searchMark_; }
  // The mark row INDEX shows.
  std::optional<SearchMark> searchMarkFor(int index) const;
  // The solid colour behind the pane, handed to every message.
  void setPaneColor(std::optional<QColor> color) { paneColor_ = color; }
  // Called when a message opens or closes one of its details.
  std::function<void()> detailToggled;

  // The inputs of list index INDEX (for a message row).
  ChatMessageInputs inputsFor(int index, QWidget* context) const;
  // The terminal commands of TURN's project run, finished and running, as the reply shows them.
  static void addRunCommands(ChatMessageInputs& inputs, const ChatTurn& turn);

  void saveMaterial(const ChatMessageInputs& message) override;
  void cancelUpload(const ChatMessageInputs& message) override;
  void downloadFile(const ChatMessageInputs& message, const ChatAttachment& attachment) override;
  void openSentFile(const ChatMessageInputs& message, const ChatAttachment& attachment) override;
  QCoro::Task<QByteArray> loadAttachment(QString id) override;
  QCoro::Task<QByteArray> loadVideoAttachment(QString id, QString mimeType) override;
  QCoro::Task<QByteArray> attachmentPreview(QString id) override;
  void addTable(const ChatMessageInputs& message, const QString& table) override;
  void openToolDiff(const ChatMessageInputs& message, const Json& step) override;
  void branch(const ChatMessageInputs& message) override;
  void giveFeedback(const ChatMessageInputs& message) override;
  QCoro::Task<> openFileLink(const ChatMessageInputs& message, QString target, FileLinkAction action) override;
  void urlAction(const ChatMessageInputs& message, const QString& url, UrlLinkAction action) override;
  void searchSelection(const QString& text) override;
  void quoteSelection(const QString& text) override;
  void askAboutSelection(const QString& text) override;
  void dropSelection(const QString& text, QPoint globalPosition, bool overflow) override;
  QCoro::Task<std::vector<Json>> readToolTraceLog(QString path) override;

 private:
  // The reply's shell log and, for a reply that ran steps here, its tool-step log.
  void addReplyLogs(ChatMessageInputs& inputs, const QString& replyId, bool localSteps) const;
  void fill(int index, ChatRowWidget* row);
  ChatMessageInputs historyInputs(int index, QWidget* context) const;
  ChatMessageInputs pendingUserInputs(QWidget* context) const;
  ChatMessageInputs pendingReplyInputs(QWidget* context) const;
  // The failure block of the pending reply, made again only when what it shows changed.
  ChatMessageCards pendingReplyCards(ChatRowWidget* row) const;
  // The file-changes card of a history message whose `file_changes` is not empty.
  ChatMessageCards historyCards(const Json& message, ChatRowWidget* row) const;
  QWidget* mediaCards(const Json& message, ChatRowWidget* row) const;
  ChatMessageInputs queuedInputs(int item, QWidget* context) const;
  void addSelectionActions(ChatMessageInputs& inputs) const;
  HistoryRowBasis historyBasis(int index) const;
  TextStyle chatStyle(QWidget* context) const;
  QWidget* skillUseBlock(const Json& message, QWidget* parent) const;
  QWidget* clarificationBlock(const Json& message, QWidget* parent) const;
  QWidget* failureBlock(QWidget* parent) const;

  WorkspaceScreenState& screen_;
  QPointer<WorkspaceState> state_;
  TurnEngine* turns_;
  ChatReplyActions& actions_;
  std::optional<SearchMark> searchMark_;
  std::optional<QColor> paneColor_;
  // The history rows as the last reload saw them: what each key is made of, and the key.
  std::vector<ChatHistoryKeySource> keySources_;
  std::vector<QString> historyKeys_;
  // The first history row that may differ from the keys above; none when the history is as the
  // last reload saw it.
  std::optional<int> changedFrom_ = 0;
  QMetaObject::Connection historyChanges_;
};

}  // namespace halvex
