#include "host/platform/linux/launcher_entry_badge.h"

#include <QApplication>
#include <QDBusMessage>
#include <QVariantMap>
#include <QWidget>

namespace halvex::host::linux_platform {

void LauncherEntryBadge::show(QWidget* window, unsigned count, const QImage&, const QString&) {
  QDBusMessage update = QDBusMessage::createSignal(QStringLiteral("/com/canonical/unity/launcherentry/halvex"),
                                                   QStringLiteral("com.canonical.Unity.LauncherEntry"),
                                                   QStringLiteral("Update"));
  QVariantMap properties;
  properties.insert(QStringLiteral("count"), static_cast<qint64>(count));
  properties.insert(QStringLiteral("count-visible"), count > 0);
  properties.insert(QStringLiteral("urgent"), count > 0);
  update << QString::fromLatin1(kLauncherApplicationId) << properties;
  // A bus that is not there simply means no dock shows the count.
  bus_.send(update);
  // The window manager clears the hint when the window is activated.
  if (window && count > 0) QApplication::alert(window, 0);
}

}  // namespace halvex::host::linux_platform
