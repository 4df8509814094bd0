#pragma once

// Whether the desktop asks for dark colours, which picks the light or dark program icon.

#include <QObject>
#include <memory>

namespace halvex::host {

class ColorScheme : public QObject {
  Q_OBJECT

 public:
  // Light when the setting cannot be read.
  virtual bool prefersDark() const = 0;

 signals:
  void changed();
};

std::unique_ptr<ColorScheme> createColorScheme();

}  // namespace halvex::host
