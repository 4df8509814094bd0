// The freedesktop colour-scheme setting ("org.freedesktop.appearance" "color-scheme": 1 asks for
// dark, 0 and 2 for light), read from the desktop portal and followed through its change signal.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QDBusVariant>

#include "app/core/theme/system_brightness.h"

namespace halvex {

namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kSettingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kAppearanceNamespace = QStringLiteral("org.freedesktop.appearance");
const QString kColorSchemeKey = QStringLiteral("color-scheme");

// The portal wraps the value in one or two variants depending on its version.
QVariant unwrap(QVariant value) {
  while (value.userType() == qMetaTypeId<QDBusVariant>()) {
    value = value.value<QDBusVariant>().variant();
  }
  return value;
}

Brightness brightnessOf(const QVariant& colorScheme) {
  bool ok = false;
  const uint value = unwrap(colorScheme).toUInt(&ok);
  return ok && value == 1 ? Brightness::Dark : Brightness::Light;
}

class FreedesktopBrightness : public SystemBrightness {
  Q_OBJECT

 public:
  FreedesktopBrightness() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    // The change slot is matched by type names; QDBusVariant must be known by name first, or the
    // connection silently fails and changes never arrive.
    qRegisterMetaType<QDBusVariant>();
    bus.connect(kPortalService, kPortalPath, kSettingsInterface, QStringLiteral("SettingChanged"), this,
                SLOT(onSettingChanged(QString, QString, QDBusVariant)));
    QDBusMessage read = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kSettingsInterface,
                                                       QStringLiteral("Read"));
    read << kAppearanceNamespace << kColorSchemeKey;
    // Asked without waiting: a portal that the bus first has to start (or that never answers)
    // must not hold the first window back. The light theme shows until the answer says dark, and
    // the answer is applied like a change.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(read, 5000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
      finished->deleteLater();
      const QDBusMessage answer = finished->reply();
      if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty()) return;
      apply(brightnessOf(answer.arguments().first()));
    });
  }

  Brightness brightness() const override { return brightness_; }

 private slots:
  void onSettingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value) {
    if (nameSpace != kAppearanceNamespace || key != kColorSchemeKey) return;
    apply(brightnessOf(value.variant()));
  }

 private:
  void apply(Brightness next) {
    if (next == brightness_) return;
    brightness_ = next;
    emit changed(brightness_);
  }

  Brightness brightness_ = Brightness::Light;
};

}  // namespace

std::unique_ptr<SystemBrightness> SystemBrightness::forPlatform() {
  return std::make_unique<FreedesktopBrightness>();
}

}  // namespace halvex

#include "system_brightness_freedesktop.moc"
