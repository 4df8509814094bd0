#pragma once

// Whether the desktop wants moving parts: its animation switch, read where the desktop offers it.

#include <QObject>
#include <memory>

namespace halvex::host {

class DesktopAnimations : public QObject {
  Q_OBJECT

 public:
  // On when the switch cannot be read.
  virtual bool enabled() const = 0;

 signals:
  void changed();
};

std::unique_ptr<DesktopAnimations> createDesktopAnimations();

}  // namespace halvex::host
