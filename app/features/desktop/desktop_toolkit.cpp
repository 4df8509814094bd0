/*
 * Routes each desktop step down one of three paths: surface tools go to DesktopSurface with a
 * fresh copy of the known windows, open_installed_app goes through DesktopAction, and window tools
 * go to WindowTools. A step that is not a surface step first invalidates the surface's frame, so
 * the next input needs a new capture. After invoke_control or set_control_text on the window last
 * inspected, inspect_window runs again and its listing is appended to the result.
 */
#include "app/features/desktop/desktop_toolkit.h"

#include "app/core/api/json_members.h"
#include "app/core/api/local_failure.h"
#include "app/features/desktop/desktop_action.h"

namespace halvex::desktop {

namespace {

// Copies the records into the map type DesktopSurface::execute takes, under the same ids; emplace
// keeps the first record of a duplicate id.
DesktopSurface::Windows windowMap(const WindowTools::Records& records) {
  DesktopSurface::Windows windows;
  for (const auto& [id, record] : records) windows.emplace(id, record);
  return windows;
}

// Starting applications goes through the reply actions' code; a browser is no start.
QCoro::Task<> noNavigation(QString) {
  // Serves as DesktopAction::run's navigation handler, so any navigation reaches execute's caller
  // as this refusal.
  throw FormatFailure(QStringLiteral("侧栏浏览器未就绪"));
  co_return;
}

}  // namespace

DesktopToolkit::DesktopToolkit(std::shared_ptr<WindowAutomation> automation, QString desktopTool)
    : windows_(std::move(automation)), surface_(std::move(desktopTool)) {}

bool DesktopToolkit::handles(const QString& tool) {
  return needsDesktop(tool) || tool == QLatin1String("open_installed_app");
}

bool DesktopToolkit::needsDesktop(const QString& tool) {
  return WindowTools::isWindowTool(tool) || DesktopSurface::isSurfaceTool(tool);
}

QString DesktopToolkit::detail(const QString& tool, const Json& args) const {
  if (tool == QLatin1String("observe_app")) {
    for (const auto& [id, record] : windows_.windows()) {
      if (id == jsonTextOrEmpty(args, "window")) {
        return jsonTextOrEmpty(record, "app") + QStringLiteral(" · ") + jsonTextOrEmpty(record, "title");
      }
    }
    throw FormatFailure(QStringLiteral("请先查找目标应用"));
  }
  if (WindowTools::isWindowTool(tool)) return windows_.describe(tool, args);
  // Other tools show each argument value in the object's iteration order, strings as their text
  // and anything else as compact JSON; non-object arguments give an empty text.
  QStringList values;
  if (args.is_object()) {
    for (const auto& [key, value] : args.items()) {
      values.push_back(value.is_string() ? jsonText(value) : QString::fromStdString(value.dump()));
    }
  }
  return values.join(QStringLiteral("\n\n"));
}

std::optional<Json> DesktopToolkit::targetWindow(const QString& tool, const Json& args) const {
  // A known window argument wins over every fallback, even for the volume tools; an unknown id
  // counts as absent.
  if (const auto id = jsonText(args, "window")) {
    for (const auto& [known, record] : windows_.windows()) {
      if (known == *id) return record;
    }
  }
  if (tool.endsWith(QLatin1String("volume"))) return std::nullopt;
  if (DesktopSurface::isSurfaceTool(tool)) return surface_.observedWindow();
  return windows_.currentWindow();
}

QCoro::Task<QString> DesktopToolkit::execute(QString tool, Json args, DesktopSurface::WithInput withInput) {
  if (DesktopSurface::isSurfaceTool(tool)) {
    auto step = surface_.execute(tool, args, windowMap(windows_.windows()), std::move(withInput));
    co_return co_await std::move(step);
  }
  surface_.invalidate();
  if (tool == QLatin1String("open_installed_app")) {
    const QString name = jsonTextOrEmpty(args, "app");
    if (!DesktopAction::validAppName(name)) throw FormatFailure(QStringLiteral("应用名称无效"));
    const DesktopAction action = DesktopAction::parse(Json{{"kind", "app"}, {"target", name.toStdString()}});
    auto started = action.run(noNavigation);
    co_return co_await std::move(started);
  }
  if (!WindowTools::isWindowTool(tool)) throw FormatFailure(QStringLiteral("未知技能"));

  // After acting on a control, the window is read again so the assistant sees the effect.
  std::optional<QString> currentId;
  // The current window is found by handle among the known records before the tool runs, so the
  // follow-up inspection names it by id.
  if (const auto& current = windows_.currentWindow()) {
    for (const auto& [id, record] : windows_.windows()) {
      if (record.value("handle", Json()) == current->value("handle", Json())) {
        currentId = id;
        break;
      }
    }
  }
  const QString result = co_await windows_.run(tool, args);
  if (!currentId || (tool != QLatin1String("invoke_control") && tool != QLatin1String("set_control_text"))) {
    co_return result;
  }
  try {
    const Json again{{"window", currentId->toStdString()}};
    auto inspection = windows_.run(QStringLiteral("inspect_window"), again);
    const QString inspected = co_await std::move(inspection);
    co_return result + QStringLiteral("\n当前界面\n") + inspected;
  } catch (const FormatFailure&) {
    co_return result + QStringLiteral("\n原窗口已变化，请重新查找窗口核对结果。");
  }
}

}  // namespace halvex::desktop
