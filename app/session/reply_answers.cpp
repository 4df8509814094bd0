/*
 * Handles a user's direct answers to replies and the window's one task sandbox. Each coroutine
 * keeps QPointers to itself and the workspace and re-checks them after awaits. It compares the
 * conversation and account taken at its start with the current ones before touching the view, so
 * an answer landing after the user moved on changes nothing shown.
 */
#include "app/session/reply_answers.h"

#include "app/core/api/api_failure.h"
#include "app/core/api/json_members.h"
#include "app/core/api/service_paths.h"
#include "app/session/conversation_history.h"
#include "app/session/turn_engine.h"
#include "app/session/workspace_state.h"

namespace halvex {

ReplyAnswers::ReplyAnswers(WorkspaceState& state, TurnEngine& turns, QObject* parent)
    : QObject(parent), state_(&state), turns_(&turns) {}

QCoro::Task<std::optional<Json>> ReplyAnswers::messageUpdate(QString conversationId, QString messageId) {
  return turns_->messageUpdate(std::move(conversationId), std::move(messageId));
}

QCoro::Task<> ReplyAnswers::decideSkillUse(QString messageId, bool allow) {
  QPointer<ReplyAnswers> self(this);
  QPointer<WorkspaceState> state = state_;
  // A second decision for a message already pending returns at once; the message stays pending
  // until this call finishes.
  if (!state || !turns_ || !state->api() || state->skillDecisionsPending.count(messageId)) co_return;
  state->skillDecisionsPending.insert(messageId);
  emit state->changed();
  const QString conversationId = state->visibleConversation;
  const QString accountId = state->api()->accountId();
  // True only while the same conversation of the same account is still shown.
  const auto sameView = [&] {
    return self && state && state->isMounted() && state->visibleConversation == conversationId &&
           state->api()->accountId() == accountId;
  };
  std::optional<QString> failure;
  try {
    RequestOptions decision{.method = QStringLiteral("POST"), .data = Json{{"allow", allow}}};
    auto posted = state->api()->request(
        conversationPath(conversationId, QStringLiteral("/messages/") + pathSegment(messageId) + QStringLiteral("/skill-decision")),
        std::move(decision));
    co_await std::move(posted);
    // The fetched message, when there is one, replaces the row of the same id in the reloaded
    // history.
    auto fetched = messageUpdate(conversationId, messageId);
    const std::optional<Json> updated = co_await std::move(fetched);
    if (sameView()) {
      auto loading = turns_->newMessages(conversationId);
      std::vector<Json> history = co_await std::move(loading);
      if (updated) {
        for (Json& row : history) {
          if (jsonText(row, "id") == messageId) row = *updated;
        }
      }
      // Checked again because loading the history awaited; only allowing scrolls to the latest
      // message.
      if (sameView()) {
        state->installHistory(std::move(history));
        emit state->changed();
        if (allow) emit state->scrollToLatestRequested(true);
      }
    }
  } catch (const ApiFailure& service) {
    failure = service.message();
  } catch (const std::exception&) {
    failure = QStringLiteral("未能处理技能申请，请重试");
  }
  if (!state) co_return;
  // Service failures keep their own message, others get a general retry notice, shown only in the
  // same conversation.
  if (failure && state->isMounted() && state->visibleConversation == conversationId) state->showNotice(*failure);
  // Cleared whatever the outcome, so the message can be decided again.
  state->skillDecisionsPending.erase(messageId);
  if (state->isMounted()) emit state->changed();
}

QCoro::Task<> ReplyAnswers::submitClarification(Json message, QString answer) {
  QPointer<ReplyAnswers> self(this);
  QPointer<WorkspaceState> state = state_;
  if (!state || !turns_) co_return;
  const QString conversationId = state->visibleConversation;
  const auto busy = [&] { return state->performing || state->isReadingFiles() || turns_->isVisibleStreaming(); };
  // Busy means an action running, files being read or the visible conversation streaming; checked
  // again after sign-in, which awaits.
  if (busy()) co_return;
  auto signedIn = state->ensureAuthenticated();
  const bool authenticated = co_await std::move(signedIn);
  if (!authenticated || !self || !state || !turns_) co_return;
  const std::optional<QString> id = jsonText(message, "id");
  // The answered message must still be the newest of the shown history, else the question is stale
  // and nothing is sent.
  const bool stillLast = id && !state->history().messages().empty() && jsonText(state->history().messages().back(), "id") == id;
  if (!state->isMounted() || state->navigation().section() != WorkspaceSection::Chat ||
      state->visibleConversation != conversationId || busy() || !stillLast) {
    co_return;
  }
  if (state->models().selectedModel().isEmpty()) {
    state->showNotice(QStringLiteral("请先选择模型"));
    co_return;
  }
  // The answer goes out as the clarification of the next turn.
  auto sent = turns_->sendMessage(TurnEngine::SendOptions{.clarification = answer});
  co_await std::move(sent);
}

void ReplyAnswers::editClarification() {
  // The composer has no voice input mode yet, so answering in own words is typing it there.
  if (state_) emit state_->composerFocusRequested(true);
}

TaskSandbox* ReplyAnswers::sandboxFor(const QString& conversationId) const {
  if (!sandbox_ || !state_ || !state_->api()) return nullptr;
  // A sandbox of another conversation or another account is not handed out.
  if (sandbox_->conversationId() != conversationId || sandbox_->ownerAccountId() != state_->api()->accountId()) {
    return nullptr;
  }
  return sandbox_.get();
}

QCoro::Task<> ReplyAnswers::endSandbox(std::shared_ptr<TaskSandbox> sandbox) {
  QPointer<ReplyAnswers> self(this);
  if (!sandbox) co_return;
  std::optional<QString> failure;
  try {
    auto closing = sandbox->close();
    co_await std::move(closing);
  } catch (const std::exception& error) {
    failure = QString::fromUtf8(error.what());
    // A service failure's own message replaces the what() text.
    if (const auto* service = dynamic_cast<const ApiFailure*>(&error)) failure = service->message();
  }
  if (!self || !state_ || !state_->isMounted()) co_return;
  if (failure) {
    sandbox->status = QStringLiteral("无法结束沙箱：") + *failure;
  } else if (sandbox_ == sandbox) {
    sandbox_.reset();
  }
  emit state_->changed();
}

}  // namespace halvex
