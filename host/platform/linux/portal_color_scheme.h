#pragma once

// The desktop's colour preference from the settings portal (org.freedesktop.appearance
// color-scheme: 1 prefers dark), followed as it changes.

#include <QDBusConnection>

#include "host/platform/color_scheme.h"

namespace halvex::host::linux_platform {

class PortalColorScheme : public ColorScheme {
  Q_OBJECT

 public:
  explicit PortalColorScheme(QDBusConnection bus);
  bool prefersDark() const override { return prefersDark_; }

 private:
  bool prefersDark_ = false;
};

// The setting's value as the portal sends it (a variant, perhaps inside another): dark for 1.
bool isDarkSchemeValue(const QVariant& value);

}  // namespace halvex::host::linux_platform
