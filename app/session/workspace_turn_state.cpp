// The state's side of a turn: what a send takes from the composer and the per-conversation maps,
// and what it leaves behind (a cleared composer, a returned text, a created conversation). None
// of these repaints: the turn engine announces the change once, with the turn's own.

#include <algorithm>
#include <utility>

#include "app/session/context_window.h"
#include "app/session/conversation_list.h"
#include "app/session/task_groups.h"
#include "app/session/workspace_state.h"

namespace halvex {

namespace {

// Converts the text to a UTF-8 std::string, the form the Json fields here take.
std::string utf8Of(const QString& text) { return text.toStdString(); }

// Maps an effort to the name a send carries; an effort with no case here yields an empty name.
QString effortName(ReasoningEffort effort) {
  switch (effort) {
    case ReasoningEffort::Low: return QStringLiteral("low");
    case ReasoningEffort::High: return QStringLiteral("high");
    case ReasoningEffort::XHigh: return QStringLiteral("xhigh");
  }
  return QString();
}

}  // namespace

// Reads everything from the visible conversation: the composer's text, skill, expert and files,
// and the model choices' selected model, effort and context preference.
ComposerInput WorkspaceState::composerInput() const {
  ComposerInput input;
  const ComposerState& composer = *composer_;
  input.text = composer.text();
  input.referencedSkill = composer.referencedSkill();
  input.expert = composer.expert(visibleConversation);
  const ModelChoices& models = *models_;
  input.selectedModel = models.selectedModel();
  // An effort is set only when the selected model has one stored; otherwise the input's effort
  // stays empty.
  if (const auto effort = models.effort(models.selectedModel())) input.effort = effortName(*effort);
  input.contextPreference = selectedContext(models.taskContext(visibleConversation));
  // A composer without files still hands over noDraftFiles() rather than a null value.
  input.files = composer.files() ? composer.files() : noDraftFiles();
  // The context limit comes from the catalogue entry whose id equals the selected model; when none
  // matches, modelContextLimit receives a null entry.
  const auto entry = std::find_if(models.catalog().begin(), models.catalog().end(),
                                  [&](const Json& model) { return recordId(model) == models.selectedModel(); });
  input.modelContextLimit = modelContextLimit(entry == models.catalog().end() ? nullptr : &*entry);
  // The media choice stays in the map until clearComposerAfterSend erases it, so repeated reads
  // before a send see the same choice.
  const auto media = mediaChoices.find(visibleConversation);
  if (media != mediaChoices.end()) input.mediaChoice = media->second;
  return input;
}

// The options are moved out and erased, so a second call for the same conversation returns
// nullopt.
std::optional<Json> WorkspaceState::takeAgentOptions(const QString& conversationId) {
  auto found = agentOptions.find(conversationId);
  if (found == agentOptions.end()) return std::nullopt;
  Json options = std::move(found->second);
  agentOptions.erase(found);
  return options;
}

std::optional<QString> WorkspaceState::projectRootFor(const QString& conversationId) const {
  return groups_->projectRootFor(conversationId);
}

// Dropping the media choice here keeps it from riding along with the conversation's next send.
void WorkspaceState::clearComposerAfterSend(const QString& conversationId) {
  composer_->clearAfterSend(conversationId);
  mediaChoices.erase(conversationId);
}

void WorkspaceState::returnToComposer(const QString& conversationId, const QString& text, DraftFiles files,
                                      bool visible) {
  composer_->returnUnsent(conversationId, text, std::move(files), visible);
}

void WorkspaceState::turnSent(const QString& conversationId) {
  conversations_->markRead(conversationId);
  clearErrorLine();
}

// The context window prefers what the visible new conversation held, then the turn's own
// preference; with neither, nothing is remembered.
void WorkspaceState::conversationCreated(const CreatedConversation& created) {
  const QString newId;  // the new conversation's entries are held under the empty id
  std::optional<qint64> window;
  if (created.wasVisible) window = models_->takeNewConversationContext();
  if (!window) window = created.contextPreference;
  if (window) models_->rememberContext(created.id, *window);
  // A visible creation keeps the model selected now; a background one keeps the model its turn
  // used.
  models_->rememberTaskModel(created.id, created.wasVisible ? models_->selectedModel() : created.modelId);
  if (created.projectRoot) projectFolders[created.id] = *created.projectRoot;

  // Placed first in the recent list, merged over a row of the same id.
  conversations_->placeConversationFirst(Json{{"id", utf8Of(created.id)},
                                              {"title", utf8Of(created.title)},
                                              {"created_at", utf8Of(created.createdAt)},
                                              {"pinned", false}});

  // Clearing the empty-id entries lets the next new conversation start without this one's folder,
  // group or full-access choice.
  if (created.wasVisible) {
    projectFolders.erase(newId);
    draftGroupChoice.reset();
    newTaskFullAccess = false;
    visibleConversation = created.id;
    composer_->adoptNewConversation(created.id);
    recordVisit();
  }
}

// The account id goes with each entry so that only a sign-in of that same account removes it.
void WorkspaceState::abandonConversation(const QString& conversationId) {
  if (userId.isEmpty() || conversationId.isEmpty()) return;
  abandonedConversations_.emplace_back(userId, conversationId);
  conversations_->removeConversation(conversationId);
}

void WorkspaceState::storeLaikeReport(const QString& messageId, const QString& text) { reportTexts[messageId] = text; }

}  // namespace halvex
