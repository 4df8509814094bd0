/*
 * Keeps a back-and-forward list of workspace visits with a cursor, starting from a single default
 * visit.
 */
#include "app/workspace/workspace_navigation.h"

namespace halvex {

VisitHistory::VisitHistory() : visits_{WorkspaceVisit{}} {}

bool VisitHistory::record(const WorkspaceVisit& visit) {
  if (visit == current()) return false;
  // Recording after going back drops every visit ahead of the cursor.
  visits_.resize(index_ + 1);
  visits_.append(visit);
  index_ = static_cast<int>(visits_.size()) - 1;
  return true;
}

std::optional<int> VisitHistory::target(int delta) const {
  const qsizetype to = static_cast<qsizetype>(index_) + delta;
  if (to < 0 || to >= visits_.size()) return std::nullopt;
  return static_cast<int>(to);
}

void VisitHistory::moveTo(int index) {
  if (index >= 0 && index < visits_.size()) index_ = index;
}

}  // namespace halvex
