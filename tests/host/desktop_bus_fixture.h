#pragma once

// The host's desktop services on a private session bus, with a real notification server
// (python-dbusmock's notification daemon) on it, answering the settings channel as the running
// host does. The window starts hidden, as a window in the tray or behind another program is.

#include <QDBusConnection>
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "channel/engine.h"
#include "channel/method_channel.h"
#include "host/desktop_services.h"
#include "host/host_window.h"
#include "host/platform/linux/file_manager_reveal.h"
#include "host/platform/linux/freedesktop_notifications.h"
#include "host/platform/linux/launcher_entry_badge.h"
#include "host/platform/linux/portal_color_scheme.h"
#include "host/settings_channel.h"
#include "tests/host/fake_services.h"
#include "tests/support/coro_test.h"
#include "tests/support/dbus_mock.h"
#include "tests/support/keyring_fixture.h"

namespace halvex::host::testing {

// A sound player that records and answers as told; the real one is tested on a sound server.
struct RecordingReplySound : ReplySoundPlayer {
  void play(const QString& soundFile, Done done) override {
    played << soundFile;
    done(starts);
  }
  void stop() override { ++stops; }
  QStringList played;
  bool starts = true;
  int stops = 0;
};

class DesktopBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    notificationServer = std::make_unique<halvex::testing::DbusMock>(
        busAddress(), QStringList{"--template", "notification_daemon"},
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"));
    hostBus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(busAddress(), "host-services"));
    ASSERT_TRUE(hostBus->isConnected());
  }

  void TearDown() override {
    services.reset();
    hostBus.reset();
    QDBusConnection::disconnectFromBus("host-services");
  }

  // The bus the services and their peers meet on: the fixture's own unless a test's program set
  // one up for itself before the application started.
  virtual QString busAddress() const { return session.busAddress(); }

  // The services of a window of ROLE, on the private bus.
  void startServices(HostRole role = HostRole::Main) {
    window = std::make_unique<AppHostWindow>(role);
    auto sound = std::make_unique<RecordingReplySound>();
    replySound = sound.get();
    DesktopPlatform platform{
        std::make_unique<linux_platform::FreedesktopNotifications>(*hostBus),
        std::make_unique<linux_platform::LauncherEntryBadge>(*hostBus),
        std::make_unique<linux_platform::PortalColorScheme>(*hostBus),
        std::move(sound),
        std::make_unique<linux_platform::FileManagerReveal>(*hostBus, [this](const QUrl& folder) {
          openedFolders << folder;
          return true;
        }),
    };
    services = std::make_unique<DesktopServices>(*window, messengers.hostEnd(), settings, std::move(platform),
                                                 QStringLiteral("/opt/halvex/Halvex"));
  }

  channel::MethodResponse call(const std::string& method, const channel::EncodableValue& arguments = {}) {
    std::optional<channel::MethodResponse> answer;
    int answers = 0;
    application.invokeMethod(method, arguments, [&](const channel::MethodResponse& response) {
      answer = response;
      ++answers;
    });
    EXPECT_TRUE(halvex::testing::spinUntil([&] { return answer.has_value(); }));
    halvex::testing::spinUntil([] { return false; }, std::chrono::milliseconds(20));
    EXPECT_EQ(answers, 1) << method;
    return answer.value_or(channel::MethodResponse::error("no_answer", ""));
  }

  static void expectError(const channel::MethodResponse& response, const std::string& code,
                          const std::string& message) {
    ASSERT_TRUE(response.isError()) << code;
    EXPECT_EQ(response.code, code);
    EXPECT_EQ(response.message, message);
  }

  halvex::testing::KeyringSession session{halvex::testing::KeyringSession::Keyring::None};
  std::unique_ptr<halvex::testing::DbusMock> notificationServer;
  std::unique_ptr<QDBusConnection> hostBus;
  FakeStartupEntry startupEntry;
  FakePowerRequest powerRequest;
  channel::MessengerPair messengers;
  SettingsChannel settings{messengers.hostEnd(), startupEntry, powerRequest};
  channel::MethodChannel application{messengers.appEnd(), kSettingsChannel};
  std::unique_ptr<AppHostWindow> window;
  RecordingReplySound* replySound = nullptr;
  QList<QUrl> openedFolders;
  std::unique_ptr<DesktopServices> services;
};

}  // namespace halvex::host::testing
