#pragma once

// ConversationOperations: what the user does to conversations from a recent-task row, the batch
// selection and the conversation heading: rename, pin or unpin, share the text, delete one or
// many (with the retry of failed ones and the clean-up of everything kept per conversation), and
// open a conversation or an address in a new window. Service changes run inside the state's
// perform; every answer is checked against the window and the account it started with.
//
// One object per workspace state, found or made by of(); the screen parts set the prompts and
// the turn engine's hooks.

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/core/api/json.h"

namespace halvex {

class WorkspaceState;

// The questions the operations ask; each answers when the user has decided.
struct ConversationPrompts {
  // A new title for RECORD (trimmed, non-empty, at most kMaxTitleLength), or none.
  std::function<QCoro::Task<std::optional<QString>>(Json record)> askTitle;
  // A confirmation with the buttons "取消" (false) and "删除" (true).
  std::function<QCoro::Task<bool>(QString title, QString text)> confirmDeletion;
  // The deletion result with "关闭" (false) and "重试失败项" (true).
  std::function<QCoro::Task<bool>(QString title, QString text)> offerRetry;
  // The share text with "关闭" and "复制任务内容"; answers when the dialog is closed.
  std::function<QCoro::Task<>(QString title, QString text)> showShare;
};

class ConversationOperations : public QObject {
  Q_OBJECT

 public:
  static constexpr int kMaxTitleLength = 120;

  explicit ConversationOperations(WorkspaceState& state);
  // The operations of STATE (made as its child on first use).
  static ConversationOperations& of(WorkspaceState& state);

  ConversationPrompts prompts;
  // Whether the conversation has an active, unfailed turn or a watched media job.
  std::function<bool(const QString& conversationId)> taskRunning;
  // The screen's own clean-up after a local removal (its visit list, a hovered row).
  std::function<void(const QString& conversationId)> afterRemoval;
  // Start the new processes; the platform launchers unless set (tests).
  std::function<QCoro::Task<>(std::optional<QString> conversationId)> launchChatWindow;
  std::function<QCoro::Task<>(QString address)> launchBrowserWindow;

  QCoro::Task<> renameConversation(Json record);
  QCoro::Task<> toggleConversationPin(Json record);
  QCoro::Task<> shareRecentTask(Json record);
  QCoro::Task<> deleteConversation(Json record);
  QCoro::Task<> deleteConversations(std::vector<Json> records);
  // Deletes on the service, then everything kept locally; throws the service's failure.
  QCoro::Task<> removeConversation(QString conversationId);
  QCoro::Task<> openChatWindow(std::optional<QString> conversationId);
  QCoro::Task<> openBrowserWindow(QString address);

  bool isRunning(const QString& conversationId) const { return taskRunning && taskRunning(conversationId); }

  // The shared text: the title, then "我"/"助手", a full-width colon and each message's content.
  static QString shareText(const Json& record, const std::vector<Json>& messages);
  // "已删除 N 个任务", with "，跳过 M 个运行中的任务" when M > 0.
  static QString deletionSummary(int deleted, int skipped);

 signals:
  // A conversation left the list and its local state is gone.
  void conversationRemoved(const QString& conversationId);

 private:
  bool stillOn(const QString& account) const;
  void forgetLocally(const QString& conversationId);
  QCoro::Task<> removePreferences(QString account, QString conversationId);

  QPointer<WorkspaceState> state_;
};


}  // namespace halvex
