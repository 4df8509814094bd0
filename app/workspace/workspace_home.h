#pragma once

// Plugs the workspace window into the application root: the root's workspace home becomes a
// WorkspaceWindow over the state that FACTORY makes for the home request. The workspace state
// calls this once at start-up; the state it returns lives as long as the window.

#include <QWidget>
#include <functional>

#include "app/root/quendaris_app.h"

namespace halvex {

class WorkspaceScreenState;

using WorkspaceStateFactory = std::function<WorkspaceScreenState*(const HomeRequest& request)>;

void installWorkspaceHome(WorkspaceStateFactory factory);

}  // namespace halvex
