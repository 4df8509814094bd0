/*
 * Keeps a back-and-forward list of workspace visits with a current index, starting from one empty
 * visit.
 */
#include "app/session/workspace_navigation.h"

#include <algorithm>

namespace halvex {

VisitHistory::VisitHistory() : visits_{WorkspaceVisit{}} {}

bool VisitHistory::record(const WorkspaceVisit& visit) {
  if (visit == current()) return false;
  // Entries after the current one are dropped before appending: [empty, a, b] at index 1,
  // recording c, gives [empty, a, c] at index 2.
  visits_.resize(index_ + 1);
  visits_.append(visit);
  index_ = static_cast<int>(visits_.size()) - 1;
  return true;
}

std::optional<int> VisitHistory::target(int delta) const {
  const qsizetype to = static_cast<qsizetype>(index_) + delta;
  // An out-of-range target gives none, so stepping back from the first visit finds nothing.
  if (to < 0 || to >= visits_.size()) return std::nullopt;
  return static_cast<int>(to);
}

void VisitHistory::moveTo(int index) {
  if (index >= 0 && index < visits_.size()) index_ = index;
}

void VisitHistory::forgetConversation(const QString& conversationId) {
  if (conversationId.isEmpty()) return;
  // Only matches at or before the current index shift it down: [empty, a, b, a] at index 3,
  // forgetting a, gives [empty, b] at index 1.
  int removedUpToIndex = 0;
  for (int i = 0; i <= index_ && i < visits_.size(); ++i) removedUpToIndex += visits_[i].conversationId == conversationId;
  visits_.removeIf([&](const WorkspaceVisit& visit) { return visit.conversationId == conversationId; });
  // Refilling with an empty visit keeps the list from staying empty, so the clamp below always has
  // a valid index 0.
  if (visits_.isEmpty()) visits_.append(WorkspaceVisit{});
  index_ = std::clamp(index_ - removedUpToIndex, 0, static_cast<int>(visits_.size()) - 1);
}

}  // namespace halvex
