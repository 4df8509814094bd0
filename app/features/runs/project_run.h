#pragma once

// The client's state of one project run: the folder it works in, the steps executed so far, the
// checkpoint and budget figures the service reported, the pause and stop state, and the tool
// executors that belong to this run alone. It lives on its turn for the turn's life.

#include <QObject>
#include <QString>
#include <coroutine>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "app/core/api/json.h"
#include "app/core/api/json_text.h"
#include "app/core/async/cancel_token.h"
#include "app/features/projects/file_change_journal.h"
#include "app/features/desktop/desktop_toolkit.h"
#include "app/features/projects/project_files.h"
#include "app/features/runs/task_skills.h"
#include "app/features/tasks/mcp_tools.h"
#include "app/features/tasks/tool_step_executor.h"
#include "app/features/trace/reply_work_record.h"
#include "app/session/desktop_actions.h"

namespace halvex::runs {

// A one-shot wake-up for everything waiting on a paused run; the first release wins. Waiters
// resume from the event loop, after the command that released them has finished.
class PauseGate : public QObject {
 public:
  struct Wait {
    PauseGate* gate;
    bool await_ready() const noexcept { return gate->released_; }
    void await_suspend(std::coroutine_handle<> waiter) { gate->waiters_.push_back(waiter); }
    void await_resume() const noexcept {}
  };

  bool isReleased() const { return released_; }
  Wait wait() { return Wait{this}; }
  void release();

 private:
  bool released_ = false;
  std::vector<std::coroutine_handle<>> waiters_;
};

// One executed step as the service reads it: name, path, arguments (JSON text), result.
Json executedStep(const QString& name, const QString& path, const QString& arguments, const QString& result);

// The run's executed steps with their encoded text kept beside them: every checkpoint and step
// request sends the whole list, and encoding it anew each time made a step cost more the longer
// the run. Steps are only ever appended.
class ExecutedSteps {
 public:
  void push_back(Json step) {
    text_.append(step);
    steps_.push_back(std::move(step));
  }
  bool empty() const { return steps_.empty(); }
  size_t size() const { return steps_.size(); }
  const Json& back() const { return steps_.back(); }
  std::vector<Json>::const_iterator begin() const { return steps_.begin(); }
  std::vector<Json>::const_iterator end() const { return steps_.end(); }
  const std::vector<Json>& list() const { return steps_; }
  const JsonArrayText& text() const { return text_; }

 private:
  std::vector<Json> steps_;
  JsonArrayText text_;
};

class ProjectRun : public TurnRun {
 public:
  explicit ProjectRun(std::unique_ptr<projects::ProjectFiles> files);
  ~ProjectRun() override;

  // Records the generated files the service reports (asset id -> kind, and for a video
  // attachment its label and media type). Anything malformed is skipped.
  void rememberAssets(const Json& value);
  // Wakes every waiter of a pending pause and ends the pause.
  void releasePause();
  bool isPaused() const { return pauseSignal != nullptr; }
  // A path the run wrote whose change the service has not heard of yet (kept in write order).
  void addPendingChange(const QString& path);

  std::map<QString, QString> assetKinds;
  std::map<QString, QString> assetMediaTypes;
  std::map<QString, QString> assetLabels;
  std::unique_ptr<projects::ProjectFiles> files;
  std::vector<QString> pendingChanges;
  // The latest trace id of each distinct call (name, worker, arguments), for numbering retries.
  std::map<QString, QString> lastTraces;
  std::optional<projects::FileChangeJournal> journal;
  // In a sidebar-browser run: the user let it switch to the desktop.
  bool browserDesktopApproved = false;
  std::shared_ptr<PauseGate> pauseSignal;
  int takeovers = 0;
  bool needsObservation = false;
  QString appLabel;
  std::set<QString> approvedProcesses;
  ExecutedSteps steps;
  std::optional<QString> interruptedReply;
  std::optional<qsizetype> interruptedStepIndex;
  bool checkpointsEnabled = false;
  bool steeringEnabled = false;
  qsizetype savedSteps = 0;
  std::optional<Json> budget;  // a JSON number, so an integer budget stays an integer on the wire
  Json spent = 0;
  std::optional<QString> terminalOutput;
  std::optional<QString> terminalCommand;
  std::vector<Json> shellEntries;  // [command, result] of each finished terminal command
  std::optional<QString> screenshot;
  bool stopped = false;
  bool isStopped() const override { return stopped; }
  std::optional<QString> interruptionReply(const QString& reply) const override;
  std::optional<CancelToken> modelRequest;
  tasks::ToolStepExecutor executor;
  // The windows, controls and the captured frame of this run's desktop steps.
  desktop::DesktopToolkit desktop;
  // The local skill library, git changes, images and office tools of this run.
  TaskSkills skills;
  // The MCP servers of this run: connected at its start, closed at its end.
  tasks::McpTools mcp;
  // The reply's step and shell logs on disk, which a reopened conversation reads back.
  std::optional<ReplyWorkRecord> workRecord;
};

// A number of the service as the user reads it: integers without a decimal point.
QString numberText(const Json& number);

}  // namespace halvex::runs
