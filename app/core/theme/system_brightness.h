#pragma once

// The brightness the system asks applications to use, and its changes. On Linux this is the
// freedesktop colour-scheme setting read through the desktop portal.

#include <QObject>
#include <memory>

#include "app/core/theme/color_scheme.h"

namespace halvex {

class SystemBrightness : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  virtual Brightness brightness() const = 0;

  // The watcher of this platform; light when the platform tells nothing.
  static std::unique_ptr<SystemBrightness> forPlatform();

 signals:
  void changed(halvex::Brightness brightness);
};

// A brightness that changes only when told; for platforms without a setting and for tests.
class FixedSystemBrightness : public SystemBrightness {
  Q_OBJECT

 public:
  explicit FixedSystemBrightness(Brightness brightness = Brightness::Light) : brightness_(brightness) {}

  Brightness brightness() const override { return brightness_; }
  void setBrightness(Brightness brightness) {
    if (brightness == brightness_) return;
    brightness_ = brightness;
    emit changed(brightness);
  }

 private:
  Brightness brightness_;
};

}  // namespace halvex
