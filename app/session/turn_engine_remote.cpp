// The turn engine's side of tasks that run on another device: the message state the service
// keeps for such a task, and the sender's watch that waits for its result.

#include <QPointer>

#include "app/core/api/api_failure.h"
#include "app/core/api/json_members.h"
#include "app/core/api/service_paths.h"
#include "app/core/async/detached.h"
#include "app/session/completion_notices.h"
#include "app/session/conversation_history.h"
#include "app/session/conversation_list.h"
#include "app/session/turn_engine.h"

namespace halvex {

// Loads at most one row starting at the message id and returns the row whose id matches. An answer
// without that row gives none, and request failures are thrown to the caller.
QCoro::Task<std::optional<Json>> TurnEngine::messageUpdate(QString conversationId, QString messageId) {
  auto load = api_.request(conversationPath(conversationId, QStringLiteral("/messages?limit=1&at=")) +
                           pathSegment(messageId));
  const Json answer = co_await std::move(load);
  for (const Json& row : rows(answer)) {
    if (jsonText(row, "id") == messageId) co_return row;
  }
  co_return std::nullopt;
}

void TurnEngine::addActiveTurn(const TurnHandle& turn) {
  // A turn that is already active is not added a second time.
  if (!isActive(turn)) activeTurns_.push_back(turn);
}

bool TurnEngine::replaceHistoryRow(const Json& message) {
  const std::optional<QString> id = jsonText(message, "id");
  if (!id) return false;
  const std::vector<Json>& shown = state_.history().messages();
  // Searches the shown rows in order and replaces only the first row with a matching id.
  for (std::size_t index = 0; index < shown.size(); ++index) {
    if (jsonText(shown[index], "id") != id) continue;
    state_.history().replaceMessage(index, message);
    return true;
  }
  return false;
}

QCoro::Task<> TurnEngine::watchRemoteDesktopTask(QString conversationId, QString messageId) {
  QPointer<TurnEngine> self(this);
  const QString token = api_.token();
  // The watch lasts only while the engine exists, the window is shown and the token it started
  // with, which must not be empty, is still current.
  const auto watching = [self, token] { return self && self->isShown() && !token.isEmpty() && self->api_.token() == token; };
  for (int check = 0; check < kRemoteWatchChecks && watching(); ++check) {
    // Waits first, so the first check happens one period (3 s) after the start; 600 checks at 3 s
    // give at most 30 minutes.
    co_await delay_(kRemoteWatchPeriod);
    if (!watching()) co_return;
    std::optional<Json> message;
    try {
      auto update = messageUpdate(conversationId, messageId);
      message = co_await std::move(update);
    } catch (const ApiFailure& failure) {
      // An unauthorized answer ends the watch; any other failure uses up one check and asks again
      // next time.
      if (failure.unauthorized()) co_return;
      continue;  // the next check asks again
    } catch (const std::exception&) {
      continue;
    }
    if (!watching() || !message) continue;
    // The row is replaced only when its conversation is the visible one and the row is shown
    // there.
    if (state_.visibleConversation == conversationId && replaceHistoryRow(*message)) emit changed();
    // Only denied, failed or completed ends the watch; any other state waits for the next check.
    const std::optional<QString> ending = jsonText(*message, "desktop_action_state");
    QString text;
    if (ending == QStringLiteral("denied")) {
      text = QStringLiteral("电脑操作请求已被拒绝");
    } else if (ending == QStringLiteral("failed")) {
      text = QStringLiteral("电脑操作未完成，请打开对话查看详情");
    } else if (ending == QStringLiteral("completed")) {
      text = jsonText(*message, "content").value_or(QString());
    } else {
      continue;
    }
    // At the end the task is marked completed, the window is told, a completion notice goes out
    // and the profile is refreshed in the background.
    state_.conversations().markTaskCompleted(conversationId);
    emit changed();
    state_.notifyCompleted({text, conversationId, std::nullopt});
    startDetached(state_.refreshProfile(), QStringLiteral("profile refresh after a remote task"));
    co_return;
  }
}

}  // namespace halvex
