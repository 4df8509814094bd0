/*
 * Checks a parallel-task request, then starts one Worker coroutine per task description so the
 * tasks interleave on the event loop, and collects their results in task order into a JSON answer.
 * In worktree mode the entry point first requires the project folder to be the repository's top
 * folder and reads HEAD as the shared base. Each worker then adds its own worktree and branch from
 * that base, runs the file tools the service asks for, and afterwards commits its changes or
 * removes what it added. Workers share only the hooks, and they check isRunning before and after
 * every awaited step. A worker's failure becomes its result text instead of an exception.
 */
#include "app/features/tasks/parallel_tasks.h"

#include <qcoro/qcoroprocess.h>

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <memory>
#include <set>
#include <vector>

#include "app/core/api/json_members.h"
#include "app/core/api/local_failure.h"
#include "app/core/platform/paths.h"
#include "app/core/platform/process_start.h"
#include "app/features/tasks/tool_step_executor.h"

namespace halvex::tasks {
namespace {

// parallelTasks throws kBadRequest for invalid arguments or an invalid run key; a worker uses
// kStopped when isRunning turns false.
const QString kBadRequest = QStringLiteral("并行任务需要 2 至 4 个独立的任务说明");
const QString kStopped = QStringLiteral("任务已停止");
// The longest task description validTasks accepts, counted in UTF-16 code units.
constexpr qsizetype kTaskLength = 4000;
// Worker commits are the client's own, not the user's: a fixed author that says so.
constexpr const char* kCommitterEmail = "user.email=parallel-tasks@halvex.invalid";

// The only tool names a worker may call; any other name ends the worker with a failure. The set is
// a function-local static, built on the first call.
const std::set<QString>& workerTools() {
  static const std::set<QString> tools{QStringLiteral("read_file"),      QStringLiteral("list_files"),
                                       QStringLiteral("search_project"), QStringLiteral("create_file"),
                                       QStringLiteral("edit_file"),      QStringLiteral("edit_file_batch"),
                                       QStringLiteral("create_directory")};
  return tools;
}

// git -C FOLDER ARGUMENTS...: the trimmed output, or its trimmed error text as the failure.
QCoro::Task<QString> git(QString folder, QStringList arguments) {
  QProcess process;
  process.setProgram(QStringLiteral("git"));
  process.setArguments(QStringList{QStringLiteral("-C"), folder} + arguments);
  // With standard input on the null device, a git that prompts reads end of file instead of
  // waiting for an answer.
  process.setStandardInputFile(QProcess::nullDevice());
  process.start();
  if (!co_await processStarted(process)) {
    throw LocalFailure(QStringLiteral("无法启动 git：") + process.errorString());
  }
  // A process that has already ended needs no wait; otherwise this waits with no time limit.
  if (process.state() != QProcess::NotRunning) co_await qCoro(process).waitForFinished(-1);
  const QString output = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
  const QString error = QString::fromUtf8(process.readAllStandardError()).trimmed();
  // A crash and a nonzero exit both count as failure. The message is git's error output, or a
  // generic text when git printed nothing there.
  if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
    throw LocalFailure(error.isEmpty() ? QStringLiteral("git 执行失败") : error);
  }
  co_return output;
}

// TEXT's first COUNT code units, not ending inside a surrogate pair.
QString head(const QString& text, qsizetype count) {
  // For example, with count 3 the first three units are kept; if the third is a high surrogate,
  // the first half of a pair, it is chopped and two units remain.
  if (text.size() <= count) return text;
  QString kept = text.left(count);
  if (kept.back().isHighSurrogate()) kept.chop(1);
  return kept;
}

// True only for an object whose tasks array has 2 to 4 entries, each a non-blank string of at most
// kTaskLength units, and whose mode is exactly analysis or worktree; a missing mode fails.
bool validTasks(const Json& arguments) {
  if (!arguments.is_object()) return false;
  const Json tasks = arguments.value("tasks", Json());
  if (!tasks.is_array() || tasks.size() < 2 || tasks.size() > 4) return false;
  for (const Json& task : tasks) {
    if (!task.is_string()) return false;
    const QString text = jsonText(task);
    if (text.trimmed().isEmpty() || text.size() > kTaskLength) return false;
  }
  const auto mode = jsonText(arguments, "mode");
  return mode == QStringLiteral("analysis") || mode == QStringLiteral("worktree");
}

// One sub-task. A set base selects worktree mode. hooks points into parallelTasks' frame, which
// stays alive until it has awaited every worker.
struct Worker {
  int index = 0;
  QString root;                  // the project's folder
  std::optional<QString> base;   // worktree mode: the commit the worktree starts from
  QString worktrees;             // worktree mode: where the worktree goes
  const ParallelTaskHooks* hooks = nullptr;

  // For example, runKey abc with index 1 gives halvex/abc-1; the worktree folder under worktrees
  // is named abc-1 as well.
  QString branch(const QString& runKey) const { return QStringLiteral("halvex/") + runKey + QLatin1Char('-') + QString::number(index); }

  QCoro::Task<QString> run(QString runKey) {
    const QString branchName = branch(runKey);
    const QString folder = QDir(worktrees).filePath(runKey + QLatin1Char('-') + QString::number(index));
    // created records that git worktree add succeeded, so cleanup and the failure text know that a
    // worktree and branch exist.
    bool created = false;
    QString result;
    try {
      if (!hooks->isRunning()) throw LocalFailure(kStopped);
      std::unique_ptr<projects::ProjectFiles> files;
      // In analysis mode files stays null, so any tool call is refused below and only an answer
      // can end the worker.
      if (base) {
        if (!QDir().mkpath(worktrees)) throw LocalFailure(QStringLiteral("无法创建工作树目录 ") + worktrees);
        const QStringList addWorktree{QStringLiteral("worktree"), QStringLiteral("add"), QStringLiteral("-b"), branchName, folder, *base};
        // -b creates the branch at base. If this fails, created stays false and the failure text
        // names nothing as kept.
        co_await git(root, addWorktree);
        created = true;
        files = std::make_unique<projects::ProjectFiles>(folder);
      }
      Json steps = Json::array();
      // At most kWorkerStepLimit calls; if the limit is reached without an answer, result stays
      // empty.
      while (hooks->isRunning() && static_cast<int>(steps.size()) < kWorkerStepLimit) {
        const Json answer = co_await hooks->requestStep(index, steps);
        // Checked again after the await because the run may have stopped while the service was
        // answering.
        if (!hooks->isRunning()) throw LocalFailure(kStopped);
        const std::optional<QString> name = jsonText(answer, "name");
        // Anything that is not an object with a name is the final answer: its answer text, or
        // empty.
        if (!answer.is_object() || !answer.contains("name")) {
          result = jsonText(answer, "answer").value_or(QString());
          break;
        }
        if (!files || !name || !workerTools().count(*name)) throw LocalFailure(QStringLiteral("子任务返回了不支持的操作"));
        const Json arguments = answer.value("args", Json::object());
        // The worker number is index + 1 because startTrace counts from 1.
        const WorkerTrace trace = co_await hooks->startTrace(index + 1, *name, arguments);
        // Set again on every step so that files written by this call reach this call's trace.
        files->setOnWrite([trace](QString path, std::optional<QByteArray> before, QByteArray after) -> QCoro::Task<> {
          if (trace.edit) trace.edit(path, before, after);
          co_return;
        });
        QString stepResult;
        bool failed = false;
        // A failing tool does not end the worker: its failure text becomes the step's result,
        // which the service sees in the next request.
        try {
          stepResult = co_await files->run(*name, arguments);
        } catch (...) {
          failed = true;
          stepResult = ToolStepExecutor::failureText(std::current_exception());
        }
        // notRunning tells the trace that the run stopped during the call.
        if (trace.finish) trace.finish(!hooks->isRunning(), failed, stepResult);
        // The path is recorded only when the arguments are an object; otherwise it is null.
        const Json path = arguments.is_object() ? arguments.value("path", Json()) : Json();
        // This record is what requestStep receives on later rounds, with the arguments as JSON
        // text.
        steps.push_back(Json{{"name", name->toStdString()},
                             {"path", path},
                             {"arguments", arguments.dump()},
                             {"result", stepResult.toStdString()}});
      }
      if (!hooks->isRunning()) throw LocalFailure(kStopped);
      if (created) {
        const QStringList readStatus{QStringLiteral("status"), QStringLiteral("--porcelain")};
        const QString status = co_await git(folder, readStatus);
        // Empty porcelain output means the worker changed nothing, so the worktree is removed and
        // the branch is deleted with -d.
        if (!status.isEmpty()) {
          const QStringList stageAll{QStringLiteral("add"), QStringLiteral("-A")};
          co_await git(folder, stageAll);
          // The -c options give the commit a fixed author and turn signing off for this command
          // only, so the user's git configuration is neither used for these nor changed.
          const QStringList commitAll{QStringLiteral("-c"), QStringLiteral("user.name=Halvex"), QStringLiteral("-c"),
                                QString::fromLatin1(kCommitterEmail), QStringLiteral("-c"),
                                QStringLiteral("commit.gpgsign=false"), QStringLiteral("commit"), QStringLiteral("-m"),
                                QStringLiteral("Halvex parallel task ") + QString::number(index)};
          co_await git(folder, commitAll);
          const QStringList readHead{QStringLiteral("rev-parse"), QStringLiteral("HEAD")};
          const QString commit = co_await git(folder, readHead);
          result += QStringLiteral("（分支 ") + branchName + QStringLiteral("，提交 ") + commit + QStringLiteral("）");
          const QStringList removeWorktree{QStringLiteral("worktree"), QStringLiteral("remove"), folder};
          // Only the worktree folder is removed; the branch keeps the commit that the result
          // names.
          co_await git(root, removeWorktree);
        } else {
          const QStringList removeUnchanged{QStringLiteral("worktree"), QStringLiteral("remove"), folder};
          co_await git(root, removeUnchanged);
          const QStringList deleteBranch{QStringLiteral("branch"), QStringLiteral("-d"), branchName};
          co_await git(root, deleteBranch);
        }
      }
    } catch (...) {
      // Any failure, a stop included, replaces the result: the failure text's leading prefix is
      // swapped for the unfinished-sub-task prefix. When a worktree was created, the text also
      // names the folder and branch left in place.
      const QString failure = ToolStepExecutor::failureText(std::current_exception());
      result = QStringLiteral("子任务未完成 · ") + failure.mid(QStringLiteral("失败 · ").size());
      if (created) result += QStringLiteral("；已保留 ") + folder + QStringLiteral(" 和分支 ") + branchName;
    }
    co_return result;
  }
};

}  // namespace

QCoro::Task<QString> parallelTasks(projects::ProjectFiles& project, Json arguments, QString runKey,
                                   ParallelTaskHooks hooks) {
  // The run key becomes part of branch and folder names, so it must be 1 to 90 lowercase letters,
  // digits or hyphens.
  static const QRegularExpression keyForm(QStringLiteral("^[a-z0-9-]{1,90}$"));
  if (!validTasks(arguments) || !keyForm.match(runKey).hasMatch()) throw LocalFailure(kBadRequest);
  const bool worktree = jsonText(arguments, "mode") == QStringLiteral("worktree");
  const QString root = project.root();
  std::optional<QString> base;
  QString worktrees = hooks.worktreesFolder;
  if (worktree) {
    const QStringList showPrefix{QStringLiteral("rev-parse"), QStringLiteral("--show-prefix")};
    const QString prefix = co_await git(root, showPrefix);
    // A non-empty prefix means the project folder is a subfolder of the repository, which is
    // refused.
    if (!prefix.isEmpty()) throw LocalFailure(QStringLiteral("请选择 Git 仓库根目录"));
    const QStringList verifyHead{QStringLiteral("rev-parse"), QStringLiteral("--verify"), QStringLiteral("HEAD")};
    // In a repository without commits, verifying HEAD fails and that LocalFailure propagates.
    base = co_await git(root, verifyHead);
    // The default place is the project's cache folder, or Halvex/Worktrees under LocalAppData when
    // there is none.
    if (worktrees.isEmpty()) {
      const std::optional<QString> cached = co_await project.cacheFolder(QStringLiteral("Worktrees"));
      worktrees = cached.value_or(paths::join(paths::localAppData(), QStringLiteral("Halvex"), QStringLiteral("Worktrees")));
    }
  }

  const size_t count = arguments["tasks"].size();
  // The vector is sized once and never resized, so the Worker objects that the running coroutines
  // use stay where they are.
  std::vector<Worker> workers(count);
  std::vector<QCoro::Task<QString>> running;
  running.reserve(count);
  // All at once: each task starts at once and runs until it first waits.
  for (size_t index = 0; index < count; ++index) {
    workers[index] = Worker{static_cast<int>(index), root, base, worktrees, &hooks};
    running.push_back(workers[index].run(runKey));
  }
  Json results = Json::array();
  for (size_t index = 0; index < count; ++index) {
    // Awaited in order, so results keep task order even when a later worker finishes first. Each
    // result is cut to kWorkerResultLength (2800) units.
    const QString result = co_await std::move(running[index]);
    results.push_back(Json{{"worker", index + 1}, {"result", head(result, kWorkerResultLength).toStdString()}});
  }
  // base_commit is null in analysis mode.
  Json answer{{"base_commit", base ? Json(base->toStdString()) : Json()}, {"results", std::move(results)}};
  co_return QString::fromStdString(answer.dump());
}

}  // namespace halvex::tasks
