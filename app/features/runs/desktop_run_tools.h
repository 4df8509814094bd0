#pragma once

// The desktop tools of a project run on the run's step executor: each step is asked first (once
// per application for the tools that act inside one window, unless the conversation has full
// access), claims the desktop, and runs through the run's DesktopToolkit. A capture becomes the
// picture the next step request carries.

#include <qcoro/qcorotask.h>

#include <QString>
#include <functional>

#include "app/features/runs/project_run.h"

namespace halvex::runs {

struct DesktopToolHooks {
  // The consent question: title, detail, accept label; full access is offered with it.
  std::function<QCoro::Task<bool>(QString title, QString detail, QString acceptLabel)> confirm;
  std::function<bool()> hasFullAccess;
  std::function<void()> claimDesktop;            // fails when another task holds the desktop
  std::function<void(int snapshot)> checkControl;  // fails once the user took over since SNAPSHOT
  std::function<QString()> taskInstructions;
  // Performs one pointer or keyboard input into APPLICATION under the system-input guard.
  std::function<QCoro::Task<>(QString application, std::function<QCoro::Task<>()> input)> withMouseControls;
};

// Registers the window, surface and application tools of RUN's toolkit; RUN must outlive them.
void registerDesktopTools(ProjectRun& run, DesktopToolHooks hooks);

}  // namespace halvex::runs
