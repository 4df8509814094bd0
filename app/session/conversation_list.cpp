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
      const std::vector<Json> before = state->recentTasks;
      auto load = state->api()->request(QStringLiteral("/api/v1/conversations"));
      auto answer = co_await std::move(load);
      auto fetched = rows(answer);
      if (!current()) co_return;
      // A local change while the request ran (a conversation created meanwhile) would be lost
      // to the stale answer: ask again.
      if (state->recentTasks != before) continue;
      state->recentTasks = std::move(fetched);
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
  auto chosen = co_await showSearch(state->recentTasks);
  if (!chosen || !state || !state->isMounted() || state->performing || state->isReadingFiles() || !select) co_return;
  co_await select(*chosen);
}

void ConversationList::placeConversationFirst(const Json& record) {
  const auto id = recordId(record);
  if (!id) throw std::invalid_argument("a conversation record without a string id");
  auto& list = state_->recentTasks;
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
  if (auto visible = visibleTaskId()) state_->unreadTasks.erase(*visible);
}

void ConversationList::markRead(const QString& conversationId) { state_->unreadTasks.erase(conversationId); }

void ConversationList::markTaskCompleted(const QString& conversationId) {
  if (visibleTaskId() == conversationId) return;
  state_->unreadTasks.insert(conversationId);
}

void ConversationList::recordVisit() {
  if (cancelHistoryLoad) cancelHistoryLoad();
  markVisibleTaskRead();
  state_->navigation().recordVisit(state_->visibleConversation);
}

void ConversationList::touchConversation(const QString& conversationId, const QString& updatedAt) {
  for (Json& row : state_->recentTasks) {
    if (recordId(row) == conversationId) row["updated_at"] = updatedAt.toStdString();
  }
}

bool ConversationList::hasProvisionalTitle(const QString& conversationId) const {
  return state_->provisionalTitles.count(conversationId) > 0;
}

void ConversationList::forgetProvisionalTitle(const QString& conversationId) {
  state_->provisionalTitles.erase(conversationId);
}

void ConversationList::retitle(const QString& conversationId, const QString& title) {
  for (Json& row : state_->recentTasks) {
    if (recordId(row) == conversationId) row["title"] = title.toStdString();
  }
}

}  // namespace halvex
