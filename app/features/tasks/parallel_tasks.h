#pragma once

// The `parallel_tasks` tool: 2 to 4 independent sub-tasks that run at once, each a worker asking
// the service for its own next call. In "analysis" mode a worker only answers; in "worktree" mode
// it works with the file tools in a git worktree of its own, and what it changed is committed on
// a branch its result names.

#include <qcoro/qcorotask.h>

#include <QString>
#include <functional>
#include <optional>

#include "app/core/api/json.h"
#include "app/features/projects/project_files.h"

namespace halvex::tasks {

// The trace of one call of a worker.
struct WorkerTrace {
  // A file the call wrote (BEFORE absent for a new file).
  std::function<void(const QString& path, const std::optional<QByteArray>& before, const QByteArray& after)> edit;
  // NOT_RUNNING: the run can no longer act; FAILED: the call failed with RESULT.
  std::function<void(bool notRunning, bool failed, const QString& result)> finish;
};

struct ParallelTaskHooks {
  // The service's answer for worker INDEX (from 0) with its steps so far: `name` and `args` of
  // its next call, or `answer` when it is done.
  std::function<QCoro::Task<Json>(int index, Json steps)> requestStep;
  // The run may still act (not stopped, cancelled or taken over).
  std::function<bool()> isRunning;
  // Opens the trace of a worker's call; WORKER counts from 1.
  std::function<QCoro::Task<WorkerTrace>(int worker, QString name, Json arguments)> startTrace;
  // Where worker folders go; empty for the default place.
  QString worktreesFolder;
};

inline constexpr int kWorkerStepLimit = 13;
inline constexpr qsizetype kWorkerResultLength = 2800;

// Runs the workers and answers the step's result, the JSON text {base_commit, results}. Refuses
// (LocalFailure) bad arguments or a worktree run outside a repository's top folder; a worker's
// own failure stays in its result.
QCoro::Task<QString> parallelTasks(projects::ProjectFiles& project, Json arguments, QString runKey,
                                   ParallelTaskHooks hooks);

}  // namespace halvex::tasks
