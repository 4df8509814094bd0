/*
 * Builds the composer's catalogue entries from the service, this computer's skill library and the
 * MCP preferences, and carries out what choosing an entry does. The two catalogue coroutines keep
 * the state in a local QPointer and copy the object, so entry actions run later on that copy and
 * check that the state still exists. Skill and expert actions switch the workspace to chat mode,
 * change the draft or the conversation's expert, and emit the state's changed signal. Agent
 * options are stored per visible conversation and written only if the sign-in and the conversation
 * are unchanged when the dialog answers.
 */
#include "app/features/composer/composer_catalogs.h"

#include "app/core/api/api_client.h"
#include "app/core/api/api_failure.h"
#include "app/core/api/json_members.h"
#include "app/core/api/mcp_server_config.h"
#include "app/core/async/detached.h"
#include "app/features/skills/skill_library.h"
#include "app/session/draft_editing.h"
#include "app/session/skill_installations.h"
#include "app/session/workspace_screen_state.h"
#include "app/session/workspace_state.h"

namespace halvex {

namespace {

// Label given to a catalogue skill whose name is empty.
const QString kUnnamedSkill = QStringLiteral("未命名技能");

// Prefers a non-empty name inside a "profile" object and falls back to the top-level "name"; with
// neither, the label is empty.
QString expertName(const Json& expert) {
  const auto profile = expert.find("profile");
  if (profile != expert.end() && profile->is_object()) {
    const QString name = jsonTextOrEmpty(*profile, "name");
    if (!name.isEmpty()) return name;
  }
  return jsonTextOrEmpty(expert, "name");
}

// Only a "profile" object supplies an avatar; any other shape gives an empty value.
QString expertAvatar(const Json& expert) {
  const auto profile = expert.find("profile");
  return profile != expert.end() && profile->is_object() ? jsonTextOrEmpty(*profile, "avatar") : QString();
}

const Json& catalogList(const Json& data) {
  // Anything but a list is a broken answer: the menu offers its retry.
  if (!data.is_array()) throw ResponseFormatError("a catalogue must be a list");
  return data;
}

}  // namespace

// chooseLocalSkill compares the draft's start with this exact text, so it is never added twice.
QString localSkillPrefix(const QString& name) { return QStringLiteral("使用本地技能「") + name + QStringLiteral("」："); }

ComposerCatalogs::ComposerCatalogs(WorkspaceScreenState& screen, WorkspaceState& state) : screen_(&screen), state_(&state) {}

QCoro::Task<ComposerChoices> ComposerCatalogs::composerSkills() {
  // The coroutine may outlive this object across its awaits, so it holds a guarded pointer to the
  // state and a copy of itself whose QPointers the entry actions use later.
  QPointer<WorkspaceState> state = state_;
  ComposerCatalogs self = *this;
  if (!state) co_return ComposerChoices{};
  auto request = state->api()->request(QStringLiteral("/api/v1/catalog/skills"));
  const Json data = co_await std::move(request);
  ComposerChoices choices;
  // The state may be destroyed while the request is pending; then an empty list is returned.
  if (!state) co_return choices;
  SkillInstallations& skills = state->skills();
  for (const Json& entry : catalogList(data)) {
    if (!entry.is_object()) continue;
    const auto executable = entry.find("executable");
    // Only an "executable" that is the boolean true passes; a missing field or a string value
    // drops the entry.
    if (executable == entry.end() || !executable->is_boolean() || !executable->get<bool>()) continue;
    if (skills.installState(jsonTextOrEmpty(entry, "id")) != SkillInstallState::Enabled) continue;
    const QString name = jsonTextOrEmpty(entry, "name");
    const Json skill = entry;
    choices.push_back({name.isEmpty() ? kUnnamedSkill : name, jsonTextOrEmpty(entry, "description"),
                       [state, skill, self] {
                         // The action runs whenever the entry is picked, possibly after the state
                         // is gone, so it checks again; the right pane is closed only if the
                         // screen still exists.
                         if (!state) return;
                         if (self.screen_) self.screen_->rightPaneOpen = false;
                         state->skills().tryInstalledSkill(skill);
                         emit state->changed();
                       },
                       {QStringLiteral("puzzle"), 18}});
  }
  // This computer's skill library, after the official skills.
  const halvex::skills::SkillLibrary library = halvex::skills::SkillLibrary::local();
  auto listing = library.catalog();
  const std::vector<halvex::skills::SkillEntry> local = co_await std::move(listing);
  for (const halvex::skills::SkillEntry& entry : local) {
    const QString name = entry.name;
    // mutable is needed because chooseLocalSkill is not const and self is captured by value.
    choices.push_back({name, entry.description, [self, name]() mutable { self.chooseLocalSkill(name); },
                       {QStringLiteral("toolbox"), 18}});
  }
  co_return choices;
}

QCoro::Task<ComposerChoices> ComposerCatalogs::composerExperts() {
  QPointer<WorkspaceState> state = state_;
  ComposerCatalogs self = *this;
  if (!state) co_return ComposerChoices{};
  // Read before the request so each expert's avatar is resolved against the service address.
  const QUrl base = state->api()->baseUrl();
  auto request = state->api()->request(QStringLiteral("/api/v1/catalog/experts"));
  const Json data = co_await std::move(request);
  ComposerChoices choices;
  for (const Json& entry : catalogList(data)) {
    if (!entry.is_object()) continue;
    const Json expert = entry;
    // Experts have no description and draw their avatar at size 20 instead of a named icon.
    choices.push_back({expertName(entry), QString(), [self, expert]() mutable { self.chooseExpert(expert); },
                       {QString(), 20, expertAvatar(entry), base}});
  }
  co_return choices;
}

ComposerChoices ComposerCatalogs::connectors() {
  ComposerChoices choices;
  // Without a state or API client the list is empty, without even the manage entry.
  if (!state_ || !state_->api()) return choices;
  QPointer<WorkspaceScreenState> screen = screen_;
  // Every entry shares this action; it does nothing once the screen is gone.
  const auto openSettings = [screen] {
    if (screen) startDetached(screen->showSettings(QStringLiteral("MCP 连接器")), QStringLiteral("settings"));
  };
  const auto preferences = state_->api()->preferences();
  const auto servers = preferences->find(kMcpServersPreference);
  if (servers != preferences->end() && servers->second.is_array()) {
    for (const Json& server : servers->second) {
      // Non-object servers are skipped; a missing or non-list preference leaves only the manage
      // entry.
      if (!server.is_object()) continue;
      choices.push_back({mcpServerLabel(server), QString(), openSettings, {QStringLiteral("plug"), 16}});
    }
  }
  // Always last, so a first server can be added before any exists.
  choices.push_back({QStringLiteral("管理 MCP 连接器"), QString(), openSettings, {QStringLiteral("settings"), 16}});
  return choices;
}

void ComposerCatalogs::openComposerMarket(bool experts) {
  // Ignored while a task is performing or files are being read, or when either pointer is gone.
  if (!state_ || !screen_ || state_->performing || state_->isReadingFiles()) return;
  ++state_->marketOpenCount;
  state_->marketExpertsTab = experts;
  screen_->selectSection(WorkspaceSection::Skills);
  emit state_->changed();
}

QCoro::Task<> ComposerCatalogs::editAgentOptions(
    std::function<QCoro::Task<std::optional<Json>>(std::optional<Json> budget)> ask) {
  QPointer<WorkspaceState> state = state_;
  if (!state || !ask) co_return;
  // Snapshotted so the answer can be checked against them after the dialog closes.
  const QString token = state->api()->token();
  const QString conversation = state->visibleConversation;
  std::optional<Json> budget;
  const auto held = state->agentOptions.find(conversation);
  // Only a numeric budget is passed in; anything else opens the dialog with none.
  if (held != state->agentOptions.end() && held->second.contains("budget") && held->second["budget"].is_number()) {
    budget = held->second["budget"];
  }
  auto asked = ask(std::move(budget));
  const std::optional<Json> options = co_await std::move(asked);
  // An answer given after a sign-in or a switch belongs to nothing shown now.
  if (!options || !state || !state->isMounted() || state->api()->token() != token ||
      state->visibleConversation != conversation) {
    co_return;
  }
  // An empty map clears the conversation's settings, so hasAgentOptions turns false; any other map
  // replaces them whole.
  if (options->empty()) {
    state->agentOptions.erase(conversation);
  } else {
    state->agentOptions[conversation] = *options;
  }
  emit state->changed();
}

bool ComposerCatalogs::hasAgentOptions() const {
  return state_ && state_->agentOptions.count(state_->visibleConversation) > 0;
}

void ComposerCatalogs::chooseLocalSkill(const QString& name) {
  if (!state_) return;
  WorkspaceState& state = *state_;
  const QString prefix = localSkillPrefix(name);
  // The live draft field is preferred; without one the composer's stored text is edited and saved.
  ComposerDraft* draft = state.composer().draftField();
  const QString text = draft ? draft->value().text : state.composer().text();
  // Text already starting with the prefix is left as is, but the mode switch and focus request
  // still happen.
  if (!text.startsWith(prefix)) {
    const QString next = prefix + text;
    // The prefix counts against the draft's limit like any other insertion.
    if (!fitsDraftLimit(next)) {
      state.showNotice(QStringLiteral("草稿最多可输入 8000 字"));
      // At the limit nothing changes: no mode switch and no focus request either.
      return;
    }
    if (draft) {
      // The caret is collapsed at the end of the new text.
      draft->setValue({next, DraftSelection::collapsed(int(next.size()))});
    } else {
      state.composer().setText(next);
      state.composer().save();
    }
  }
  state.navigation().setGenerationMode(WorkspaceSection::Chat);
  emit state.composerFocusRequested(true);
  emit state.changed();
}

void ComposerCatalogs::chooseExpert(const Json& expert) {
  if (!state_) return;
  WorkspaceState& state = *state_;
  state.navigation().setGenerationMode(WorkspaceSection::Chat);
  // The expert is stored for the visible conversation and saved before views are told.
  state.composer().setExpert(state.visibleConversation, expert);
  state.composer().save();
  emit state.changed();
  emit state.composerFocusRequested(true);
}

}  // namespace halvex
