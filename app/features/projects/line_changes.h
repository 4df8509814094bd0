#pragma once

// The line diff of two texts that the journal and the step trace show: counts of added and
// removed lines and a patch without context lines.

#include <QString>

namespace halvex::projects {

struct LineChanges {
  int added = 0;
  int deleted = 0;
  QString patch;
};

// A minimal diff of the lines (each with its line end) of OLD_TEXT and NEW_TEXT; every hunk
// header gives the 1-based line numbers where it starts in each text.
LineChanges lineChanges(const QString& oldText, const QString& newText);

}  // namespace halvex::projects
