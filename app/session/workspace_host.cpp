/*
 * Connects the workspace to the host program over one method channel. Outgoing notices (reply
 * sound, badge, notification, desktop control bar, badge clearing) go out with invokeMethod and
 * are never awaited. The awake, clipboard and startup calls go through callHost, and a host error
 * or missing method becomes a HostCallFailure. Incoming host calls are routed by method name to
 * the handlers the workspace set on WorkspaceHost, and each call is answered once. The base
 * class's versions of the awaited calls fail with the code "not_implemented", so a WorkspaceHost
 * without a channel still keeps the same contract.
 */
#include "app/session/workspace_host.h"

#include <coroutine>
#include <memory>
#include <optional>

#include "app/core/async/detached.h"
#include "app/session/host_call.h"
#include "channel/engine.h"
#include "channel/method_channel.h"

namespace halvex {

namespace {

// Answers the host once the workspace finished handling its call.
QCoro::Task<> answerWhenHandled(QCoro::Task<bool> handling, channel::MethodResult result) {
  // RESULT was moved in, so it is answered exactly once on every path. It answers success when the
  // handler took the action, not-implemented when it returned false, and a "tray_action" error
  // carrying the exception text, or a fixed message, when it threw.
  try {
    const bool handled = co_await std::move(handling);
    if (handled) {
      result.success();
    } else {
      result.notImplemented();
    }
  } catch (const std::exception& failure) {
    result.error("tray_action", failure.what());
  } catch (...) {
    result.error("tray_action", "The tray action failed");
  }
}

}  // namespace

// The co_return makes this a coroutine, so the exception is held by the task and thrown where the
// caller awaits it, not at the call itself.
QCoro::Task<std::optional<std::vector<QString>>> WorkspaceHost::clipboardFiles() {
  throw HostCallFailure(QStringLiteral("not_implemented"), QStringLiteral("clipboardFiles"));
  co_return std::nullopt;
}

QCoro::Task<std::optional<QByteArray>> WorkspaceHost::clipboardImage() {
  throw HostCallFailure(QStringLiteral("not_implemented"), QStringLiteral("clipboardImage"));
  co_return std::nullopt;
}

QCoro::Task<bool> WorkspaceHost::startupEnabled() {
  throw HostCallFailure(QStringLiteral("not_implemented"), QStringLiteral("startupEnabled"));
  co_return false;
}

QCoro::Task<> WorkspaceHost::startup(bool) {
  throw HostCallFailure(QStringLiteral("not_implemented"), QStringLiteral("startup"));
  co_return;
}

// One lambda capturing this handles every incoming method; the destructor removes it before
// channel_ is destroyed.
ChannelWorkspaceHost::ChannelWorkspaceHost(channel::BinaryMessenger& messenger)
    : channel_(std::make_unique<channel::MethodChannel>(messenger, kSettingsChannel)) {
  channel_->setMethodCallHandler([this](const channel::MethodCall& call, channel::MethodResult result) {
    if (call.method == "desktopControl") {
      const auto* list = call.arguments.as<channel::EncodableList>();
      // Both pointers stay null unless the arguments are a list of exactly two entries, and each
      // is null when its entry is not a string, so ["run", 3] gets the error below.
      const std::string* id = list && list->size() == 2 ? (*list)[0].as<std::string>() : nullptr;
      const std::string* action = list && list->size() == 2 ? (*list)[1].as<std::string>() : nullptr;
      if (!id || !action) {
        result.error("desktop_control", "Invalid desktop control");
        return;
      }
      // Without a run that listens, there is nothing to stop, pause or resume.
      if (desktopControlHandler_) desktopControlHandler_(QString::fromStdString(*id), QString::fromStdString(*action));
      // The host gets success whether or not a handler is set.
      result.success();
      return;
    }
    if (call.method == "dropText") {
      // A drop of another shape is ignored.
      const auto* list = call.arguments.as<channel::EncodableList>();
      // Only [text, x, y, overflow], as a string, two doubles and a bool, reaches the handler. The
      // host is answered with success in every case.
      if (list && list->size() == 4 && (*list)[0].is<std::string>() && (*list)[1].is<double>() &&
          (*list)[2].is<double>() && (*list)[3].is<bool>() && dropTextHandler_) {
        dropTextHandler_(QString::fromStdString(*(*list)[0].as<std::string>()), *(*list)[1].as<double>(),
                         *(*list)[2].as<double>(), *(*list)[3].as<bool>());
      }
      result.success();
      return;
    }
    if (call.method == "trayAction") {
      const auto* action = call.arguments.as<std::string>();
      if (!action || !trayActionHandler_) {
        result.notImplemented();
        return;
      }
      // startDetached lets this lambda return at once; answerWhenHandled answers the moved RESULT
      // when the handler's task ends.
      startDetached(answerWhenHandled(trayActionHandler_(QString::fromStdString(*action)), std::move(result)),
                    QStringLiteral("tray action"));
      return;
    }
    result.notImplemented();
  });
}

ChannelWorkspaceHost::~ChannelWorkspaceHost() {
  // The host may still call; nobody here answers any more.
  channel_->setMethodCallHandler({});
}

void ChannelWorkspaceHost::replySound() {
  channel_->invokeMethod("replySound");
}

void ChannelWorkspaceHost::badgeOnly() {
  channel_->invokeMethod("badgeOnly");
}

void ChannelWorkspaceHost::notify(const QString& title, const QString& body) {
  channel_->invokeMethod("notify", channel::EncodableMap{
                                       {channel::EncodableValue("title"), channel::EncodableValue(title.toStdString())},
                                       {channel::EncodableValue("body"), channel::EncodableValue(body.toStdString())},
                                   });
}

void ChannelWorkspaceHost::desktopControls(const QString& controlId, const QString& label, bool paused,
                                           bool operating) {
  channel_->invokeMethod("desktopControls",
                         channel::EncodableList{channel::EncodableValue(controlId.toStdString()),
                                                channel::EncodableValue(label.toStdString()),
                                                channel::EncodableValue(paused), channel::EncodableValue(operating)});
}

QCoro::Task<> ChannelWorkspaceHost::awake(bool keepAwake) {
  // A host error throws with the host's own code and message, and a host that lacks the method
  // throws with the code "not_implemented". Any other answer returns normally.
  auto response = co_await callHost(*channel_, "awake", channel::EncodableValue(keepAwake));
  if (response.isError()) {
    throw HostCallFailure(QString::fromStdString(response.code), QString::fromStdString(response.message));
  }
  if (response.isNotImplemented()) throw HostCallFailure(QStringLiteral("not_implemented"), QStringLiteral("awake"));
}

void ChannelWorkspaceHost::clearTaskbarBadge() {
  // The answer is not needed: a host that cannot clear its badge changes nothing here.
  channel_->invokeMethod("clearTaskbarBadge");
}

QCoro::Task<std::optional<std::vector<QString>>> ChannelWorkspaceHost::clipboardFiles() {
  auto response = co_await callHost(*channel_, "clipboardFiles", channel::EncodableValue());
  throwOnHostFailure(response, "clipboardFiles");
  std::optional<std::vector<QString>> paths;
  // Only a list answers with paths; its entries that are not texts are not paths.
  if (const auto* list = response.value.as<channel::EncodableList>()) {
    // emplace turns none into an empty list before the loop, so a list with no text entries, such
    // as [1, 2], returns an empty vector rather than none. Any answer that is not a list returns
    // none.
    paths.emplace();
    for (const channel::EncodableValue& entry : *list) {
      if (const auto* text = entry.as<std::string>()) paths->push_back(QString::fromStdString(*text));
    }
  }
  co_return paths;
}

QCoro::Task<std::optional<QByteArray>> ChannelWorkspaceHost::clipboardImage() {
  auto response = co_await callHost(*channel_, "clipboardImage", channel::EncodableValue());
  throwOnHostFailure(response, "clipboardImage");
  std::optional<QByteArray> png;
  // Only a byte vector counts as an image; its bytes are copied into the QByteArray, and any other
  // answer returns none.
  if (const auto* bytes = response.value.as<std::vector<std::uint8_t>>()) {
    png = QByteArray(reinterpret_cast<const char*>(bytes->data()), static_cast<qsizetype>(bytes->size()));
  }
  co_return png;
}

QCoro::Task<bool> ChannelWorkspaceHost::startupEnabled() {
  auto response = co_await callHost(*channel_, "startupEnabled", channel::EncodableValue());
  throwOnHostFailure(response, "startupEnabled");
  const bool* enabled = response.value.as<bool>();
  // An answer that is not a bool counts as disabled.
  co_return enabled && *enabled;
}

QCoro::Task<> ChannelWorkspaceHost::startup(bool enabled) {
  auto response = co_await callHost(*channel_, "startup", channel::EncodableValue(enabled));
  throwOnHostFailure(response, "startup");
}

}  // namespace halvex
