#include "app/workspace/workspace_home.h"

#include "app/workspace/workspace_screen_state.h"
#include "app/workspace/workspace_window.h"

namespace halvex {

void installWorkspaceHome(WorkspaceStateFactory factory) {
  QuendarisApp::setWorkspaceBuilder([factory = std::move(factory)](const HomeRequest& request) -> QWidget* {
    WorkspaceScreenState* state = factory ? factory(request) : nullptr;
    if (!state) return nullptr;
    auto* window = new WorkspaceWindow(state);
    // A state without an owner goes with its window; QObject children outlive the widgets.
    if (!state->parent()) state->setParent(window);
    return window;
  });
}

}  // namespace halvex
