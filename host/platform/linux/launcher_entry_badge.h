#pragma once

// The count on the dock's launcher entry (com.canonical.Unity.LauncherEntry, read by the docks
// and task managers of GNOME, KDE and others), with the window's urgency hint for the rest.

#include <QDBusConnection>

#include "host/platform/taskbar_badge.h"

namespace halvex::host::linux_platform {

// The desktop file our launcher entry is known by.
inline constexpr const char* kLauncherApplicationId = "application://Halvex.desktop";

class LauncherEntryBadge : public TaskbarBadge {
 public:
  explicit LauncherEntryBadge(QDBusConnection bus) : bus_(std::move(bus)) {}
  void show(QWidget* window, unsigned count, const QImage& picture, const QString& description) override;

 private:
  QDBusConnection bus_;
};

}  // namespace halvex::host::linux_platform
