#pragma once

// The contents the crash writer moves a file between: each is recognisable whole, so any mix
// or cut-off copy of them is told apart.

#include <QString>

namespace halvex::projects::testing {

inline QString crashVersion(int which) {
  // Large (mostly three-byte characters) so that a write takes long enough to be cut off.
  const int lines = which == 0 ? 200 : which == 1 ? 2000 : which == 2 ? 4000 : 1000;
  QString text;
  for (int i = 0; i < lines; ++i) {
    text += QStringLiteral("v%1 %2 ").arg(which).arg(i) + QString(56, QChar(0x4E2D + which)) + QLatin1Char('\n');
  }
  return text;
}

}  // namespace halvex::projects::testing
