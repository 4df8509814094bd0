#pragma once

// One setting of the desktop's settings portal (org.freedesktop.portal.Settings): read once
// without waiting and followed through the portal's change signal. Where there is no portal, or
// it does not know the setting, nothing is reported and the reader keeps its default.

#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>
#include <QString>
#include <QVariant>

namespace halvex::host::linux_platform {

class PortalSetting : public QObject {
  Q_OBJECT

 public:
  PortalSetting(QDBusConnection bus, QString group, QString key, QObject* parent = nullptr);

 signals:
  // The setting's value, unwrapped: at the first answer and at every change.
  void valueChanged(const QVariant& value);

 private slots:
  void onSettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

 private:
  QDBusConnection bus_;
  QString group_;
  QString key_;
};

// The value as the portal sends it, out of the variants around it (Read wraps one more than the
// change signal does).
QVariant portalValue(const QVariant& value);

}  // namespace halvex::host::linux_platform
