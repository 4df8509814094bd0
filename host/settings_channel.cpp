/*
 * Answers the application's calls on the settings channel and sends host events back to it.
 * handleSettingsCall dispatches on the method name to build info, the startup entry, the power
 * request and the clipboard. It then offers the call to the registered service handlers in order,
 * and answers not-implemented when none takes it. Outgoing messages go through sendToApplication,
 * which drops them while no application is attached. Text crosses the channel as strict UTF-8.
 */
#include "host/settings_channel.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QStringEncoder>
#include <cstdint>
#include <memory>

#include "channel/engine.h"
#include "host/clipboard_contents.h"

namespace halvex::host {

using channel::EncodableList;
using channel::EncodableMap;
using channel::EncodableValue;

namespace {

const char* trayActionText(TrayAction action) {
  switch (action) {
    case TrayAction::NewTask: return "newTask";
    case TrayAction::Feedback: return "feedback";
    case TrayAction::Settings: return "settings";
  }
  // Reached only for a value outside the enum's listed cases.
  return "";
}

const char* desktopControlActionText(DesktopControlAction action) {
  switch (action) {
    case DesktopControlAction::Stop: return "stop";
    case DesktopControlAction::Pause: return "pause";
    case DesktopControlAction::Resume: return "resume";
  }
  return "";
}

}  // namespace

std::string strictUtf8(QStringView text) {
  QStringEncoder encoder(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless);
  const QByteArray encoded = encoder.encode(text);
  // Any unit that cannot be encoded, such as an unpaired surrogate, makes the whole result empty
  // instead of being replaced; an empty input also gives empty.
  if (encoder.hasError()) return {};
  return encoded.toStdString();
}

SettingsChannel::SettingsChannel(channel::BinaryMessenger& messenger, StartupEntry& startupEntry,
                                 PowerRequest& powerRequest)
    : channel_(messenger, kSettingsChannel), startupEntry_(startupEntry), powerRequest_(powerRequest) {
  // The handler captures this object; the destructor clears it.
  channel_.setMethodCallHandler(
      [this](const channel::MethodCall& call, channel::MethodResult result) {
        handleSettingsCall(call, std::move(result));
      });
}

SettingsChannel::~SettingsChannel() {
  // Calls still queued must not reach a channel object that is gone.
  channel_.setMethodCallHandler({});
}

void SettingsChannel::handleSettingsCall(const channel::MethodCall& call, channel::MethodResult result) {
  // Only a bool argument switches on; null, numbers and every other kind mean false.
  const bool* argumentBool = call.arguments.as<bool>();
  const bool flag = argumentBool && *argumentBool;
  const std::string& method = call.method;

  if (method == "installedBuild") {
    // The build must travel as int32: the application reads no other integer kind here.
    result.success(EncodableMap{
        {EncodableValue("version"), EncodableValue(std::string(kHostVersion))},
        {EncodableValue("build"), EncodableValue(static_cast<std::int32_t>(kHostBuild))},
    });
    return;
  }
  if (method == "startupEnabled") {
    result.success(EncodableValue(startupEntry_.isEnabled()));
    return;
  }
  if (method == "startup") {
    // The flag picks enable or disable, and each outcome maps to exactly one answer.
    switch (flag ? startupEntry_.enable() : startupEntry_.disable()) {
      case StartupEntry::Outcome::Done: result.success(); break;
      case StartupEntry::Outcome::PathUnavailable: result.error("path", "Executable path unavailable"); break;
      case StartupEntry::Outcome::UpdateFailed: result.error("startup", "Registry update failed"); break;
    }
    return;
  }
  if (method == "awake") {
    // The request may be answered later; the shared result answers once either way.
    auto pending = std::make_shared<channel::MethodResult>(std::move(result));
    // The result is kept alive by the callback, whether it runs now or later.
    powerRequest_.setAwake(flag, [pending](bool succeeded) {
      if (succeeded) {
        pending->success();
      } else {
        pending->error("power", "Windows power request failed");
      }
    });
    return;
  }
  if (method == "clipboardFiles") {
    // A path that is not valid UTF-16 cannot travel as text; it is left out.
    const auto paths = clipboardFilePaths(QGuiApplication::clipboard()->mimeData());
    EncodableList list;
    if (paths) {
      for (const QString& path : *paths) {
        std::string utf8 = strictUtf8(path);
        // An empty string marks a path that failed to encode, and it is dropped.
        if (!utf8.empty()) list.push_back(EncodableValue(std::move(utf8)));
      }
    }
    // No usable paths are answered as null, not as an empty list.
    if (list.empty()) {
      result.success();
    } else {
      result.success(EncodableValue(std::move(list)));
    }
    return;
  }
  if (method == "clipboardImage") {
    const auto png = clipboardPng(QGuiApplication::clipboard()->mimeData());
    if (png) {
      result.success(EncodableValue(std::vector<std::uint8_t>(png->begin(), png->end())));
    } else {
      result.success();
    }
    return;
  }
  if (method == "copyImage") {
    // An image that cannot be made from the arguments is answered as an error, and the clipboard
    // stays untouched.
    const std::optional<QImage> image = imageToCopy(call.arguments);
    if (!image) {
      result.error("copy_image", "Unable to copy the image");
      return;
    }
    QGuiApplication::clipboard()->setImage(*image);
    result.success();
    return;
  }
  // Handlers are asked in registration order; the first that returns true has taken the result,
  // and the rest are not asked.
  for (const ServiceHandler& handler : serviceHandlers_) {
    if (handler(call, result)) return;
  }
  result.notImplemented();
}

void SettingsChannel::sendToApplication(const char* method, EncodableValue argument) {
  // Events raised before the application attaches are dropped, not queued.
  if (!isApplicationAttached_) return;
  channel_.invokeMethod(method, argument);
}

void SettingsChannel::sendTrayAction(TrayAction action) {
  sendToApplication("trayAction", EncodableValue(std::string(trayActionText(action))));
}

void SettingsChannel::sendDesktopControl(const std::string& controlId, DesktopControlAction action) {
  sendToApplication("desktopControl", EncodableList{EncodableValue(controlId),
                                                    EncodableValue(std::string(desktopControlActionText(action)))});
}

void SettingsChannel::sendDropText(const QString& text, double x, double y, bool overflow) {
  // The drop position and overflow flag travel with the text; text that fails strict UTF-8 is sent
  // as an empty string.
  sendToApplication("dropText", EncodableList{EncodableValue(strictUtf8(text)), EncodableValue(x),
                                              EncodableValue(y), EncodableValue(overflow)});
}

}  // namespace halvex::host
