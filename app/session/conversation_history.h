#pragma once

// ConversationHistory: the visible conversation's messages, selecting a conversation and paging
// its history. It keeps the rows, the paging state and the selection load, and drops every answer
// that is overtaken (another selection, a new history, another account, the window closed)
// before it touches them. The visible conversation's id stays in WorkspaceState.

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/core/api/json.h"
#include "app/core/async/cancel_token.h"

namespace halvex {

class ConversationList;
class WorkspaceState;

class ConversationHistory : public QObject {
  Q_OBJECT

 public:
  static constexpr int kPageSize = 50;

  // Joins itself to LIST (the list's visit record cancels a running selection load).
  ConversationHistory(WorkspaceState* state, ConversationList* list, QObject* parent = nullptr);

  // Releases a turn of the visible conversation that waits to be shown.
  std::function<void()> wakeVisibleTurn;

  QCoro::Task<std::vector<Json>> historyPage(QString conversationId, std::optional<QString> before = std::nullopt,
                                             std::optional<QString> after = std::nullopt,
                                             std::optional<CancelToken> cancel = std::nullopt);
  QCoro::Task<> selectConversation(Json record);
  // The visible conversation's rows, oldest first, as the service sends them.
  const std::vector<Json>& messages() const { return messages_; }
  // ROWS become the shown history and its paging starts again.
  void installHistory(std::vector<Json> rows);
  // ROWS replace the shown ones, the paging left as it is (newer rows reloaded after a reply).
  void replaceMessages(std::vector<Json> rows);
  // ROW takes the place of the row at INDEX (ignored past the end).
  void replaceMessage(std::size_t index, Json row);
  QCoro::Task<> loadEarlier();
  // Fetches every message of the visible conversation at once and merges the loaded rows over
  // them (paging is then over); a search covers the whole conversation, not the pages scrolled
  // to. STILL_WANTED is asked after the answer. False only when the load failed while the same
  // conversation is still shown.
  QCoro::Task<bool> loadWholeHistory(std::function<bool()> stillWanted);
  // No repaint of its own.
  void cancelHistoryLoad();

  bool hasEarlier = false;
  std::optional<QString> historyAnchor;
  std::optional<QString> loadingConversation;
  bool followReply = true;
  bool loadingEarlier() const { return earlierLoad_ != nullptr; }
  // Counts the installations of another conversation's history: the rows of one count belong to
  // one conversation, whatever was appended, prepended or replaced since.
  int conversationGeneration() const { return conversationGeneration_; }

 signals:
  // The rows changed from list index FROM on (the rows before it are as they were). Every change
  // of the rows raises it, so the views that show them follow it rather than each writer.
  void messagesChanged(int from);

 private:
  QPointer<WorkspaceState> state_;
  QPointer<ConversationList> list_;
  std::vector<Json> messages_;
  std::optional<CancelToken> historyCancel_;
  std::shared_ptr<int> earlierLoad_;
  QString installedConversation_;
  int conversationGeneration_ = 0;
};

// The query of one history page: limit first, then before, then after, each value encoded.
QString historyPageQuery(const std::optional<QString>& before, const std::optional<QString>& after);

}  // namespace halvex
