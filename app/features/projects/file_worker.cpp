#include "app/features/projects/file_worker.h"

#include <QThreadPool>

namespace halvex::projects {

QThreadPool* projectFileWorker() {
  static QThreadPool* pool = [] {
    // Left alive on purpose: work still queued at exit must not meet a destroyed pool.
    auto* created = new QThreadPool;
    created->setMaxThreadCount(1);
    return created;
  }();
  return pool;
}

}  // namespace halvex::projects
