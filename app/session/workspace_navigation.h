#pragma once

// The back and forward history of the workspace window: the visited (section, conversation)
// pairs and the present position. Recording a visit drops the forward part, as a browser does.

#include <QList>
#include <QString>
#include <functional>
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

// The one navigation state of a workspace window: the section shown, the generation mode of the
// composer, whether the announcements cover the chat, and the visit history. The workspace state
// owns it; the window's screen state reads and changes the same object, so that a conversation
// opened by the sidebar, the turn engine or back and forward is seen alike everywhere.
class WorkspaceNavigation {
 public:
  WorkspaceSection section() const { return section_; }
  void setSection(WorkspaceSection section) {
    if (section_ == section) return;
    section_ = section;
    if (sectionChanged_) sectionChanged_();
  }
  // Told after every change of the section, whoever made it.
  void onSectionChanged(std::function<void()> hook) { sectionChanged_ = std::move(hook); }
  WorkspaceSection generationMode() const { return generationMode_; }
  void setGenerationMode(WorkspaceSection mode) { generationMode_ = mode; }
  bool announcementsOpen() const { return announcementsOpen_; }
  void setAnnouncementsOpen(bool open) { announcementsOpen_ = open; }

  const VisitHistory& visits() const { return visits_; }
  // Records the present section with CONVERSATION_ID; see VisitHistory::record.
  bool recordVisit(const QString& conversationId) { return visits_.record({section_, conversationId}); }
  bool record(const WorkspaceVisit& visit) { return visits_.record(visit); }
  void moveTo(int index) { visits_.moveTo(index); }
  void forgetConversation(const QString& conversationId) { visits_.forgetConversation(conversationId); }
  // As a new window opens (and after a sign-out): the chat section, one visit of the new
  // conversation.
  void reset() {
    auto hook = std::move(sectionChanged_);
    *this = WorkspaceNavigation();
    sectionChanged_ = std::move(hook);
  }

 private:
  std::function<void()> sectionChanged_;
  WorkspaceSection section_ = WorkspaceSection::Chat;
  WorkspaceSection generationMode_ = WorkspaceSection::Chat;
  bool announcementsOpen_ = false;
  VisitHistory visits_;
};

}  // namespace halvex
