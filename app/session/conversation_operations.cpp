// Conversation operations: rename, pin, share, delete (one or many) and new windows.

#include "app/core/api/json_members.h"
#include "app/session/conversation_operations.h"

#include <QDebug>
#include <exception>
#include <memory>

#include "app/core/api/api_client.h"
#include "app/core/api/api_failure.h"
#include "app/core/api/service_paths.h"
#include "app/core/platform/launch_chat_window.h"
#include "app/session/conversation_history.h"
#include "app/session/conversation_list.h"
#include "app/session/workspace_state.h"

namespace halvex {

namespace {

bool isPinned(const Json& record) {
  const auto found = record.find("pinned");
  return found != record.end() && found->is_boolean() && found->get<bool>();
}

// Every operation needs the record's id; a record without one is a fault of the caller.
QString requiredId(const Json& record) {
  const auto id = recordId(record);
  if (!id) throw std::invalid_argument("a conversation record without a string id");
  return *id;
}

}  // namespace

ConversationOperations::ConversationOperations(WorkspaceState& state) : QObject(&state), state_(&state) {
  setObjectName(QStringLiteral("conversationOperations"));
  launchChatWindow = [](std::optional<QString> conversationId) { return halvex::launchChatWindow(std::move(conversationId)); };
  launchBrowserWindow = [](QString address) { return halvex::launchBrowserWindow(std::move(address)); };
}

ConversationOperations& ConversationOperations::of(WorkspaceState& state) {
  if (auto* held = state.findChild<ConversationOperations*>(QStringLiteral("conversationOperations"), Qt::FindDirectChildrenOnly)) {
    return *held;
  }
  return *new ConversationOperations(state);
}

bool ConversationOperations::stillOn(const QString& account) const {
  return state_ && state_->isMounted() && state_->userId == account;
}

QString ConversationOperations::shareText(const Json& record, const std::vector<Json>& messages) {
  QStringList paragraphs{jsonTextOrEmpty(record, "title")};
  for (const Json& message : messages) {
    const QString speaker = jsonTextOrEmpty(message, "role") == QLatin1String("user") ? QStringLiteral("我") : QStringLiteral("助手");
    paragraphs.push_back(speaker + QChar(0xFF1A) + jsonTextOrEmpty(message, "content"));
  }
  return paragraphs.join(QStringLiteral("\n\n"));
}

QString ConversationOperations::deletionSummary(int deleted, int skipped) {
  QString summary = QStringLiteral("已删除 %1 个任务").arg(deleted);
  if (skipped > 0) summary += QStringLiteral("，跳过 %1 个运行中的任务").arg(skipped);
  return summary;
}

QCoro::Task<> ConversationOperations::renameConversation(Json record) {
  QPointer<WorkspaceState> state = state_;
  if (!state || !prompts.askTitle) co_return;
  const QString id = requiredId(record);
  const QString oldTitle = jsonTextOrEmpty(record, "title");
  auto asked = prompts.askTitle(record);
  std::optional<QString> answer = co_await std::move(asked);
  if (!answer || !state || !state->isMounted()) co_return;
  const QString title = answer->trimmed().left(kMaxTitleLength);
  if (title.isEmpty() || title == oldTitle) co_return;
  auto run = state->perform([state, id, title]() -> QCoro::Task<> {
    RequestOptions options;
    options.method = QStringLiteral("PATCH");
    options.data = Json{{"title", title.toStdString()}};
    auto patch = state->api()->request(conversationPath(id, QStringLiteral("/title")), std::move(options));
    co_await std::move(patch);
    if (!state) co_return;
    state->conversations().retitle(id, title);
    // The user's title wins over the one the turn engine would make from the first message.
    state->conversations().forgetProvisionalTitle(id);
  });
  co_await std::move(run);
}

QCoro::Task<> ConversationOperations::toggleConversationPin(Json record) {
  QPointer<WorkspaceState> state = state_;
  if (!state) co_return;
  const QString id = requiredId(record);
  const bool pin = !isPinned(record);
  auto run = state->perform([state, id, pin]() -> QCoro::Task<> {
    const QString token = state->api()->token();
    RequestOptions options;
    options.method = QStringLiteral("PATCH");
    options.data = Json{{"pinned", pin}};
    auto patch = state->api()->request(conversationPath(id, QStringLiteral("/pin")), std::move(options));
    co_await std::move(patch);
    if (!state) co_return;
    auto load = state->api()->request(QStringLiteral("/api/v1/conversations"));
    Json answer = co_await std::move(load);
    std::vector<Json> fetched = rows(answer);
    // The pin flag and the place in the list are the service's: no local guess.
    if (state && state->isMounted() && state->api()->token() == token) {
      state->conversations().replaceTasks(std::move(fetched));
    }
  });
  co_await std::move(run);
}

QCoro::Task<> ConversationOperations::shareRecentTask(Json record) {
  QPointer<WorkspaceState> state = state_;
  QPointer<ConversationOperations> self(this);
  if (!state) co_return;
  const QString id = requiredId(record);
  auto run = state->perform([state, self, id, record]() -> QCoro::Task<> {
    auto load = state->api()->request(conversationPath(id, QStringLiteral("/messages")));
    Json answer = co_await std::move(load);
    const std::vector<Json> messages = rows(answer);
    if (!state || !state->isMounted() || !self || !self->prompts.showShare) co_return;
    const QString text = shareText(record, messages);
    // Still inside perform: the workspace stays occupied until the dialog is closed.
    auto shown = self->prompts.showShare(QStringLiteral("分享任务"), text);
    co_await std::move(shown);
  });
  co_await std::move(run);
}

QCoro::Task<> ConversationOperations::deleteConversation(Json record) {
  std::vector<Json> records{std::move(record)};
  co_await deleteConversations(std::move(records));
}

QCoro::Task<> ConversationOperations::deleteConversations(std::vector<Json> records) {
  QPointer<WorkspaceState> state = state_;
  QPointer<ConversationOperations> self(this);
  if (!state) co_return;
  std::vector<Json> targets;
  for (Json& record : records) {
    if (!isRunning(requiredId(record))) targets.push_back(std::move(record));
  }
  if (targets.empty()) co_return;
  const QString account = state->userId;
  const QString question =
      targets.size() == 1
          ? QStringLiteral("确定删除“") + jsonTextOrEmpty(targets.front(), "title") + QStringLiteral("”及其对话记录吗？")
          : QStringLiteral("确定删除选中的 %1 个任务及其对话记录吗？").arg(targets.size());
  bool confirmed = false;
  if (prompts.confirmDeletion) {
    auto asked = prompts.confirmDeletion(QStringLiteral("删除任务"), question);
    confirmed = co_await std::move(asked);
  }
  if (!confirmed || !self || !self->stillOn(account)) co_return;
  const bool several = targets.size() > 1;
  auto run = state->perform([self, account, targets, several]() -> QCoro::Task<> {
    int deleted = 0;
    int skipped = 0;
    std::vector<Json> pass = targets;
    while (!pass.empty()) {
      std::vector<Json> failed;
      for (const Json& record : pass) {
        if (!self || !self->stillOn(account)) co_return;
        const QString id = requiredId(record);
        // It may have started running since the confirmation.
        if (self->isRunning(id)) {
          ++skipped;
          continue;
        }
        bool removed = false;
        try {
          auto removal = self->removeConversation(id);
          co_await std::move(removal);
          removed = true;
        } catch (const ApiFailure& failure) {
          if (failure.unauthorized()) throw;  // perform ends the session
          qWarning() << "deleting a conversation failed:" << failure.what();
        } catch (const std::exception& failure) {
          qWarning() << "deleting a conversation failed:" << failure.what();
        }
        if (removed) {
          ++deleted;
        } else {
          failed.push_back(record);
        }
      }
      if (!self || !self->stillOn(account)) co_return;
      const QString summary = deletionSummary(deleted, skipped);
      if (failed.empty()) {
        if (skipped > 0 || several) self->state_->showNotice(summary);
        co_return;
      }
      bool retry = false;
      if (self->prompts.offerRetry) {
        auto asked = self->prompts.offerRetry(QStringLiteral("删除结果"),
                                              summary + QStringLiteral("，%1 个删除失败。").arg(failed.size()));
        retry = co_await std::move(asked);
      }
      if (!retry) co_return;
      pass = std::move(failed);
    }
  });
  co_await std::move(run);
}

QCoro::Task<> ConversationOperations::removeConversation(QString conversationId) {
  QPointer<ConversationOperations> self(this);
  QPointer<WorkspaceState> state = state_;
  if (!state) co_return;
  const QString account = state->userId;
  try {
    RequestOptions options;
    options.method = QStringLiteral("DELETE");
    auto removal = state->api()->request(conversationPath(conversationId), std::move(options));
    co_await std::move(removal);
  } catch (const ApiFailure& failure) {
    // Already gone on the service: removed here like a deleted one.
    if (failure.code() != QStringLiteral("RESOURCE_NOT_FOUND")) throw;
  }
  if (!self || !self->stillOn(account)) co_return;
  self->forgetLocally(conversationId);
  auto cleanup = self->removePreferences(account, conversationId);
  co_await std::move(cleanup);
}

void ConversationOperations::forgetLocally(const QString& id) {
  WorkspaceState& state = *state_;
  if (state.visibleConversation == id) {
    state.switchDraft(QString(), {});
    state.history().installHistory({});
  }
  state.composer().forgetConversation(id);
  state.agentOptions.erase(id);
  state.fullAccessConversations.erase(id);
  state.projectFolders.erase(id);
  state.models().forgetConversation(id);
  state.conversations().removeConversation(id);

  // The back list must not lead to the deleted conversation any more.
  state.navigation().forgetConversation(id);
  state.recordVisit();
  if (afterRemoval) afterRemoval(id);
  emit conversationRemoved(id);
  emit state.changed();
}

QCoro::Task<> ConversationOperations::removePreferences(QString account, QString conversationId) {
  QPointer<WorkspaceState> state = state_;
  bool failed = false;
  try {
    auto access = state->api()->removePreference(QStringLiteral("desktopAccess-") + account + QLatin1Char('-') + conversationId);
    co_await std::move(access);
    // A queued write of this conversation's model or context would bring its entry back.
    auto written = state->models().writesDone();
    co_await std::move(written);
    if (!state) co_return;
    auto model = state->api()->removePreference(QStringLiteral("task-model-") + account + QLatin1Char(':') + conversationId);
    co_await std::move(model);
    if (!state) co_return;
    auto context = state->api()->removePreference(QStringLiteral("task-context-") + account + QLatin1Char(':') + conversationId);
    co_await std::move(context);
  } catch (const std::exception& failure) {
    qWarning() << "clearing a deleted conversation's settings failed:" << failure.what();
    failed = true;
  }
  if (failed && state && state->isMounted() && state->userId == account) {
    state->showNotice(QStringLiteral("任务已删除，本机设置清理失败"));
  }
}

QCoro::Task<> ConversationOperations::openChatWindow(std::optional<QString> conversationId) {
  QPointer<WorkspaceState> state = state_;
  bool failed = false;
  try {
    auto launch = launchChatWindow(std::move(conversationId));
    co_await std::move(launch);
  } catch (const std::exception& failure) {
    qWarning() << "a new window did not start:" << failure.what();
    failed = true;
  }
  if (failed && state && state->isMounted()) {
    state->setErrorLine(QStringLiteral("无法打开新窗口"));
    emit state->changed();
  }
}

QCoro::Task<> ConversationOperations::openBrowserWindow(QString address) {
  QPointer<WorkspaceState> state = state_;
  std::exception_ptr failure;
  try {
    auto launch = launchBrowserWindow(std::move(address));
    co_await std::move(launch);
  } catch (const std::exception&) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  // The drag-out and the link menu have no place of their own to say it; the caller still learns.
  if (state && state->isMounted()) {
    state->setErrorLine(QStringLiteral("无法打开新窗口"));
    emit state->changed();
  }
  std::rethrow_exception(failure);
}

}  // namespace halvex
