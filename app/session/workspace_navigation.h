#pragma once

// The back and forward history of the workspace window: the visited (section, conversation)
// pairs and the present position. Recording a visit drops the forward part, as a browser does.

#include <QList>
#include <QString>
#include <optional>

#include "app/session/workspace_section.h"

namespace halvex {

struct WorkspaceVisit {
  WorkspaceSection section = WorkspaceSection::Chat;
  QString conversationId;  // empty: the new conversation

  bool operator==(const WorkspaceVisit& other) const = default;
};

class VisitHistory {
 public:
  // One entry: the chat section with the new conversation.
  VisitHistory();

  const QList<WorkspaceVisit>& visits() const { return visits_; }
  int index() const { return index_; }
  const WorkspaceVisit& current() const { return visits_[index_]; }

  // Appends VISIT after the present position, dropping the forward part, unless it equals the
  // present entry. Answers whether anything was recorded.
  bool record(const WorkspaceVisit& visit);

  // Back and forward are offered only while nothing else runs: no operation, no file reading.
  bool canGoBack(bool busy) const { return !busy && index_ >= 1; }
  bool canGoForward(bool busy) const { return !busy && index_ + 1 < visits_.size(); }

  // The entry DELTA steps away, when it exists.
  std::optional<int> target(int delta) const;
  // Moves to INDEX (one that target answered); records nothing.
  void moveTo(int index);
  // Drops every entry of a deleted conversation, keeping the position on the entry it was on
  // (or the one before it); the new conversation's entry stays when nothing else is left.
  void forgetConversation(const QString& conversationId);

 private:
  QList<WorkspaceVisit> visits_;
  int index_ = 0;
};

}  // namespace halvex
