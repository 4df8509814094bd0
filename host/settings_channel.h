#pragma once

// The host's end of the "halvex/settings" channel: answers the application's calls on the host's
// services. Every call is answered exactly once; a name it does not know (compared exactly, case
// and length) gets the not-implemented answer.

#include "channel/binary_messenger.h"
#include "channel/method_channel.h"

namespace halvex::host {

// The build this host program is, compiled in.
inline constexpr const char* kHostVersion = HALVEX_HOST_VERSION;
inline constexpr int kHostBuild = HALVEX_HOST_BUILD;

class SettingsChannel {
 public:
  explicit SettingsChannel(channel::BinaryMessenger& messenger);
  ~SettingsChannel();
  SettingsChannel(const SettingsChannel&) = delete;
  SettingsChannel& operator=(const SettingsChannel&) = delete;

 private:
  void handleSettingsCall(const channel::MethodCall& call, channel::MethodResult result);

  channel::MethodChannel channel_;
};

}  // namespace halvex::host
