// Selecting a conversation, its newest page, and the earlier pages on demand.

#include "app/session/conversation_history.h"

#include <map>

#include <QDebug>
#include <exception>
#include <set>

#include "app/core/api/api_failure.h"
#include "app/core/api/service_paths.h"
#include "app/session/conversation_list.h"
#include "app/session/workspace_state.h"

namespace halvex {

namespace {
}  // namespace

// Each id is passed through pathSegment, and both before and after may appear together after the
// page limit.
QString historyPageQuery(const std::optional<QString>& before, const std::optional<QString>& after) {
  QString query = QStringLiteral("limit=%1").arg(ConversationHistory::kPageSize);
  if (before) query += QStringLiteral("&before=") + pathSegment(*before);
  if (after) query += QStringLiteral("&after=") + pathSegment(*after);
  return query;
}

ConversationHistory::ConversationHistory(WorkspaceState* state, ConversationList* list, QObject* parent)
    : QObject(parent), state_(state), list_(list) {
  if (list) {
    // The list reaches loading state, cancellation and selection through these callbacks.
    list->historyLoading = [this] { return loadingConversation.has_value(); };
    list->cancelHistoryLoad = [this] { cancelHistoryLoad(); };
    list->select = [this](const Json& record) { return selectConversation(record); };
  }
}

QCoro::Task<std::vector<Json>> ConversationHistory::historyPage(QString conversationId, std::optional<QString> before,
                                                                std::optional<QString> after,
                                                                std::optional<CancelToken> cancel) {
  const QString path = conversationPath(conversationId) +
                       QStringLiteral("/messages?") + historyPageQuery(before, after);
  RequestOptions options;
  if (cancel) options.cancelToken = *cancel;
  auto load = state_->api()->request(path, options);
  auto answer = co_await std::move(load);
  co_return rows(answer);
}

QCoro::Task<> ConversationHistory::selectConversation(Json record) {
  QPointer<ConversationHistory> self(this);
  QPointer<WorkspaceState> state = state_;
  const auto id = recordId(record);
  if (!id || !state) co_return;
  // Selecting the conversation that is already loading is ignored.
  if (loadingConversation == id) co_return;
  // Reselecting the conversation already shown in chat does not reload it. It cancels any pending
  // load, closes announcements, marks the task read and repaints.
  if (state->visibleConversation == *id && state->navigation().section() == WorkspaceSection::Chat) {
    cancelHistoryLoad();
    state->navigation().setAnnouncementsOpen(false);
    if (list_) list_->markVisibleTaskRead();
    emit state->changed();
    co_return;
  }
  cancelHistoryLoad();
  // A fresh handle per selection; comparing it with historyCancel_ tells whether this selection is
  // still current.
  const CancelToken handle;
  // The token is captured so a page that arrives after an account change is dropped.
  const QString token = state->api()->token();
  historyCancel_ = handle;
  loadingConversation = *id;
  state->navigation().setSection(WorkspaceSection::Chat);
  state->clearErrorLine();
  emit state->changed();
  // The cancel handle is the selection's identity: a newer selection replaces it.
  auto counts = [self, state, token, handle] {
    // True only while both objects live, the state is mounted, the token is unchanged and no newer
    // selection replaced the handle.
    return self && state && state->isMounted() && state->api()->token() == token && self->historyCancel_ == handle;
  };

  std::optional<ApiFailure> apiFailure;
  bool otherFailure = false;
  try {
    auto load = historyPage(*id, std::nullopt, std::nullopt, handle);
    auto page = co_await std::move(load);
    if (counts()) {
      historyCancel_.reset();
      loadingConversation.reset();
      // The draft switch receives the new page so an answered sent text is reduced before the
      // history is installed.
      state->switchDraft(*id, page);
      installHistory(std::move(page));
      if (wakeVisibleTurn) wakeVisibleTurn();
      if (list_) list_->recordVisit();
      emit state->changed();
      followReply = true;
      emit state->scrollToLatestRequested(true);
    }
  } catch (const ApiFailure& failure) {
    apiFailure = failure;
  } catch (const std::exception& failure) {
    qWarning() << "conversation load failed:" << failure.what();
    otherFailure = true;
  }
  // A failure is surfaced only while this selection is still current.
  if (counts()) {
    auto shown = state->surfaceFailure(apiFailure, otherFailure, QStringLiteral("任务消息加载失败，请重试"));
    co_await std::move(shown);
  }
  // After success historyCancel_ was already reset, so this cleanup runs only when the load failed
  // or was not installed while the handle stayed current.
  if (self && state && state->isMounted() && self->historyCancel_ == handle) {
    cancelHistoryLoad();
    emit state->changed();
  }
}

void ConversationHistory::installHistory(std::vector<Json> history) {
  earlierLoad_.reset();
  // The generation rises only when a different conversation is installed; reloading the same one
  // keeps it.
  if (state_ && state_->visibleConversation != installedConversation_) {
    installedConversation_ = state_->visibleConversation;
    ++conversationGeneration_;
  }
  // Only a full page suggests earlier rows. With fewer than kPageSize rows, hasEarlier is false
  // and no anchor is kept.
  hasEarlier = static_cast<int>(history.size()) == kPageSize;
  historyAnchor = hasEarlier ? recordId(history.front()) : std::nullopt;
  messages_ = std::move(history);
  emit messagesChanged(0);
}

void ConversationHistory::replaceMessages(std::vector<Json> rows) {
  messages_ = std::move(rows);
  emit messagesChanged(0);
}

void ConversationHistory::replaceMessage(std::size_t index, Json row) {
  // An out-of-range index is ignored without a signal.
  if (index >= messages_.size()) return;
  messages_[index] = std::move(row);
  emit messagesChanged(static_cast<int>(index));
}

QCoro::Task<bool> ConversationHistory::loadWholeHistory(std::function<bool()> stillWanted) {
  QPointer<ConversationHistory> self(this);
  QPointer<WorkspaceState> state = state_;
  // With no anchor the history is already whole, and true is returned.
  if (!state || !historyAnchor) co_return true;
  const QString conversation = state->visibleConversation;
  const QString token = state->api()->token();
  const auto same = [&] { return self && state && state->isMounted() && state->visibleConversation == conversation; };
  std::vector<Json> all;
  try {
    auto request = state->api()->request(conversationPath(conversation) + QStringLiteral("/messages"));
    const Json answer = co_await std::move(request);
    all = rows(answer);
  } catch (const std::exception& failure) {
    qWarning() << "the whole history failed to load:" << failure.what();
    // Returns false only when the fetch failed while the same conversation is still shown.
    co_return !same();
  }
  // A stale result returns true without touching the loaded rows.
  if (!same() || state->api()->token() != token || (stillWanted && !stillWanted())) co_return true;
  // The rows already loaded are the newer copies: they replace a fetched row in its place.
  std::vector<Json> merged;
  std::map<QString, std::size_t> places;
  for (Json& row : all) {
    const auto id = recordId(row);
    if (id) {
      // A duplicate id in the fetched list overwrites the earlier slot, keeping the first
      // position.
      if (auto [at, added] = places.emplace(*id, merged.size()); !added) {
        merged[at->second] = std::move(row);
        continue;
      }
    }
    merged.push_back(std::move(row));
  }
  // Loaded rows replace fetched copies in place, and rows the fetch lacked are appended. Fetched
  // [a,b,c] with loaded [c',d] gives [a,b,c',d].
  for (Json& row : self->messages_) {
    const auto id = recordId(row);
    const auto at = id ? places.find(*id) : places.end();
    if (at != places.end()) {
      merged[at->second] = std::move(row);
    } else {
      if (id) places.emplace(*id, merged.size());
      merged.push_back(std::move(row));
    }
  }
  self->messages_ = std::move(merged);
  // Clearing the anchor and hasEarlier marks the whole history as loaded.
  self->historyAnchor.reset();
  self->earlierLoad_.reset();
  self->hasEarlier = false;
  emit self->messagesChanged(0);
  emit state->changed();
  co_return true;
}

QCoro::Task<> ConversationHistory::loadEarlier() {
  QPointer<ConversationHistory> self(this);
  QPointer<WorkspaceState> state = state_;
  // Only one earlier load runs at a time, and it needs a first row to page before.
  if (!state || !hasEarlier || earlierLoad_ || messages_.empty()) co_return;
  const auto firstId = recordId(messages_.front());
  if (!firstId) co_return;
  // Following the reply is turned off so reading older rows does not jump to the newest.
  followReply = false;
  const QString conversation = state->visibleConversation;
  const QString token = state->api()->token();
  // The shared int serves only as this load's identity.
  auto load = std::make_shared<int>(0);
  earlierLoad_ = load;
  auto counts = [self, state, load, conversation, token] {
    return self && state && state->isMounted() && self->earlierLoad_ == load &&
           state->visibleConversation == conversation && state->api()->token() == token;
  };
  bool failed = false;
  try {
    auto request = historyPage(conversation, firstId);
    auto page = co_await std::move(request);
    if (counts()) {
      std::set<QString> known;
      for (const Json& row : self->messages_) {
        if (auto rowId = recordId(row)) known.insert(*rowId);
      }
      std::vector<Json> joined;
      joined.reserve(page.size() + self->messages_.size());
      for (Json& row : page) {
        const auto rowId = recordId(row);
        // Rows whose id is already shown, or repeated within the page, are skipped.
        if (rowId && !known.insert(*rowId).second) continue;
        joined.push_back(std::move(row));
      }
      const bool keptAny = !joined.empty();
      for (Json& row : self->messages_) joined.push_back(std::move(row));
      self->messages_ = std::move(joined);
      // A full page made entirely of duplicates sets hasEarlier to false, which stops further
      // paging.
      self->hasEarlier = static_cast<int>(page.size()) == kPageSize && keptAny;
      emit self->messagesChanged(0);
      emit state->changed();
    }
  } catch (const std::exception& failure) {
    qWarning() << "earlier history page failed:" << failure.what();
    failed = true;
  }
  // The notice appears only if this load is still the current one.
  if (failed && self && state && state->isMounted() && self->earlierLoad_ == load) {
    state->showNotice(QStringLiteral("历史消息加载失败，请向上滚动重试"));
  }
  // Only this load's own marker is cleared, leaving a newer load alone.
  if (self && self->earlierLoad_ == load) self->earlierLoad_.reset();
}

void ConversationHistory::cancelHistoryLoad() {
  // Cancels the pending request and forgets the selection in progress.
  if (historyCancel_) historyCancel_->cancel();
  historyCancel_.reset();
  loadingConversation.reset();
}

}  // namespace halvex
