// The start-at-login switch and the tray's settings command over the real host channel.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "app/features/settings/settings_state.h"
#include "app/session/workspace_host.h"
#include "channel/binary_messenger.h"
#include "host/platform/linux/xdg_startup_entry.h"
#include "host/settings_channel.h"
#include "tests/host/fake_services.h"
#include "tests/support/coro_test.h"

namespace halvex::testing {
namespace {

// Builds the whole chain: an XdgStartupEntry writing into a temporary autostart folder,
// SettingsChannel serving it on the host end of a MessengerPair, and SettingsState reaching it
// through a ChannelWorkspaceHost on the app end.
TEST(SettingsThroughTheHost, StartAtLoginWritesAndRemovesTheAutostartEntry) {
  QTemporaryDir autostart;
  channel::MessengerPair messengers;
  host::linux_platform::XdgStartupEntry entry(QStringLiteral("/opt/halvex/Halvex"), autostart.path());
  host::testing::FakePowerRequest power;
  host::SettingsChannel settings(messengers.hostEnd(), entry, power);
  ChannelWorkspaceHost app(messengers.appEnd());

  SettingsContext context;
  context.host = &app;
  SettingsState state(context);
  // readStartup must run before launchAtStartup is checked, because only then does it hold the
  // host's answer. With an empty folder that answer is false.
  runTask(state.readStartup());
  EXPECT_EQ(state.launchAtStartup, false);
  const QStringList before = QDir(autostart.path()).entryList(QDir::Files);
  EXPECT_TRUE(before.isEmpty());

  // Turning the switch on must leave exactly one .desktop file, and its text must name the
  // executable path given to the entry.
  runTask(state.setLaunchAtStartup(true));
  EXPECT_EQ(state.launchAtStartup, true);
  const QStringList written = QDir(autostart.path()).entryList(QDir::Files);
  ASSERT_EQ(written.size(), 1);
  EXPECT_TRUE(written.front().endsWith(QStringLiteral(".desktop")));
  QFile file(QDir(autostart.path()).filePath(written.front()));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_TRUE(file.readAll().contains("/opt/halvex/Halvex"));

  // A fresh SettingsState on the same context reads the state back from disk through the channel,
  // not from the first state's memory. Turning it off then removes the file and sets no error.
  SettingsState reopened(context);
  runTask(reopened.readStartup());
  EXPECT_EQ(reopened.launchAtStartup, true);
  runTask(reopened.setLaunchAtStartup(false));
  EXPECT_TRUE(QDir(autostart.path()).entryList(QDir::Files).isEmpty());
  EXPECT_TRUE(reopened.error.isEmpty());
}

// The tray direction runs the other way: the host sends, and the app's registered handler receives
// the action's name as text.
TEST(SettingsThroughTheHost, TheTraysSettingsCommandReachesTheApplication) {
  channel::MessengerPair messengers;
  host::testing::FakeStartupEntry entry;
  host::testing::FakePowerRequest power;
  host::SettingsChannel settings(messengers.hostEnd(), entry, power);
  ChannelWorkspaceHost app(messengers.appEnd());
  QStringList actions;
  // The handler records each action and reports it as handled. actions is captured by reference so
  // that spinUntil can watch it grow.
  app.setTrayActionHandler([&actions](QString action) -> QCoro::Task<bool> {
    actions << action;
    co_return true;
  });
  settings.sendTrayAction(host::TrayAction::Settings);
  // Delivery is asynchronous, so the event loop is spun until the handler has run before the list
  // is compared.
  ASSERT_TRUE(spinUntil([&] { return !actions.isEmpty(); }));
  EXPECT_EQ(actions, QStringList{QStringLiteral("settings")});
}

}  // namespace
}  // namespace halvex::testing
