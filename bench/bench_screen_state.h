#pragma once

// The chat view's screen state in the benchmarks: a scripted state that reads the conversation,
// its messages and whether an operation runs from a real workspace state.

#include "app/session/workspace_state.h"
#include "tests/support/scripted_workspace_state.h"

namespace halvex::bench {

class BenchScreenState : public testing::ScriptedWorkspaceState {
 public:
  BenchScreenState(ApiClient* api, WorkspaceState* state) : ScriptedWorkspaceState(api), state(state) { followChanges(*state, nullptr); }
  WorkspaceState* state;
  WorkspaceState* workspaceState() const override { return state; }
  bool operationRunning() const override { return state->performing; }
  QString visibleConversationId() const override { return state->visibleConversation; }
};

}  // namespace halvex::bench
