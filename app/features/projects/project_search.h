#pragma once

// The text search of the search tool over a project folder tree. One thread walks the folders in
// the order the file system lists them while a small pool of workers reads and matches the files
// it finds; hits are taken strictly in the order of the walk, so the result, its limits and its
// truncation are exactly those of a reader going one file at a time.
//
// It blocks: run it off the UI thread. It touches only its own copies, ContainedFolder's calls
// and pure text rules, all safe on any thread.

#include <QString>
#include <atomic>
#include <memory>

#include "app/features/projects/contained_folder.h"

class QThreadPool;

namespace halvex::projects {

// The reading tools' shared limits: the largest file they read, and the characters one answer holds.
inline constexpr qint64 kReadLimit = 1048576;
inline constexpr qsizetype kResultCharacters = 11500;

struct TreeSearch {
  ContainedFolder start;
  QString startPrefix;        // put before every name below START: "" for the root, else its path and "/"
  bool startReadable = true;  // false: START needs a confirmation, so nothing below it is read
  QString query;              // already checked: 1 to 512 characters, not blank
};

// The workers of every search, the walks included; a walk never waits for a worker that has not
// started, so searches that fill the pool still finish.
QThreadPool* projectSearchWorkers();

// The search tool's result text. Setting ABANDONED stops the walk and the reads early; the answer
// is then meaningless. Failures of the start folder are thrown.
QString searchProjectTree(const TreeSearch& search, std::shared_ptr<const std::atomic<bool>> abandoned = {});

}  // namespace halvex::projects
