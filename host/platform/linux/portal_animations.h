#pragma once

// GNOME's animation switch (org.gnome.desktop.interface enable-animations) through the settings
// portal, followed as it changes. On until the portal says otherwise, and where it cannot say.

#include <QDBusConnection>

#include "host/platform/desktop_animations.h"

namespace halvex::host::linux_platform {

class PortalAnimations : public DesktopAnimations {
  Q_OBJECT

 public:
  explicit PortalAnimations(QDBusConnection bus);
  bool enabled() const override { return enabled_; }

 private:
  bool enabled_ = true;
};

}  // namespace halvex::host::linux_platform
