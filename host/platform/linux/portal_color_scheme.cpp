/*
 * Tracks whether the portal's color-scheme value is 1, and emits changed only when that verdict
 * flips.
 */
#include "host/platform/linux/portal_color_scheme.h"

#include "host/platform/linux/portal_setting.h"

namespace halvex::host::linux_platform {

bool isDarkSchemeValue(const QVariant& value) {
  bool isNumber = false;
  // A value that is not a number counts as light, and so does any number other than 1; for
  // example, 2 is not dark.
  const uint scheme = portalValue(value).toUInt(&isNumber);
  return isNumber && scheme == 1;
}

PortalColorScheme::PortalColorScheme(QDBusConnection bus) {
  // The light icon shows until the portal's answer says dark.
  auto* setting = new PortalSetting(std::move(bus), QStringLiteral("org.freedesktop.appearance"),
                                    QStringLiteral("color-scheme"), this);
  connect(setting, &PortalSetting::valueChanged, this, [this](const QVariant& value) {
    const bool dark = isDarkSchemeValue(value);
    if (dark == prefersDark_) return;
    prefersDark_ = dark;
    emit changed();
  });
}

}  // namespace halvex::host::linux_platform
