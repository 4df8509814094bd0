#pragma once

// Popups through the notification server (org.freedesktop.Notifications) on the session bus.

#include <QDBusConnection>
#include <QSet>

#include "host/platform/desktop_notifications.h"

namespace halvex::host::linux_platform {

class FreedesktopNotifications : public DesktopNotifications {
  Q_OBJECT

 public:
  explicit FreedesktopNotifications(QDBusConnection bus);

  bool isAvailable() override;
  void show(const QString& title, const QString& body, const QImage& icon, Done done) override;

 private slots:
  void onActionInvoked(uint id, const QString& actionKey);
  void onClosed(uint id, uint reason);

 private:
  QDBusConnection bus_;
  // Only our own popups: the server tells every client about every popup.
  QSet<uint> shown_;
};

}  // namespace halvex::host::linux_platform
