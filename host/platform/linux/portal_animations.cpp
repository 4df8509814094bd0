#include "host/platform/linux/portal_animations.h"

#include "host/platform/linux/portal_setting.h"

namespace halvex::host::linux_platform {

PortalAnimations::PortalAnimations(QDBusConnection bus) {
  auto* setting = new PortalSetting(std::move(bus), QStringLiteral("org.gnome.desktop.interface"),
                                    QStringLiteral("enable-animations"), this);
  connect(setting, &PortalSetting::valueChanged, this, [this](const QVariant& value) {
    // Only a boolean false switches them off: anything else cannot be read as the switch.
    const bool enabled = !(value.userType() == QMetaType::Bool && !value.toBool());
    if (enabled == enabled_) return;
    enabled_ = enabled;
    emit changed();
  });
}

}  // namespace halvex::host::linux_platform
