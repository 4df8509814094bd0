/*
 * Wires twelve desktop tools into a project run's step executor, all through one step routine.
 * That routine decides consent: none is asked with full access or for read_volume, and a process
 * allowed once for a window tool is kept in the run's approved set. It then claims the desktop
 * when the tool needs it and runs the tool through the run's toolkit, sending every pointer or key
 * input through the hooks' system-input guard. The run's takeover count is read at step start;
 * inputs are refused, and observation results dropped, once that count has moved.
 */
#include "app/features/runs/desktop_run_tools.h"

#include "app/core/api/json_members.h"
#include "app/features/desktop/desktop_toolkit.h"
#include "app/session/tool_step_labels.h"

namespace halvex::runs {

namespace {

// Tools that act inside one application's window: approved once per process.
bool isPerApplication(const QString& tool) {
  // Five tools, built once as a static list. In runDesktopStep a tool only counts as
  // per-application when its target window also names both an app and a process.
  static const QStringList tools{QStringLiteral("inspect_window"), QStringLiteral("set_control_text"),
                                 QStringLiteral("invoke_control"), QStringLiteral("click_point"),
                                 QStringLiteral("scroll_app")};
  return tools.contains(tool);
}

// A missing or non-scalar member reads as an empty string, which the step treats as no window
// details.
QString textOf(const Json& record, const char* name) {
  return jsonScalarText(record, name).value_or(QString());
}

// A refusal marks the run stopped and returns the cancel text as the step's result instead of
// throwing, so the executor receives an ordinary result.
QCoro::Task<tasks::ToolStepResult> runDesktopStep(ProjectRun& run, DesktopToolHooks hooks, QString tool, Json args) {
  const int snapshot = run.takeovers;
  desktop::DesktopToolkit& toolkit = run.desktop;
  const QString label = toolStepLabel(tool).value_or(tool);
  const QString detail = toolkit.detail(tool, args);
  const std::optional<Json> window = toolkit.targetWindow(tool, args);
  const QString application = window ? textOf(*window, "app") : QString();
  const QString process = window ? textOf(*window, "process") : QString();
  // Without both names a window tool falls back to the one-off question, and nothing is
  // remembered.
  const bool perApplication = isPerApplication(tool) && !application.isEmpty() && !process.isEmpty();

  // Approval is keyed by process, not by application name, so two windows of one process share it.
  bool allowed = hooks.hasFullAccess() || tool == QLatin1String("read_volume") ||
                 (perApplication && run.approvedProcesses.count(process));
  if (!allowed && perApplication) {
    auto asked = hooks.confirm(QStringLiteral("允许 Halvex 操作 ") + application + QStringLiteral(" 吗？"),
                               hooks.taskInstructions() + QStringLiteral("\n\n") + label + QStringLiteral(" · ") + detail,
                               QStringLiteral("允许本次"));
    allowed = co_await std::move(asked);
  } else if (!allowed) {
    auto asked = hooks.confirm(label, detail.isEmpty() ? label : detail, QStringLiteral("允许这一次"));
    allowed = co_await std::move(asked);
  }
  tasks::ToolStepResult result;
  if (!allowed) {
    run.stopped = true;
    result.text = QStringLiteral("用户已取消");
    co_return result;
  }
  // Remembered only after a yes, so later steps on the same process in this run skip the question.
  if (perApplication) run.approvedProcesses.insert(process);
  if (desktop::DesktopToolkit::needsDesktop(tool)) hooks.claimDesktop();
  // Goes through the hook, which fails if a takeover happened while the question was open.
  hooks.checkControl(snapshot);
  // Each input goes through the system-input guard, and checks once more right before it is
  // sent that the user has not taken over meanwhile.
  const QString driven = application.isEmpty() ? QStringLiteral("电脑") : application;
  // The snapshot is captured by value, so every input of a long step compares against the count
  // from step start, not from when the input is made.
  const auto withInput = [hooks, snapshot, driven](desktop::DesktopSurface::Submit submit) {
    return hooks.withMouseControls(driven, [hooks, snapshot, submit]() -> QCoro::Task<> {
      hooks.checkControl(snapshot);
      co_await submit();
    });
  };
  auto step = toolkit.execute(tool, args, withInput);
  result.text = co_await std::move(step);
  // After a takeover during the step the picture may be stale: needsObservation stays set and the
  // screenshot is not replaced.
  if (run.takeovers == snapshot) {
    if (tool == QLatin1String("inspect_window") || tool == QLatin1String("observe_app")) run.needsObservation = false;
    if (tool == QLatin1String("observe_app")) run.screenshot = toolkit.surface().frameImage();
  }
  co_return result;
}

}  // namespace

void registerDesktopTools(ProjectRun& run, DesktopToolHooks hooks) {
  for (const char* name : {"list_windows", "inspect_window", "close_window", "invoke_control", "set_control_text",
                           "read_volume", "set_volume", "observe_app", "click_point", "type_text", "press_key",
                           "scroll_app"}) {
    const QString tool = QString::fromLatin1(name);
    // The lambda holds a reference to the run, hence the rule that the run outlives its tools; the
    // tool name is copied per iteration.
    run.executor.registerTool(tool, [&run, hooks, tool](Json arguments) {
      return runDesktopStep(run, hooks, tool, std::move(arguments));
    });
  }
}

}  // namespace halvex::runs
