// The composer's side of switching conversations: what it holds follows the user from one
// conversation to the next, and a draft comes back when its conversation is opened again.

#include "app/core/api/json_members.h"
#include "app/session/conversation_history.h"
#include "app/session/workspace_state.h"

namespace halvex {

namespace {

// Whether HISTORY holds the assistant's answer to the turn REQUEST_ID.
bool answered(const std::vector<Json>& history, const std::string& requestId) {
  for (const Json& row : history) {
    if (!row.is_object()) continue;
    const auto role = row.find("role");
    const auto request = row.find("request_id");
    if (role != row.end() && *role == "assistant" && request != row.end() && request->is_string() &&
        request->get<std::string>() == requestId) {
      return true;
    }
  }
  return false;
}

// Installed skills are not part of the window yet, so a stored skill has none to be enabled in
// and is not restored (the text and the expert are).
bool installedSkillEnabled(const QString&) { return false; }

}  // namespace

void WorkspaceState::switchDraft(const QString& conversationId, const std::vector<Json>& history) {
  history_->cancelHistoryLoad();
  announcementsOpen = false;
  if (conversationId == visibleConversation) return;
  generationMode = WorkspaceSection::Chat;

  const QString leaving = visibleConversation;
  composerTexts[leaving] = composerText;
  if (referencedSkill) {
    referencedSkills[leaving] = *referencedSkill;
  } else {
    referencedSkills.erase(leaving);
  }
  draftFilesByConversation[leaving] = composerFiles;

  const auto files = draftFilesByConversation.find(conversationId);
  composerFiles = files != draftFilesByConversation.end() && files->second ? files->second : noDraftFiles();
  visibleConversation = conversationId;
  restoreTaskModel(conversationId, history);
  loadComposer(conversationId, history);
  slashStart.reset();
  slashQuery.reset();
  errorLine.clear();
}

void WorkspaceState::loadComposer(const QString& conversationId, const std::vector<Json>& history) {
  std::optional<Json> draft;
  if (const DraftValue stored = drafts_.readDraft(conversationId); stored && stored->is_object()) draft = *stored;

  // The sent text has its answer: only the expert stays with the conversation.
  if (draft) {
    const auto request = draft->find("request");
    if (request != draft->end() && request->is_string() && answered(history, request->get<std::string>())) {
      const auto expert = draft->find("expert");
      if (expert != draft->end()) {
        draft = Json{{"text", ""}, {"expert", *expert}};
      } else {
        draft.reset();
      }
      drafts_.storeDraft(conversationId, draft);
    }
  }

  const auto held = composerTexts.find(conversationId);
  if (held == composerTexts.end() && draft) {
    const auto skill = draft->find("skill");
    if (skill != draft->end() && skill->is_object() && installedSkillEnabled(jsonTextOrEmpty(*skill, "id"))) {
      referencedSkills[conversationId] = *skill;
    }
    const auto expert = draft->find("expert");
    if (expert != draft->end() && expert->is_object()) {
      const auto id = expert->find("id");
      const auto profile = expert->find("profile");
      if (id != expert->end() && id->is_string() && profile != expert->end() && profile->is_object()) {
        experts[conversationId] = *expert;
      }
    }
  }

  const auto skill = referencedSkills.find(conversationId);
  referencedSkill = skill != referencedSkills.end() ? std::optional<Json>(skill->second) : std::nullopt;
  // The composer shows this text without storing it back as a draft (it marks its own load).
  composerText = held != composerTexts.end() ? held->second : draft ? jsonTextOrEmpty(*draft, "text") : QString();
}

std::optional<Json> WorkspaceState::composerSnapshot() const {
  const auto expert = experts.find(visibleConversation);
  const bool hasExpert = expert != experts.end() && !expert->second.is_null();
  if (composerText.isEmpty() && !referencedSkill && !hasExpert) return std::nullopt;
  Json snapshot{{"text", composerText.toStdString()}};
  if (referencedSkill) snapshot["skill"] = *referencedSkill;
  if (hasExpert) snapshot["expert"] = expert->second;
  return snapshot;
}

void WorkspaceState::saveComposer() { drafts_.storeDraft(visibleConversation, composerSnapshot()); }

}  // namespace halvex
