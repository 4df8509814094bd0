#pragma once

// The writing file tools of a project folder: creating folders and files and editing files by
// exact replacements. A file is edited only after this run has read it, every replacement must
// match exactly once, the new content replaces the old only after a last comparison, and every
// write is read back before the project's onWrite hears of it. A journal's intent is recorded
// before the file changes, so a crash in between leaves nothing it does not know of.

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

#include "app/core/api/json.h"
#include "app/features/projects/project_files.h"

namespace halvex::projects {

class ProjectWriter {
 public:
  explicit ProjectWriter(ProjectFiles& project) : project_(project) {}

  QString createDirectory(const ProjectPath& folder);
  QCoro::Task<QString> createFile(ProjectPath file, QString pathAsPassed, Json arguments);
  // EDITS: the list of {before, after} maps.
  QCoro::Task<QString> edit(ProjectPath file, QString pathAsPassed, Json edits);

 private:
  // Runs WRITE on the file worker between the project's write intent and, when WRITE fails
  // (always before the file changed), its withdrawal.
  QCoro::Task<> writeAhead(QString pathAsPassed, std::optional<QByteArray> before, QByteArray after,
                           std::function<void()> write);

  ProjectFiles& project_;
};

}  // namespace halvex::projects
