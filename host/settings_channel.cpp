#include "host/settings_channel.h"

#include <cstdint>

#include "channel/engine.h"

namespace halvex::host {

using channel::EncodableMap;
using channel::EncodableValue;

SettingsChannel::SettingsChannel(channel::BinaryMessenger& messenger)
    : channel_(messenger, kSettingsChannel) {
  channel_.setMethodCallHandler(
      [this](const channel::MethodCall& call, channel::MethodResult result) {
        handleSettingsCall(call, std::move(result));
      });
}

SettingsChannel::~SettingsChannel() {
  // Calls still queued must not reach a channel object that is gone.
  channel_.setMethodCallHandler({});
}

void SettingsChannel::handleSettingsCall(const channel::MethodCall& call,
                                         channel::MethodResult result) {
  if (call.method == "installedBuild") {
    // The build must travel as int32: the application reads no other integer kind here.
    result.success(EncodableMap{
        {EncodableValue("version"), EncodableValue(std::string(kHostVersion))},
        {EncodableValue("build"), EncodableValue(static_cast<std::int32_t>(kHostBuild))},
    });
    return;
  }
  result.notImplemented();
}

}  // namespace halvex::host
