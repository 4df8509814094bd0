/*
 * One process-wide builder table, created on first use and shared afterwards.
 */
#include "app/features/workspace_pages.h"

namespace halvex {

WorkspacePageBuilders& WorkspacePageBuilders::registered() {
  static WorkspacePageBuilders builders;
  return builders;
}

}  // namespace halvex
