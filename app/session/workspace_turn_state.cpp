// The state's side of a turn: what a send takes from the composer and the per-conversation maps,
// and what it leaves behind (a cleared composer, a returned text, a created conversation). None
// of these repaints: the turn engine announces the change once, with the turn's own.

#include <algorithm>
#include <utility>

#include "app/session/context_window.h"
#include "app/session/conversation_list.h"
#include "app/session/workspace_state.h"

namespace halvex {

namespace {

std::string utf8Of(const QString& text) { return text.toStdString(); }

QString effortName(ReasoningEffort effort) {
  switch (effort) {
    case ReasoningEffort::Low: return QStringLiteral("low");
    case ReasoningEffort::High: return QStringLiteral("high");
    case ReasoningEffort::XHigh: return QStringLiteral("xhigh");
  }
  return QString();
}

// The text put back in front of what the composer already holds.
QString returnedText(const QString& text, const QString& previous) {
  return previous.isEmpty() ? text : text + QLatin1Char('\n') + previous;
}

}  // namespace

ComposerInput WorkspaceState::composerInput() const {
  ComposerInput input;
  input.text = composerText;
  input.referencedSkill = referencedSkill;
  const auto expert = experts.find(visibleConversation);
  if (expert != experts.end()) input.expert = expert->second;
  input.selectedModel = selectedModel;
  const auto effort = effortByModel.find(selectedModel);
  if (effort != effortByModel.end()) input.effort = effortName(effort->second);
  if (const auto window = taskContext(visibleConversation)) input.contextPreference = *window;
  input.files = composerFiles ? composerFiles : noDraftFiles();
  const auto entry = std::find_if(modelCatalog.begin(), modelCatalog.end(),
                                  [&](const Json& model) { return recordId(model) == selectedModel; });
  input.modelContextLimit = modelContextLimit(entry == modelCatalog.end() ? nullptr : &*entry);
  const auto media = mediaChoices.find(visibleConversation);
  if (media != mediaChoices.end()) input.mediaChoice = media->second;
  return input;
}

std::optional<Json> WorkspaceState::takeAgentOptions(const QString& conversationId) {
  auto found = agentOptions.find(conversationId);
  if (found == agentOptions.end()) return std::nullopt;
  Json options = std::move(found->second);
  agentOptions.erase(found);
  return options;
}

std::optional<QString> WorkspaceState::projectRootFor(const QString& conversationId) const {
  const auto found = projectFolders.find(conversationId);
  if (found == projectFolders.end() || found->second.isEmpty()) return std::nullopt;
  return found->second;
}

void WorkspaceState::clearComposerAfterSend(const QString& conversationId) {
  composerText.clear();
  referencedSkill.reset();
  referencedSkills.erase(conversationId);
  composerFiles = noDraftFiles();
  slashStart.reset();
  slashQuery.reset();
  mediaChoices.erase(conversationId);
}

void WorkspaceState::returnToComposer(const QString& conversationId, const QString& text, DraftFiles files,
                                      bool visible) {
  if (visible) {
    composerText = returnedText(text, composerText);
    // The files come back unless the composer holds others already; both together could pass
    // the attachment limits, and the newer choice wins then.
    if (files && !files->empty() && (!composerFiles || composerFiles->empty())) composerFiles = std::move(files);
  } else {
    QString& held = composerTexts[conversationId];
    held = returnedText(text, held);
    DraftFiles& heldFiles = draftFilesByConversation[conversationId];
    if (files && !files->empty() && (!heldFiles || heldFiles->empty())) heldFiles = std::move(files);
    drafts_.storeDraft(conversationId, Json{{"text", utf8Of(held)}});
  }
}

void WorkspaceState::turnSent(const QString& conversationId) {
  conversations_->markRead(conversationId);
  errorLine.clear();
}

void WorkspaceState::conversationCreated(const CreatedConversation& created) {
  const QString newId;  // the new conversation's entries are held under the empty id
  std::optional<qint64> window;
  if (created.wasVisible) {
    const auto held = taskContexts.find(contextKey(newId));
    if (held != taskContexts.end()) {
      window = held->second;
      taskContexts.erase(held);
    }
  }
  if (!window) window = created.contextPreference;
  if (window) rememberContext(created.id, *window);
  rememberTaskModel(created.id, created.wasVisible ? selectedModel : created.modelId);
  if (created.projectRoot) projectFolders[created.id] = *created.projectRoot;

  // Placed first in the recent list, merged over a row of the same id.
  conversations_->placeConversationFirst(Json{{"id", utf8Of(created.id)},
                                              {"title", utf8Of(created.title)},
                                              {"created_at", utf8Of(created.createdAt)},
                                              {"pinned", false}});

  if (created.wasVisible) {
    projectFolders.erase(newId);
    draftGroupChoice.reset();
    newTaskFullAccess = false;
    visibleConversation = created.id;
    const auto expert = experts.find(newId);
    if (expert != experts.end()) {
      experts[created.id] = std::move(expert->second);
      experts.erase(newId);
    }
    if (referencedSkill) referencedSkills[created.id] = *referencedSkill;
    referencedSkills.erase(newId);
    composerTexts.erase(newId);
    recordVisit();
  }
}

void WorkspaceState::storeLaikeReport(const QString& messageId, const QString& text) { reportTexts[messageId] = text; }

}  // namespace halvex
