#include "host/platform/linux/portal_setting.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>

namespace halvex::host::linux_platform {

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");

}  // namespace

QVariant portalValue(const QVariant& value) {
  QVariant inner = value;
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
  return inner;
}

PortalSetting::PortalSetting(QDBusConnection bus, QString group, QString key, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), group_(std::move(group)), key_(std::move(key)) {
  // The slot's argument type is looked up by name: it must be known before the first use.
  qRegisterMetaType<QDBusVariant>();
  bus_.connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"), this,
               SLOT(onSettingChanged(QString, QString, QDBusVariant)));
  QDBusMessage read = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Read"));
  read << group_ << key_;
  // Asked without waiting: a portal that the bus first has to start (or that never answers) must
  // not hold the window back.
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(read, 5000), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
    finished->deleteLater();
    const QDBusMessage reply = finished->reply();
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return;
    emit valueChanged(portalValue(reply.arguments().constFirst()));
  });
}

void PortalSetting::onSettingChanged(const QString& group, const QString& key, const QDBusVariant& value) {
  if (group != group_ || key != key_) return;
  emit valueChanged(portalValue(value.variant()));
}

}  // namespace halvex::host::linux_platform
