#pragma once

// Dispatch of a project run's tool steps by tool name: each registered tool takes the step's JSON
// arguments and gives back one result text; a failure becomes "失败 · " followed by the
// failure's message (a refusal) or its full description (any other failure). The project-step
// loop calls execute for every step whose tool is registered here.

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <exception>
#include <functional>
#include <optional>

#include "app/core/api/json.h"
#include "app/features/projects/project_files.h"

namespace halvex::tasks {

struct ToolStepResult {
  QString text;  // the step's result as it goes to the service
  bool failed = false;
  // The picture of a `screenshot` step; the loop asks the user before it sends it, and then
  // sets the result text itself.
  std::optional<QByteArray> image;
};

class ToolStepExecutor {
 public:
  using Handler = std::function<QCoro::Task<ToolStepResult>(Json arguments)>;

  void registerTool(const QString& name, Handler handler);
  bool handles(const QString& name) const { return handlers_.contains(name); }
  QStringList tools() const { return handlers_.keys(); }

  QCoro::Task<ToolStepResult> execute(QString name, Json arguments);

  // "失败 · " and the message of FAILURE.
  static QString failureText(const std::exception_ptr& failure);

 private:
  QHash<QString, Handler> handlers_;
};

// What the run hands the project tools.
struct ProjectToolHooks {
  projects::ProjectFiles::Approval approveBatch;      // asks before a batch of reads that need it
  projects::ProjectFiles::ControlCheck checkControl;  // fails when the run may no longer act
  std::function<bool()> hasFullAccess;
  projects::ProjectFiles::OnOutput onTerminalOutput;  // the run's terminal view
  projects::ProjectFiles::ShouldStop shouldStopTerminal;
};

// Registers the file tools, read_project_batch, screenshot and run_terminal_command of PROJECT,
// which must outlive the executor's use of them.
void registerProjectTools(ToolStepExecutor& executor, projects::ProjectFiles& project, ProjectToolHooks hooks);

}  // namespace halvex::tasks
