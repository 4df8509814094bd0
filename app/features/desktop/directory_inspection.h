#pragma once

// DirectoryInspection: the readings of one directory-listing action. The start directory is read
// first; then the service may choose, one at a time, further subdirectories among those earlier
// listings showed, while the reading stays bounded (8 readings, 22000 characters, 64 offers from
// at most 256 remembered paths) and inside the tree the user approved: links that lead outside it
// are not followed and no directory is read twice.

#include <QString>
#include <QStringList>
#include <set>
#include <vector>

namespace halvex::desktop {

class DirectoryInspection {
 public:
  explicit DirectoryInspection(QString startDirectory) : startDirectory_(std::move(startDirectory)) {}

  // Reads DIRECTORY and appends one reading; fails with a FormatFailure when it may not be read
  // at all (not the start directory first, not offered later, or the start directory unreadable).
  void read(const QString& directory);

  // The directories that may be read next, in the order listings showed them.
  QStringList candidates() const;
  int count() const { return static_cast<int>(visitedPaths_.size()); }
  const QStringList& readings() const { return readings_; }
  // The readings as the service reads them, an empty line between two.
  QString detail() const { return readings_.join(QStringLiteral("\n\n")); }
  const QString& startDirectory() const { return startDirectory_; }

 private:
  void remember(const QString& path);

  QString startDirectory_;
  QStringList pendingDirectories_;  // insertion order; a path is there once
  QStringList readings_;
  std::set<QString> visitedPaths_;
  QString canonicalRoot_;
};

}  // namespace halvex::desktop
