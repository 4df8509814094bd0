/*
 * Keeps a table from tool names to coroutine handlers and turns every failure of a step into a
 * failed result instead of letting it escape. registerProjectTools fills that table with the
 * project's file, batch-read, screenshot and terminal tools, each reading its own arguments from
 * the step's JSON.
 */
#include "app/features/tasks/tool_step_executor.h"

#include "app/core/api/api_failure.h"
#include "app/core/api/json_members.h"
#include "app/core/api/local_failure.h"

namespace halvex::tasks {

void ToolStepExecutor::registerTool(const QString& name, Handler handler) {
  // A name registered again replaces its earlier handler.
  handlers_.insert(name, std::move(handler));
}

QString ToolStepExecutor::failureText(const std::exception_ptr& failure) {
  const QString prefix = QStringLiteral("失败 · ");
  // Rethrowing the stored failure lets the catch clauses sort it by type; the two refusal types
  // come first so their own message is used.
  try {
    std::rethrow_exception(failure);
  } catch (const LocalFailure& refusal) {
    return prefix + refusal.message();
  } catch (const ApiFailure& refusal) {
    return prefix + refusal.message();
  } catch (const std::exception& other) {
    return prefix + QString::fromUtf8(other.what());
  } catch (...) {
    return prefix + QStringLiteral("未知错误");
  }
}

QCoro::Task<ToolStepResult> ToolStepExecutor::execute(QString name, Json arguments) {
  const auto found = handlers_.constFind(name);
  // An unknown tool is answered with a failed result rather than a thrown failure.
  if (found == handlers_.constEnd()) {
    ToolStepResult unknown;
    unknown.text = QStringLiteral("失败 · 此工具在本机不可用");
    unknown.failed = true;
    co_return unknown;
  }
  // A copy: a handler registered anew while this step runs does not pull the running one away.
  const Handler handler = *found;
  std::exception_ptr failure;
  // Any exception from the handler, thrown on the call or while awaited, lands here and becomes a
  // failed result.
  try {
    co_return co_await handler(std::move(arguments));
  } catch (...) {
    failure = std::current_exception();
  }
  ToolStepResult failed;
  failed.text = failureText(failure);
  failed.failed = true;
  co_return failed;
}

namespace {

ToolStepResult textResult(QString text) {
  ToolStepResult result;
  result.text = std::move(text);
  return result;
}

}  // namespace

void registerProjectTools(ToolStepExecutor& executor, projects::ProjectFiles& project, ProjectToolHooks hooks) {
  for (const char* name : {"list_files", "read_file", "search_project", "create_directory", "create_file", "edit_file",
                           "edit_file_batch"}) {
    const QString tool = QString::fromLatin1(name);
    // Each lambda captures its own tool name and the project by reference, so one forwarding
    // handler serves every file tool.
    executor.registerTool(tool, [&project, tool](Json arguments) -> QCoro::Task<ToolStepResult> {
      co_return textResult(co_await project.run(tool, std::move(arguments)));
    });
  }
  executor.registerTool(
      QStringLiteral("read_project_batch"), [&project, hooks](Json arguments) -> QCoro::Task<ToolStepResult> {
        // Arguments that are not an object, or lack requests, pass a null value on to
        // runReadBatch.
        const Json requests = arguments.is_object() ? arguments.value("requests", Json()) : Json();
        // Full access holds only when the hook is set and answers true.
        const bool fullAccess = hooks.hasFullAccess && hooks.hasFullAccess();
        co_return textResult(
            co_await project.runReadBatch(requests, hooks.approveBatch, hooks.checkControl, fullAccess));
      });
  executor.registerTool(QStringLiteral("screenshot"), [](Json) -> QCoro::Task<ToolStepResult> {
    ToolStepResult result;
    // Only the image is set; the text stays empty for the step loop to fill after the user
    // decides.
    result.image = co_await projects::ProjectFiles::capturePrimaryDisplay();
    co_return result;
  });
  executor.registerTool(
      QStringLiteral("run_terminal_command"), [&project, hooks](Json arguments) -> QCoro::Task<ToolStepResult> {
        const Json command = arguments.is_object() ? arguments.value("command", Json()) : Json();
        // A missing or non-string command is passed on as an empty text.
        const QString text = command.is_string() ? jsonText(command) : QString();
        co_return textResult(
            co_await project.runTerminalCommand(text, hooks.onTerminalOutput, hooks.shouldStopTerminal));
      });
}

}  // namespace halvex::tasks
