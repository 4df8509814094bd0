#include "app/features/runs/remote_device.h"

#include <QDateTime>
#include <QPointer>
#include <exception>

#include "app/core/api/api_client.h"
#include "app/core/api/api_failure.h"
#include "app/core/api/json_members.h"
#include "app/core/api/service_paths.h"
#include "app/core/async/detached.h"
#include "app/features/runs/desktop_heartbeat.h"
#include "app/session/chat_turn.h"
#include "app/session/completion_notices.h"
#include "app/session/conversation_list.h"
#include "app/session/desktop_actions.h"
#include "app/session/turn_engine.h"

namespace halvex::runs {

namespace {

const QString kTaskFailed = QStringLiteral("电脑任务执行失败");

struct TaskCancelled {};

std::string utf8(const QString& text) { return text.toStdString(); }

QCoro::Task<Json> post(ApiClient& api, QString path, Json body) {
  RequestOptions options{.method = QStringLiteral("POST"), .data = std::move(body)};
  auto sent = api.request(std::move(path), std::move(options));
  co_return co_await std::move(sent);
}

// A text member that is present and not empty.
std::optional<QString> filledText(const Json& object, const char* name) {
  std::optional<QString> text = jsonText(object, name);
  if (text && text->isEmpty()) return std::nullopt;
  return text;
}

}  // namespace

RemoteDevice::RemoteDevice(WorkspaceState& state, TurnEngine& engine, DesktopActions& actions, QObject* parent)
    : QObject(parent), state_(state), engine_(engine), actions_(actions) {}

RemoteDevice::~RemoteDevice() = default;

namespace {

// The device's work as the state's timers run it; the device may be gone by then. The handle is
// a parameter, so it lives in the coroutine's own frame.
QCoro::Task<> runIfThere(QPointer<RemoteDevice> device, QCoro::Task<> (RemoteDevice::*work)()) {
  if (device) co_await (device.data()->*work)();
}

}  // namespace

DeviceWork RemoteDevice::work() {
  QPointer<RemoteDevice> self(this);
  DeviceWork work;
  work.syncPermissions = [self] { return runIfThere(self, &RemoteDevice::loadDesktopPermissions); };
  work.sendHeartbeat = [self] { return runIfThere(self, &RemoteDevice::sendHeartbeat); };
  work.pollAction = [self] { return runIfThere(self, &RemoteDevice::pollDesktopAction); };
  return work;
}

// ---- heartbeat ----

QCoro::Task<> RemoteDevice::sendHeartbeat() {
  QPointer<RemoteDevice> self(this);
  // The one heartbeat of this computer, with the undo it carries; a beat that went through
  // under the same sign-in goes on to ask for a task.
  const bool beat = co_await sendDesktopHeartbeat(*state_.api());
  if (beat && self) co_await self->state_.pollDesktopAction();
}

// ---- permission sync ----

QCoro::Task<> RemoteDevice::loadDesktopPermissions() {
  QPointer<RemoteDevice> self(this);
  ApiClient& api = *state_.api();
  const QString token = api.token();
  const QString accountId = state_.userId;
  if (token.isEmpty() || accountId.isEmpty()) co_return;
  const auto current = [self, &api, token, accountId] {
    return self && self->state_.isMounted() && api.token() == token && self->state_.userId == accountId;
  };
  bool failed = false;
  try {
    auto device = api.desktopDeviceId(accountId);
    const QString deviceId = co_await std::move(device);
    if (!current()) co_return;
    auto synced = post(api, QStringLiteral("/api/v1/devices/desktop/permissions/sync"), Json{{"device_id", utf8(deviceId)}});
    const Json answer = co_await std::move(synced);
    if (!current()) co_return;
    if (!answer.is_array()) throw ResponseFormatError("the permission sync answer is not a list");
    std::set<QString> enabled;
    Json receipts = Json::array();
    for (const Json& entry : rows(answer)) {
      const std::optional<QString> conversationId = jsonText(entry, "conversation_id");
      if (!conversationId) throw ResponseFormatError("a permission entry names no conversation");
      const auto on = entry.find("enabled");
      if (on != entry.end() && on->is_boolean() && on->get<bool>()) enabled.insert(*conversationId);
      const Json revision = entry.value("revision", Json());
      if (revision != entry.value("acknowledged_revision", Json())) {
        receipts.push_back(Json{{"conversation_id", utf8(*conversationId)}, {"revision", revision}});
      }
    }
    if (state_.remoteDesktopAccess != enabled) {
      state_.remoteDesktopAccess = std::move(enabled);
      emit state_.changed();
    }
    if (!receipts.empty() && current()) {
      auto acknowledged = post(api, QStringLiteral("/api/v1/devices/desktop/permissions/sync"),
                               Json{{"device_id", utf8(deviceId)}, {"receipts", std::move(receipts)}});
      co_await std::move(acknowledged);
    }
  } catch (const std::exception&) {
    failed = true;
  }
  // A sync that cannot be trusted withdraws remote full access until the next good one.
  if (failed && current() && !state_.remoteDesktopAccess.empty()) {
    state_.remoteDesktopAccess.clear();
    emit state_.changed();
  }
}

// ---- the poll and the remote turn ----

QCoro::Task<> RemoteDevice::pollDesktopAction() {
  QPointer<RemoteDevice> self(this);
  ApiClient& api = *state_.api();
  const QString accountId = state_.userId;
  if (api.token().isEmpty() || accountId.isEmpty()) co_return;
  try {
    auto device = api.desktopDeviceId(accountId);
    const QString deviceId = co_await std::move(device);
    if (!self) co_return;
    co_await state_.syncDesktopPermissions();
    if (!self) co_return;
    auto next = post(api, QStringLiteral("/api/v1/devices/desktop/next-action"), Json{{"device_id", utf8(deviceId)}});
    const Json answer = co_await std::move(next);
    if (!self || !answer.is_object()) co_return;
    const Json action = answer.value("action", Json());
    if (!action.is_object()) co_return;
    const std::optional<QString> messageId = filledText(action, "message_id");
    if (!messageId || !filledText(action, "conversation_id") || !filledText(action, "project_key")) co_return;
    if (!taken_.insert(*messageId).second) co_return;
    // Waiting here keeps this window at one remote task at a time.
    co_await runRemoteDesktopAction(action);
  } catch (const std::exception&) {
    // The next tick asks again.
  }
}

QCoro::Task<> RemoteDevice::runRemoteDesktopAction(Json action) {
  QPointer<RemoteDevice> self(this);
  const QString conversationId = jsonText(action, "conversation_id").value_or(QString());
  const QString messageId = jsonText(action, "message_id").value_or(QString());
  const QString title = filledText(action, "title").value_or(QStringLiteral("电脑操作任务"));
  auto turn = std::make_shared<ChatTurn>(conversationId, jsonText(action, "project_key").value_or(QString()),
                                         jsonText(action, "prompt").value_or(QString()), noDraftFiles(),
                                         jsonText(action, "model_id").value_or(QString()));
  turn->remote = true;
  turn->messageId = messageId;
  turn->generating = false;
  turn->handlingDesktop = true;

  if (state_.isMounted()) {
    engine_.addActiveTurn(turn);
    state_.conversations().placeConversationFirst(
        Json{{"id", utf8(conversationId)},
             {"title", utf8(title)},
             {"updated_at", utf8(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs))}});
    emit engine_.changed();
  }

  std::optional<QString> failureText;
  try {
    const Json message{{"id", utf8(messageId)}, {"desktop_action", Json{{"kind", "project"}, {"target", "@device-agent"}}}};
    auto handled = actions_.handleDesktopAction(message, turn);
    co_await std::move(handled);
    if (!self) co_return;
    // A sign-out or a closed window ended the task here: it neither completed nor failed.
    if (turn->cancelToken.isCancelled()) throw TaskCancelled();
    auto synced = syncRemoteResult(conversationId, messageId);
    const std::optional<Json> result = co_await std::move(synced);
    if (!self) co_return;
    if (result && jsonText(*result, "desktop_action_state") == QStringLiteral("failed")) {
      throw ApiFailure(filledText(*result, "content").value_or(kTaskFailed));
    }
    state_.conversations().markTaskCompleted(conversationId);
    state_.notifyCompleted({result ? jsonText(*result, "content") : std::nullopt, conversationId, std::nullopt});
  } catch (const TaskCancelled&) {
  } catch (const ApiFailure& failure) {
    failureText = failure.message();
  } catch (const std::exception&) {
    failureText = kTaskFailed;
  }
  if (!self) co_return;

  if (failureText) {
    turn->failure = *failureText;
    turn->generating = false;
    turn->status.reset();
    if (state_.isMounted() && state_.visibleConversation == conversationId) {
      state_.setErrorLine(*failureText);
      try {
        auto again = syncRemoteResult(conversationId, messageId);
        co_await std::move(again);
      } catch (const std::exception&) {
        // The error line already says what went wrong; the history catches up later.
      }
      if (!self) co_return;
    }
  }

  turn->handlingDesktop = false;
  engine_.removeActiveTurn(turn);
  taken_.erase(messageId);
  if (state_.isMounted()) {
    emit engine_.changed();
    if (!turn->cancelToken.isCancelled()) engine_.deliverNext(turn);
  }
}

QCoro::Task<std::optional<Json>> RemoteDevice::syncRemoteResult(QString conversationId, QString messageId) {
  QPointer<RemoteDevice> self(this);
  auto update = engine_.messageUpdate(conversationId, messageId);
  std::optional<Json> message = co_await std::move(update);
  if (!self || !message || !state_.isMounted() || state_.visibleConversation != conversationId) co_return message;
  if (engine_.replaceHistoryRow(*message)) {
    emit engine_.changed();
    co_return message;
  }
  auto newer = engine_.newMessages(conversationId);
  std::vector<Json> rows = co_await std::move(newer);
  if (self && state_.isMounted() && state_.visibleConversation == conversationId) {
    state_.installHistory(std::move(rows));
    emit engine_.changed();
  }
  co_return message;
}

}  // namespace halvex::runs
