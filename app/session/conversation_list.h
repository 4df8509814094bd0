#pragma once

// ConversationList: the recent conversations of the workspace, their unread marks and the
// conversations whose title is still the automatic one, with the rules that change them: the
// re-sync from the service, moving a conversation to the top, marking read and unread, and the
// back/forward visit record. Views read it and call its methods; only it writes these sets.

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>
#include <set>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/core/api/json.h"

namespace halvex {

class WorkspaceState;

class ConversationList : public QObject {
  Q_OBJECT

 public:
  // A sync whose answer keeps being overtaken by local changes gives up after this many requests
  // rather than asking the service forever.
  static constexpr int kMaxSyncRounds = 5;

  explicit ConversationList(WorkspaceState* state, QObject* parent = nullptr);

  // Set by the history side: whether a selection load runs, and how to abandon it.
  std::function<bool()> historyLoading;
  std::function<void()> cancelHistoryLoad;
  // The recent-task search page: answers with the chosen record or nothing.
  std::function<QCoro::Task<std::optional<Json>>(const std::vector<Json>& list)> showSearch;
  // Opens a chosen record (the history side's selection).
  std::function<QCoro::Task<>(const Json& record)> select;

  // ---- the recent list (as the service sends its rows: objects with at least a string id) ----
  const std::vector<Json>& tasks() const { return tasks_; }
  // The first entry with CONVERSATION_ID, or null.
  const Json* find(const QString& conversationId) const;
  // The service's list replaces the local one. No repaint of its own.
  void replaceTasks(std::vector<Json> tasks);
  // CONVERSATION_ID leaves the list, the unread marks and the provisional titles.
  void removeConversation(const QString& conversationId);
  // Everything of the signed-in account goes (sign-out).
  void clear();

  // ---- unread marks (a reply finished where the user was not looking) ----
  const std::set<QString>& unreadTasks() const { return unread_; }
  bool isUnread(const QString& conversationId) const { return unread_.count(conversationId) > 0; }
  void markUnread(const QString& conversationId);

  QCoro::Task<> syncRecentTasks();
  QCoro::Task<> searchRecentTasks();
  // Throws std::invalid_argument when RECORD has no string id. No repaint of its own.
  void placeConversationFirst(const Json& record);
  std::optional<QString> visibleTaskId() const;
  void markVisibleTaskRead();
  // CONVERSATION_ID was read (a send in it); no repaint of its own.
  void markRead(const QString& conversationId);
  // A task of CONVERSATION completed; it is unread unless the user is looking at it.
  void markTaskCompleted(const QString& conversationId);
  void recordVisit();

  // A reply in CONVERSATION_ID arrived: its entry takes UPDATED_AT in place (only placing a
  // conversation first moves it). This and RETITLE make no repaint of their own.
  void touchConversation(const QString& conversationId, const QString& updatedAt);
  // Conversations whose title is still the automatic one: the next delivery sets it from its
  // message. FORGET removes the mark; RETITLE sets the title of the list's entries.
  bool hasProvisionalTitle(const QString& conversationId) const;
  void markProvisionalTitle(const QString& conversationId);
  void forgetProvisionalTitle(const QString& conversationId);
  void retitle(const QString& conversationId, const QString& title);

 signals:
  // The recent list's entries changed (added, moved, removed, retitled, replaced).
  void tasksChanged();
  // The unread set changed; the window's badge follows it.
  void unreadChanged();

 private:
  // Sets MEMBER to VALUE in every entry with CONVERSATION_ID.
  void setMember(const QString& conversationId, const char* member, const Json& value);

  QPointer<WorkspaceState> state_;
  std::vector<Json> tasks_;
  std::set<QString> unread_;
  std::set<QString> provisional_;
};

// The id of RECORD when it is a string, else none.
std::optional<QString> recordId(const Json& record);

}  // namespace halvex
