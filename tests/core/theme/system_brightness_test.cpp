// The system's colour-scheme preference read from a desktop portal on a private session bus:
// the answer at start and the change signal afterwards.

#include <gtest/gtest.h>

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <atomic>

#include "app/core/theme/system_brightness.h"
#include "tests/support/coro_test.h"

namespace halvex {
namespace {

// The part of the desktop portal's settings interface the watcher uses.
class FakePortalSettings : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

 public:
  std::atomic<uint> colorScheme = 0;

  // Emitted from the portal's own thread, as a real portal sends it from its own process.
  void announce(uint value) {
    QMetaObject::invokeMethod(this, [this, value] {
      emit SettingChanged(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"),
                          QDBusVariant(value));
    });
  }
  void announceOther() {
    QMetaObject::invokeMethod(this, [this] {
      emit SettingChanged(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("accent-color"),
                          QDBusVariant(uint(1)));
    });
  }

 public slots:
  QDBusVariant Read(const QString& nameSpace, const QString& key) {
    QVariant value;
    if (nameSpace == QLatin1String("org.freedesktop.appearance") && key == QLatin1String("color-scheme")) {
      value = QVariant::fromValue(QDBusVariant(colorScheme.load()));
    }
    return QDBusVariant(value);
  }

 signals:
  void SettingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value);
};

class SystemBrightnessTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    bus = new QProcess();
    bus->start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                QStringLiteral("--print-address=1")});
    if (!bus->waitForStarted(5000) || !bus->waitForReadyRead(5000)) return;
    const QByteArray address = bus->readLine().trimmed();
    // Set before anything in this program touches the session bus.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    // The portal answers on its own connection in its own thread, so the watcher's blocking
    // read gets its answer while the main thread waits.
    portalThread = new QThread();
    portal = new FakePortalSettings();
    portal->moveToThread(portalThread);
    portalThread->start();
    QMetaObject::invokeMethod(
        portal,
        [address] {
          QDBusConnection connection = QDBusConnection::connectToBus(QString::fromUtf8(address), "fakePortal");
          connection.registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
          connection.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), portal,
                                    QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals);
        },
        Qt::BlockingQueuedConnection);
  }
  static void TearDownTestSuite() {
    if (portal) {
      QMetaObject::invokeMethod(
          portal,
          [] {
            QDBusConnection::connectToBus(QString(), "fakePortal").unregisterObject(
                QStringLiteral("/org/freedesktop/portal/desktop"));
            QDBusConnection::disconnectFromBus("fakePortal");
            // Deleted in its own thread, which the connection's bookkeeping expects.
            portal->deleteLater();
          },
          Qt::BlockingQueuedConnection);
    }
    if (portalThread) {
      portalThread->quit();
      portalThread->wait();
      delete portalThread;
    }
    portal = nullptr;
    if (bus) {
      bus->kill();
      bus->waitForFinished();
      delete bus;
    }
  }
  void SetUp() override {
    if (!QDBusConnection::sessionBus().isConnected()) GTEST_SKIP() << "no private session bus";
  }

  static inline QProcess* bus = nullptr;
  static inline FakePortalSettings* portal = nullptr;
  static inline QThread* portalThread = nullptr;
};

TEST_F(SystemBrightnessTest, ReadsThePreferenceAtStartAndFollowsItsChanges) {
  portal->colorScheme = 1;  // prefer dark
  auto watcher = SystemBrightness::forPlatform();
  // The portal is read without waiting: its answer arrives on the event loop.
  EXPECT_TRUE(halvex::testing::spinUntil([&] { return watcher->brightness() == Brightness::Dark; }));

  QSignalSpy changed(watcher.get(), &SystemBrightness::changed);
  portal->announce(2);
  ASSERT_TRUE(halvex::testing::spinUntil([&] { return changed.count() > 0; }));
  EXPECT_EQ(watcher->brightness(), Brightness::Light);

  // Other settings are not the colour scheme.
  portal->announceOther();
  portal->announce(2);  // the same value again: no change either
  QTest::qWait(300);
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(watcher->brightness(), Brightness::Light);
}

TEST_F(SystemBrightnessTest, NoPreferenceIsLight) {
  portal->colorScheme = 0;
  EXPECT_EQ(SystemBrightness::forPlatform()->brightness(), Brightness::Light);
}

}  // namespace
}  // namespace halvex

#include "system_brightness_test.moc"
