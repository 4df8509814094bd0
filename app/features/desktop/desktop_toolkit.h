#pragma once

// The desktop tools of one project run behind one entry point: the window and control tools, the
// surface tools (capture, pointer and keyboard input, volume) and the start of an installed
// application. The run's step executor hands it a tool name and the step's JSON arguments and gets
// back the result text; a refusal is a FormatFailure carrying the text the service reads.

#include <qcoro/qcorotask.h>

#include <QString>

#include "app/core/api/json.h"
#include "app/features/desktop/desktop_surface.h"
#include "app/features/desktop/window_tools.h"

namespace halvex::desktop {

class DesktopToolkit {
 public:
  explicit DesktopToolkit(std::shared_ptr<WindowAutomation> automation = platformWindowAutomation(),
                          QString desktopTool = {});

  // The tools served here.
  static bool handles(const QString& tool);
  // Tools that act on the desktop (window and surface tools) and so need it claimed.
  static bool needsDesktop(const QString& tool);

  // One step. WITH_INPUT wraps each pointer or keyboard input (the run shows who controls the
  // mouse around it and may refuse); a step that is no surface step forgets the current frame.
  QCoro::Task<QString> execute(QString tool, Json args, DesktopSurface::WithInput withInput);
  // The approval text of a step; fails with the list of valid ids when an id is unknown.
  QString detail(const QString& tool, const Json& args) const;
  // The window a step aims at: its `window` argument, else the captured window for surface
  // tools, else the window last inspected; none for the volume tools.
  std::optional<Json> targetWindow(const QString& tool, const Json& args) const;

  WindowTools& windows() { return windows_; }
  DesktopSurface& surface() { return surface_; }

 private:
  WindowTools windows_;
  DesktopSurface surface_;
};

}  // namespace halvex::desktop
