/*
 * Test helper that listens on a given D-Bus connection for Update signals on the launcher-entry
 * object path, keeping the last signal's application and every count in arrival order.
 */
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QVariantMap>

namespace halvex::host::testing {

// Records the launcher entry's count as a dock would see it.
class LauncherListener : public QObject {
  Q_OBJECT

 public:
  explicit LauncherListener(QDBusConnection& bus) {
    // An empty service name matches the signal from any sender on the bus.
    bus.connect(QString(), QStringLiteral("/com/canonical/unity/launcherentry/halvex"),
                QStringLiteral("com.canonical.Unity.LauncherEntry"), QStringLiteral("Update"), this,
                SLOT(onUpdate(QString, QVariantMap)));
  }
  QList<qint64> counts;
  QString application;

 public slots:
  void onUpdate(const QString& app, const QVariantMap& properties) {
    application = app;
    counts << properties.value(QStringLiteral("count")).toLongLong();
  }
};

}  // namespace halvex::host::testing
