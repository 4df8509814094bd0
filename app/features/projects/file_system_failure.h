#pragma once

// A file system call that failed, told as one sentence: what was attempted, on which entry, and
// the system's reason. It is a LocalFailure, so callers that pass failures through show it as it
// stands.

#include <QString>

#include "app/core/api/local_failure.h"

namespace halvex::projects {

class FileSystemFailure : public LocalFailure {
 public:
  // OPERATION is a verb phrase such as "打开" or "重命名"; OS_ERROR an errno value.
  FileSystemFailure(const QString& operation, const QString& path, int osError);

  int osError() const { return osError_; }

 private:
  int osError_;
};

// The system's reason for OS_ERROR in the user's words.
QString systemReason(int osError);

}  // namespace halvex::projects
