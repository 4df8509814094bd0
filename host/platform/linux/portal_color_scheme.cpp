#include "host/platform/linux/portal_color_scheme.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>

namespace halvex::host::linux_platform {

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kGroup = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");

}  // namespace

bool isDarkSchemeValue(const QVariant& value) {
  QVariant inner = value;
  // Read wraps the value in one more variant than the signal does.
  for (int depth = 0; depth < 3; ++depth) {
    if (inner.canConvert<QDBusVariant>() && inner.userType() == qMetaTypeId<QDBusVariant>()) {
      inner = qvariant_cast<QDBusVariant>(inner).variant();
    } else if (inner.userType() == qMetaTypeId<QDBusArgument>()) {
      QDBusVariant unwrapped;
      qvariant_cast<QDBusArgument>(inner) >> unwrapped;
      inner = unwrapped.variant();
    } else {
      break;
    }
  }
  bool isNumber = false;
  const uint scheme = inner.toUInt(&isNumber);
  return isNumber && scheme == 1;
}

PortalColorScheme::PortalColorScheme(QDBusConnection bus) : bus_(std::move(bus)) {
  // The slot's argument type is looked up by name: it must be known before the first use.
  qRegisterMetaType<QDBusVariant>();
  bus_.connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"), this,
               SLOT(onSettingChanged(QString, QString, QDBusVariant)));
  QDBusMessage read = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Read"));
  read << kGroup << kKey;
  // Asked without waiting: a portal that the bus first has to start (or that never answers) must
  // not hold the window back. The light icon shows until the answer says dark.
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(read, 5000), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
    finished->deleteLater();
    const QDBusMessage reply = finished->reply();
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return;
    const bool dark = isDarkSchemeValue(reply.arguments().constFirst());
    if (dark == prefersDark_) return;
    prefersDark_ = dark;
    emit changed();
  });
}

void PortalColorScheme::onSettingChanged(const QString& group, const QString& key, const QDBusVariant& value) {
  if (group != kGroup || key != kKey) return;
  const bool dark = isDarkSchemeValue(value.variant());
  if (dark == prefersDark_) return;
  prefersDark_ = dark;
  emit changed();
}

}  // namespace halvex::host::linux_platform
