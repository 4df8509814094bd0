#pragma once

// Whether the desktop asks for animations: GNOME's "enable-animations" setting, read once in the
// background through gsettings. Until it answers (or where there is no such setting) animations
// are on. Moving parts ask at every show and stop when the answer is no.

#include <QObject>
#include <optional>

namespace halvex {

class DesktopMotion : public QObject {
  Q_OBJECT

 public:
  static DesktopMotion& instance();
  bool animationsEnabled();
  // Fixes the answer (tests); none reads the desktop again.
  void setAnimationsEnabledForTesting(std::optional<bool> enabled);

 signals:
  void changed();

 private:
  DesktopMotion() = default;
  void readDesktop();

  bool enabled_ = true;
  bool asked_ = false;
  std::optional<bool> fixed_;
};

}  // namespace halvex
