// The recent conversation list: sync, search, move-to-top, unread marks and visits.

#include "app/core/api/json_members.h"
#include "app/session/conversation_list.h"

#include <QDebug>
#include <exception>
#include <stdexcept>

#include "app/core/api/api_failure.h"
#include "app/session/workspace_state.h"

namespace halvex {

namespace {
const QString kSyncFailed = QStringLiteral("同步失败，请稍后重试");
}

std::optional<QString> recordId(const Json& record) { return jsonText(record, "id"); }

ConversationList::ConversationList(WorkspaceState* state, QObject* parent) : QObject(parent), state_(state) {}

const Json* ConversationList::find(const QString& conversationId) const {
  for (const Json& entry : tasks_) {
    if (recordId(entry) == conversationId) return &entry;
  }
  return nullptr;
}

void ConversationList::replaceTasks(std::vector<Json> tasks) {
  tasks_ = std::move(tasks);
  emit tasksChanged();
}

void ConversationList::removeConversation(const QString& conversationId) {
  const auto removed = std::erase_if(tasks_, [&](const Json& entry) { return recordId(entry) == conversationId; });
  provisional_.erase(conversationId);
  if (removed > 0) emit tasksChanged();
  if (unread_.erase(conversationId) > 0) emit unreadChanged();
}

void ConversationList::clear() {
  provisional_.clear();
  if (!tasks_.empty()) {
    tasks_.clear();
    emit tasksChanged();
  }
  if (!unread_.empty()) {
    unread_.clear();
    emit unreadChanged();
  }
}

void ConversationList::markUnread(const QString& conversationId) {
  if (unread_.insert(conversationId).second) emit unreadChanged();
}

QCoro::Task<> ConversationList::syncRecentTasks() {
  QPointer<WorkspaceState> state = state_;
  if (!state || state->api()->token().isEmpty() || state->userId.isEmpty() || state->recentSyncing) co_return;
  const QString token = state->api()->token();
  const QString account = state->userId;
  auto current = [state, token, account] {
    return state && state->isMounted() && state->api()->token() == token && state->userId == account;
  };
  state->recentSyncing = true;
  emit state->changed();
  std::optional<ApiFailure> apiFailure;
  bool otherFailure = false;
  try {
    bool settled = false;
    for (int round = 0; round < kMaxSyncRounds && !settled; ++round) {
      const std::vector<Json> before = tasks_;
      auto load = state->api()->request(QStringLiteral("/api/v1/conversations"));
      auto answer = co_await std::move(load);
      auto fetched = rows(answer);
      if (!current()) co_return;
      // A local change while the request ran (a conversation created meanwhile) would be lost
      // to the stale answer: ask again.
      if (tasks_ != before) continue;
      replaceTasks(std::move(fetched));
      settled = true;
      emit state->changed();
      state->showNotice(QStringLiteral("最近任务已同步"));
    }
    if (!settled) otherFailure = true;
  } catch (const ApiFailure& failure) {
    apiFailure = failure;
  } catch (const std::exception& failure) {
    qWarning() << "recent list sync failed:" << failure.what();
    otherFailure = true;
  }
  if (!current()) co_return;
  {
    auto shown = state->surfaceFailure(apiFailure, otherFailure, kSyncFailed);
    co_await std::move(shown);
  }
  if (!current()) co_return;
  state->recentSyncing = false;
  emit state->changed();
}

QCoro::Task<> ConversationList::searchRecentTasks() {
  QPointer<WorkspaceState> state = state_;
  if (!state || !showSearch) co_return;
  auto chosen = co_await showSearch(tasks_);
  if (!chosen || !state || !state->isMounted() || state->performing || state->isReadingFiles() || !select) co_return;
  co_await select(*chosen);
}

void ConversationList::placeConversationFirst(const Json& record) {
  const auto id = recordId(record);
  if (!id) throw std::invalid_argument("a conversation record without a string id");
  auto& list = tasks_;
  Json merged = Json::object();
  bool found = false;
  std::vector<Json> kept;
  kept.reserve(list.size() + 1);
  kept.push_back(Json::object());
  for (auto& entry : list) {
    if (recordId(entry) == id) {
      if (!found) merged = std::move(entry);
      found = true;
    } else {
      kept.push_back(std::move(entry));
    }
  }
  for (const auto& [key, value] : record.items()) merged[key] = value;
  kept.front() = std::move(merged);
  list = std::move(kept);
  emit tasksChanged();
}

std::optional<QString> ConversationList::visibleTaskId() const {
  if (!state_ || state_->navigation().section() != WorkspaceSection::Chat || state_->navigation().announcementsOpen() ||
      state_->visibleConversation.isEmpty()) {
    return std::nullopt;
  }
  if (historyLoading && historyLoading()) return std::nullopt;
  return state_->visibleConversation;
}

void ConversationList::markVisibleTaskRead() {
  if (auto visible = visibleTaskId()) markRead(*visible);
}

void ConversationList::markRead(const QString& conversationId) {
  if (unread_.erase(conversationId) > 0) emit unreadChanged();
}

void ConversationList::markTaskCompleted(const QString& conversationId) {
  if (visibleTaskId() == conversationId) return;
  markUnread(conversationId);
}

void ConversationList::recordVisit() {
  if (cancelHistoryLoad) cancelHistoryLoad();
  markVisibleTaskRead();
  state_->navigation().recordVisit(state_->visibleConversation);
}

void ConversationList::setMember(const QString& conversationId, const char* member, const Json& value) {
  bool changed = false;
  for (Json& row : tasks_) {
    if (recordId(row) != conversationId) continue;
    row[member] = value;
    changed = true;
  }
  if (changed) emit tasksChanged();
}

void ConversationList::touchConversation(const QString& conversationId, const QString& updatedAt) {
  setMember(conversationId, "updated_at", updatedAt.toStdString());
}

bool ConversationList::hasProvisionalTitle(const QString& conversationId) const {
  return provisional_.count(conversationId) > 0;
}

void ConversationList::markProvisionalTitle(const QString& conversationId) { provisional_.insert(conversationId); }

void ConversationList::forgetProvisionalTitle(const QString& conversationId) { provisional_.erase(conversationId); }

void ConversationList::retitle(const QString& conversationId, const QString& title) {
  setMember(conversationId, "title", title.toStdString());
}

}  // namespace halvex
