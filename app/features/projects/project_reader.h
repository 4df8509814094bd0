#pragma once

// The reading file tools of a project folder: listing a folder, reading a file page by page,
// searching text, and several reads at once. Every result is a bounded plain text.

#include <qcoro/qcorotask.h>

#include <QString>

#include "app/core/api/json.h"
#include "app/features/projects/project_files.h"

namespace halvex::projects {

class ProjectReader {
 public:
  explicit ProjectReader(ProjectFiles& project) : project_(project) {}

  QString listFiles(const ProjectPath& folder);
  // Stores the text it read in the project's read cache.
  QString readFile(const ProjectPath& file, const Json& arguments);
  QCoro::Task<QString> search(ProjectPath folder, QString pathAsPassed, Json query);
  QCoro::Task<QString> runReadBatch(Json requests, ProjectFiles::Approval approve,
                                    ProjectFiles::ControlCheck checkControl, bool fullAccess);

 private:
  ProjectFiles& project_;
};

}  // namespace halvex::projects
