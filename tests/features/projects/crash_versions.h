#pragma once

// What the crash writer and the crash consistency test share: the contents the writer moves a
// file between, each recognisable whole so that any mix or cut-off copy is told apart, and the
// steps at which the writer reports its progress.

#include <QString>

namespace halvex::projects::testing {

inline QString crashVersion(int which) {
  // Mostly three-byte characters, large enough that a kill can fall inside a write.
  const int lines = which == 0 ? 100 : which == 1 ? 300 : which == 2 ? 600 : 200;
  QString text;
  for (int i = 0; i < lines; ++i) {
    text += QStringLiteral("v%1 %2 ").arg(which).arg(i) + QString(56, QChar(0x4E2D + which)) + QLatin1Char('\n');
  }
  return text;
}

// Four reports per write: around the journal's intent (before the file changes) and around its
// completion (after the file changed).
enum class CrashStep : char {
  BeforeIntent = 'i',
  AfterIntent = 'I',
  BeforeCompletion = 'c',
  AfterCompletion = 'C',
};

}  // namespace halvex::projects::testing
