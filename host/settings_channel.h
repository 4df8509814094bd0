#pragma once

// The host's end of the "halvex/settings" channel: answers the application's calls on the host's
// services, and carries the host's own calls to the application. Every call is answered exactly
// once; a name it does not know (compared exactly, case and length) gets the not-implemented
// answer.

#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "channel/binary_messenger.h"
#include "channel/method_channel.h"
#include "host/platform/power_request.h"
#include "host/platform/startup_entry.h"

namespace halvex::host {

// The build this host program is, compiled in.
inline constexpr const char* kHostVersion = HALVEX_HOST_VERSION;
inline constexpr int kHostBuild = HALVEX_HOST_BUILD;

enum class TrayAction { NewTask, Feedback, Settings };
enum class DesktopControlAction { Stop, Pause, Resume };

// UTF-8 of a UTF-16 text; a text that is not valid UTF-16 (a lone surrogate) becomes empty.
std::string strictUtf8(QStringView text);

class SettingsChannel {
 public:
  SettingsChannel(channel::BinaryMessenger& messenger, StartupEntry& startupEntry, PowerRequest& powerRequest);
  ~SettingsChannel();
  SettingsChannel(const SettingsChannel&) = delete;
  SettingsChannel& operator=(const SettingsChannel&) = delete;

  // Calls to the application. The host never waits for, nor reads, their answers, and sends them
  // only while the application is attached.
  void sendTrayAction(TrayAction action);
  void sendDesktopControl(const std::string& controlId, DesktopControlAction action);
  void sendDropText(const QString& text, double x, double y, bool overflow);

  // A handler of further methods (the desktop services): answers whether it took CALL, and
  // then answers RESULT itself. Asked in the order added, before the not-implemented answer.
  using ServiceHandler = std::function<bool(const channel::MethodCall& call, channel::MethodResult& result)>;
  void addServiceHandler(ServiceHandler handler) { serviceHandlers_.push_back(std::move(handler)); }

  // The application is being shut down: no further calls go to it.
  void detachApplication() { isApplicationAttached_ = false; }

 private:
  void handleSettingsCall(const channel::MethodCall& call, channel::MethodResult result);
  void sendToApplication(const char* method, channel::EncodableValue argument);

  channel::MethodChannel channel_;
  StartupEntry& startupEntry_;
  PowerRequest& powerRequest_;
  std::vector<ServiceHandler> serviceHandlers_;
  bool isApplicationAttached_ = true;
};

}  // namespace halvex::host
