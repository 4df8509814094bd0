#include "app/session/workspace_turns_bridge.h"

#include <QDebug>
#include <algorithm>
#include <utility>

#include "app/core/api/api_client.h"
#include "app/core/api/api_failure.h"
#include "app/core/async/detached.h"
#include "app/session/completion_notices.h"
#include "app/session/context_window.h"
#include "app/session/conversation_history.h"
#include "app/session/conversation_list.h"
#include "app/session/workspace_screen_state.h"
#include "app/session/workspace_host.h"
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

WorkspaceTurnsBridge::WorkspaceTurnsBridge(WorkspaceState& state, const WorkspaceScreenState& screen,
                                           std::unique_ptr<FrameTimer> repaintTimer)
    : state_(state),
      screen_(screen) {
  engine_ = repaintTimer ? std::make_unique<TurnEngine>(*state.api(), *this, std::move(repaintTimer))
                         : std::make_unique<TurnEngine>(*state.api(), *this);
  state_.setTurns(engine_.get());
}

WorkspaceTurnsBridge::~WorkspaceTurnsBridge() {
  if (state_.turns() == engine_.get()) state_.setTurns(nullptr);
  engine_->cancelTurns();
}

bool WorkspaceTurnsBridge::isShown() const { return state_.isMounted(); }
QString WorkspaceTurnsBridge::visibleConversation() const { return state_.visibleConversation; }
QString WorkspaceTurnsBridge::accountId() const { return state_.userId; }

ComposerInput WorkspaceTurnsBridge::composerInput() const {
  const QString& visible = state_.visibleConversation;
  ComposerInput input;
  input.text = state_.composerText;
  input.referencedSkill = state_.referencedSkill;
  const auto expert = state_.experts.find(visible);
  if (expert != state_.experts.end()) input.expert = expert->second;
  input.selectedModel = state_.selectedModel;
  const auto effort = state_.effortByModel.find(state_.selectedModel);
  if (effort != state_.effortByModel.end()) input.effort = effortName(effort->second);
  if (const auto window = state_.taskContext(visible)) input.contextPreference = *window;
  input.files = state_.composerFiles ? state_.composerFiles : noDraftFiles();
  const auto entry = std::find_if(state_.modelCatalog.begin(), state_.modelCatalog.end(),
                                  [&](const Json& model) { return recordId(model) == state_.selectedModel; });
  input.modelContextLimit = modelContextLimit(entry == state_.modelCatalog.end() ? nullptr : &*entry);
  input.rightPaneOpen = screen_.rightPaneOpen;
  // Seam: the media choice (touch layouts) is not held by the state yet; a send carries none.
  return input;
}

std::optional<Json> WorkspaceTurnsBridge::takeAgentOptions(const QString& conversationId) {
  auto found = state_.agentOptions.find(conversationId);
  if (found == state_.agentOptions.end()) return std::nullopt;
  Json options = std::move(found->second);
  state_.agentOptions.erase(found);
  return options;
}

// Seam: there is no list of installed skills yet, so no official skill counts as enabled and a
// send that names one is refused with the engine's notice rather than sent unchecked.
bool WorkspaceTurnsBridge::isSkillEnabled(const QString&) const { return false; }

std::optional<QString> WorkspaceTurnsBridge::projectRootFor(const QString& conversationId) const {
  const auto found = state_.projectFolders.find(conversationId);
  if (found == state_.projectFolders.end() || found->second.isEmpty()) return std::nullopt;
  return found->second;
}

std::optional<Json> WorkspaceTurnsBridge::composerSnapshot() const { return state_.composerSnapshot(); }

void WorkspaceTurnsBridge::clearComposerAfterSend(const QString& conversationId) {
  state_.composerText.clear();
  state_.referencedSkill.reset();
  state_.referencedSkills.erase(conversationId);
  state_.composerFiles = noDraftFiles();
  state_.slashStart.reset();
  state_.slashQuery.reset();
  // Seam: the media choice (touch layouts) is dropped here once the state holds it.
  emit state_.changed();
}

void WorkspaceTurnsBridge::returnToComposer(const QString& conversationId, const QString& text, DraftFiles files,
                                            bool visible) {
  if (visible) {
    state_.composerText = returnedText(text, state_.composerText);
    // The files come back unless the composer holds others already; both together could pass
    // the attachment limits, and the newer choice wins then.
    if (files && !files->empty() && (!state_.composerFiles || state_.composerFiles->empty())) {
      state_.composerFiles = std::move(files);
    }
  } else {
    QString& held = state_.composerTexts[conversationId];
    held = returnedText(text, held);
    DraftFiles& heldFiles = state_.draftFilesByConversation[conversationId];
    if (files && !files->empty() && (!heldFiles || heldFiles->empty())) heldFiles = std::move(files);
    state_.drafts().storeDraft(conversationId, Json{{"text", utf8Of(held)}});
  }
  emit state_.changed();
}

void WorkspaceTurnsBridge::saveComposer() { state_.saveComposer(); }

void WorkspaceTurnsBridge::turnSent(const QString& conversationId) {
  state_.unreadTasks.erase(conversationId);
  state_.errorLine.clear();
}

void WorkspaceTurnsBridge::conversationCreated(const CreatedConversation& created) {
  const QString newId;  // the new conversation's entries are held under the empty id
  std::optional<qint64> window;
  if (created.wasVisible) {
    const auto held = state_.taskContexts.find(state_.contextKey(newId));
    if (held != state_.taskContexts.end()) {
      window = held->second;
      state_.taskContexts.erase(held);
    }
  }
  if (!window) window = created.contextPreference;
  if (window) state_.rememberContext(created.id, *window);
  state_.rememberTaskModel(created.id, created.wasVisible ? state_.selectedModel : created.modelId);
  if (created.projectRoot) state_.projectFolders[created.id] = *created.projectRoot;

  // Placed first in the recent list, merged over a row of the same id.
  state_.conversations().placeConversationFirst(Json{{"id", utf8Of(created.id)},
                                                     {"title", utf8Of(created.title)},
                                                     {"created_at", utf8Of(created.createdAt)},
                                                     {"pinned", false}});

  if (created.wasVisible) {
    state_.projectFolders.erase(newId);
    state_.draftGroupChoice.reset();
    state_.newTaskFullAccess = false;
    state_.visibleConversation = created.id;
    const auto expert = state_.experts.find(newId);
    if (expert != state_.experts.end()) {
      state_.experts[created.id] = std::move(expert->second);
      state_.experts.erase(newId);
    }
    if (state_.referencedSkill) state_.referencedSkills[created.id] = *state_.referencedSkill;
    state_.referencedSkills.erase(newId);
    state_.composerTexts.erase(newId);
    state_.recordVisit();
  }
  emit state_.changed();
}

void WorkspaceTurnsBridge::recentTaskUpdated(const QString& conversationId, const QString& updatedAt) {
  // Changed in place: only placing a conversation first moves it.
  for (Json& row : state_.recentTasks) {
    if (recordId(row) == conversationId) row["updated_at"] = utf8Of(updatedAt);
  }
  emit state_.changed();
}

void WorkspaceTurnsBridge::storeLaikeReport(const QString& messageId, const QString& text) {
  state_.reportTexts[messageId] = text;
  emit state_.changed();
}

bool WorkspaceTurnsBridge::hasProvisionalTitle(const QString& conversationId) const {
  return state_.provisionalTitles.count(conversationId) > 0;
}

void WorkspaceTurnsBridge::forgetProvisionalTitle(const QString& conversationId) {
  state_.provisionalTitles.erase(conversationId);
}

void WorkspaceTurnsBridge::retitleRecentTask(const QString& conversationId, const QString& title) {
  for (Json& row : state_.recentTasks) {
    if (recordId(row) == conversationId) row["title"] = utf8Of(title);
  }
  emit state_.changed();
}

bool WorkspaceTurnsBridge::composerMayTakeFocus(const QString& conversationId) const {
  return state_.isMounted() && state_.visibleConversation == conversationId &&
         (!state_.performing || engine_->streaming());
}

void WorkspaceTurnsBridge::focusComposer(bool take) { emit state_.composerFocusRequested(take); }

void WorkspaceTurnsBridge::expireSession(const QString& message) {
  // The sign-out runs its synchronous part (which ends every turn) before this returns.
  startDetached(state_.expireSession(ApiFailure(message, {.unauthorized = true})),
                QStringLiteral("sign-out after a rejected token"));
}

void WorkspaceTurnsBridge::showNotice(const QString& text) { state_.showNotice(text); }

void WorkspaceTurnsBridge::repaint() { emit state_.changed(); }
void WorkspaceTurnsBridge::scrollToLatest(bool force) { emit state_.scrollToLatestRequested(force); }

const Json& WorkspaceTurnsBridge::messages() const {
  rows_ = Json::array();
  for (const Json& row : state_.messages) rows_.push_back(row);
  return rows_;
}

void WorkspaceTurnsBridge::setMessages(Json rows) {
  std::vector<Json> history;
  if (rows.is_array()) history.assign(std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
  state_.installHistory(std::move(history));
  emit state_.changed();
}

QCoro::Task<Json> WorkspaceTurnsBridge::historyPage(QString conversationId, std::optional<QString> after) {
  auto load = state_.history().historyPage(std::move(conversationId), std::nullopt, std::move(after));
  std::vector<Json> rows = co_await std::move(load);
  Json page = Json::array();
  for (Json& row : rows) page.push_back(std::move(row));
  co_return page;
}

void WorkspaceTurnsBridge::turnCompleted(const QString& conversationId, const QString& text, bool) {
  // Seam: marking the task completed comes with the task list's completion marks; the notice
  // and the profile (credit balance) refresh happen now.
  if (WorkspaceHost* host = state_.host(); host && state_.api()) {
    notifyCompleted(*host, *state_.api()->preferences(), state_.recentTasks, {text, conversationId, std::nullopt});
  }
  startDetached(state_.refreshProfile(), QStringLiteral("profile refresh after a reply"));
}

// Seam: generated media are watched by the media watcher, which the window does not have yet.
void WorkspaceTurnsBridge::watchMediaJobs(const QString&, const std::vector<QString>&, bool) {}

// Seam: local skills, connectors and the disabled official skills come with the skills settings.
Json WorkspaceTurnsBridge::localSkills() const { return Json::array(); }
std::vector<QString> WorkspaceTurnsBridge::localConnectors() const { return {}; }
std::vector<QString> WorkspaceTurnsBridge::disabledOfficialSkills() const { return {}; }

}  // namespace halvex
