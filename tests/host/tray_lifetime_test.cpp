// The tray icon on a real StatusNotifier host: Qt's tray speaks to the watcher on the session bus
// (python-dbusmock playing it) from a window on a private X server. Qt asks once per process
// whether a tray host exists, so the program sets up both before the application starts.

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QTimer>
#include <gtest/gtest.h>

#include <iostream>

#include "host/host_announcements.h"
#include "tests/host/desktop_bus_fixture.h"
#include "tests/support/xvfb_fixture.h"

namespace halvex::host {
namespace {

halvex::testing::KeyringSession* processBus = nullptr;
halvex::testing::DbusMock* trayWatcher = nullptr;

class TrayLifetimeTest : public testing::DesktopBusTest {
 protected:
  QString busAddress() const override { return processBus->busAddress(); }

  // Whether the tray item the watcher was last told about answers on the bus, as a tray host
  // reading its properties would find it.
  bool trayItemAnswers() {
    const QList<QVariantList> registrations = trayWatcher->calls(QStringLiteral("RegisterStatusNotifierItem"));
    if (registrations.isEmpty()) return false;
    QDBusMessage get = QDBusMessage::createMethodCall(registrations.last().value(0).toString(),
                                                      QStringLiteral("/StatusNotifierItem"),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << QStringLiteral("org.kde.StatusNotifierItem") << QStringLiteral("Id");
    // Asynchronous: the item is served by this very thread.
    QDBusPendingCall pending = hostBus->asyncCall(get);
    halvex::testing::spinUntil([&pending] { return pending.isFinished(); });
    return pending.isFinished() && !pending.isError();
  }

  static void wait(int milliseconds) {
    bool done = false;
    QTimer::singleShot(milliseconds, [&done] { done = true; });
    halvex::testing::spinUntil([&done] { return done; }, std::chrono::milliseconds(milliseconds + 5000));
  }
};

TEST_F(TrayLifetimeTest, MainWindow_RegistersItsTrayIconWithTheHostAtOnce) {
  startServices(HostRole::Main);
  EXPECT_TRUE(services->announcements().hasTrayIcon());
  EXPECT_TRUE(halvex::testing::spinUntil([this] { return trayItemAnswers(); }));
}

TEST_F(TrayLifetimeTest, SecondaryWindow_KeepsTheTrayIconUntilItsTimeAfterTheLatestPopup) {
  constexpr int kLifetimeMs = 3000;
  trayWatcher->clearCalls();
  startServices(HostRole::Secondary);
  services->announcements().setSecondaryTrayLifetime(kLifetimeMs);
  EXPECT_FALSE(services->announcements().hasTrayIcon());
  EXPECT_TRUE(trayWatcher->calls(QStringLiteral("RegisterStatusNotifierItem")).isEmpty());

  EXPECT_TRUE(call("notify", channel::EncodableMap{}).isSuccess());
  EXPECT_TRUE(services->announcements().hasTrayIcon());
  EXPECT_TRUE(halvex::testing::spinUntil([this] { return trayItemAnswers(); }));

  // The second popup two thirds of the way restarts the time.
  wait(kLifetimeMs * 2 / 3);
  EXPECT_TRUE(call("notify", channel::EncodableMap{}).isSuccess());
  wait(kLifetimeMs * 2 / 3);
  EXPECT_TRUE(services->announcements().hasTrayIcon()) << "the first popup's time is over, not the second's";
  EXPECT_TRUE(trayItemAnswers());

  wait(kLifetimeMs / 2);
  EXPECT_FALSE(services->announcements().hasTrayIcon());
  EXPECT_TRUE(halvex::testing::spinUntil([this] { return !trayItemAnswers(); }));
}

}  // namespace
}  // namespace halvex::host

int main(int argc, char** argv) {
  // Before the application: its accessibility bridge takes the session bus as it starts. The
  // session clears DISPLAY, so the X server comes after it.
  halvex::testing::KeyringSession bus(halvex::testing::KeyringSession::Keyring::None);
  bus.applyToThisProcess();
  halvex::testing::XvfbServer display;
  std::string failure;
  if (!display.start(&failure)) {
    std::cerr << "Xvfb: " << failure << "\n";
    return 1;
  }
  qputenv("QT_QPA_PLATFORM", "xcb");
  QApplication application(argc, argv);
  halvex::testing::DbusMock watcher(bus.busAddress(),
                                    {"org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                     "org.kde.StatusNotifierWatcher"},
                                    QStringLiteral("org.kde.StatusNotifierWatcher"),
                                    QStringLiteral("/StatusNotifierWatcher"));
  watcher.addProperty(QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("IsStatusNotifierHostRegistered"), true);
  watcher.addMethod(QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("RegisterStatusNotifierItem"),
                    QStringLiteral("s"), QString(), QString());
  halvex::host::processBus = &bus;
  halvex::host::trayWatcher = &watcher;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
