#pragma once

// The root's workspace home: a WorkspaceWindow over the state that FACTORY makes for the home
// request. The state it returns lives as long as the window.

#include <QWidget>
#include <functional>

#include "app/shell/home_request.h"

namespace halvex {

class WorkspaceScreenState;

using WorkspaceStateFactory = std::function<WorkspaceScreenState*(const HomeRequest& request)>;

HomeBuilder workspaceHome(WorkspaceStateFactory factory);

}  // namespace halvex
