#include "app/shell/workspace_home.h"

#include "app/session/workspace_screen_state.h"
#include "app/shell/workspace_window.h"

namespace halvex {

HomeBuilder workspaceHome(WorkspaceStateFactory factory) {
  return [factory = std::move(factory)](const HomeRequest& request) -> QWidget* {
    WorkspaceScreenState* state = factory ? factory(request) : nullptr;
    if (!state) return nullptr;
    auto* window = new WorkspaceWindow(state);
    // A state without an owner goes with its window; QObject children outlive the widgets.
    if (!state->parent()) state->setParent(window);
    return window;
  };
}

}  // namespace halvex
