/*
 * Keeps each account's skill install states in the client's preferences under
 * "installed-skill-<userId>:<skillId>" as the text "enabled", "disabled" or "absent", loads the
 * executable entries of the skill catalogue, and filters them for the composer's "/" query. Reads
 * go through installedSkills and installState, and installStates caches a hash keyed on the
 * preferences object's address and the account prefix. changeSkillInstallation writes a state,
 * then starts download reports, drops a skill that is no longer enabled from the composer and
 * emits changed. The async methods hold QPointers to themselves and the workspace and check them
 * after each await, giving up when either is gone or the window is unmounted.
 */
#include "app/session/skill_installations.h"

#include <QDebug>

#include "app/core/api/api_client.h"
#include "app/core/api/json_members.h"
#include "app/session/composer_state.h"
#include "app/session/skill_download_reports.h"
#include "app/session/workspace_state.h"

namespace halvex {

namespace {

std::string utf8Of(const QString& text) { return text.toStdString(); }

// Gives an empty string for a missing or non-string member, so the entry still joins the search
// text with an empty part; e.g. name "Chart", no description, category "Data" gives "chart  data".
QString lowered(const Json& entry, const char* name) {
  const auto found = entry.find(name);
  return found != entry.end() && found->is_string() ? QString::fromStdString(found->get<std::string>()).toLower()
                                                    : QString();
}

}  // namespace

// Absent breaks to the shared return, so every enumerator yields a name.
QString skillInstallStateName(SkillInstallState state) {
  switch (state) {
    case SkillInstallState::Enabled: return QStringLiteral("enabled");
    case SkillInstallState::Disabled: return QStringLiteral("disabled");
    case SkillInstallState::Absent: break;
  }
  return QStringLiteral("absent");
}

// Any other text, including a different letter case, gives nullopt, and the callers read that as
// Absent.
std::optional<SkillInstallState> skillInstallStateFrom(const QString& name) {
  if (name == QLatin1String("enabled")) return SkillInstallState::Enabled;
  if (name == QLatin1String("disabled")) return SkillInstallState::Disabled;
  if (name == QLatin1String("absent")) return SkillInstallState::Absent;
  return std::nullopt;
}

SkillInstallations::SkillInstallations(WorkspaceState& state, QObject* parent) : QObject(parent), state_(&state) {
  // Captures the QPointer rather than this object, so a call made after the workspace is gone does
  // nothing.
  syncSkillDownloads = [state = state_](const QString& accountId) {
    if (state) startSkillDownloadReports(state->api(), accountId);
  };
}

QString SkillInstallations::skillPreferencePrefix() const {
  return QStringLiteral("installed-skill-") + state_->userId + QLatin1Char(':');
}

std::vector<std::pair<QString, SkillInstallState>> SkillInstallations::installedSkills() const {
  std::vector<std::pair<QString, SkillInstallState>> result;
  // Without a token or a user id there is no account whose preferences apply, so nothing counts as
  // installed.
  if (state_->api()->token().isEmpty() || state_->userId.isEmpty()) return result;
  const QString prefix = skillPreferencePrefix();
  for (const auto& [name, value] : *state_->api()->preferences()) {
    if (!name.startsWith(prefix) || !value.is_string()) continue;
    const auto installed = skillInstallStateFrom(QString::fromStdString(value.get<std::string>()));
    // Non-string values, unknown texts and "absent" are skipped; e.g. "installed-skill-u1:abc" =
    // "disabled" gives the pair ("abc", Disabled).
    if (installed && *installed != SkillInstallState::Absent) result.emplace_back(name.mid(prefix.size()), *installed);
  }
  return result;
}

SkillInstallState SkillInstallations::installState(const QString& skillId) const {
  // One look-up of the skill's own preference: lists of thousands of skills ask for every one.
  if (state_->api()->token().isEmpty() || state_->userId.isEmpty()) return SkillInstallState::Absent;
  // The pointer is kept in a local, so the search and the read of the found entry use the same
  // preferences object.
  const auto preferences = state_->api()->preferences();
  const auto found = preferences->find(skillPreferencePrefix() + skillId);
  if (found == preferences->end() || !found->second.is_string()) return SkillInstallState::Absent;
  // An unknown text reads as Absent, just like a missing preference.
  return skillInstallStateFrom(QString::fromStdString(found->second.get<std::string>())).value_or(SkillInstallState::Absent);
}

bool SkillInstallations::isSkillEnabled(const QString& skillId) const {
  return installState(skillId) == SkillInstallState::Enabled;
}

std::vector<QString> SkillInstallations::disabledOfficialSkills() const {
  std::vector<QString> ids;
  for (const auto& [id, installed] : installedSkills()) {
    if (installed == SkillInstallState::Disabled) ids.push_back(id);
  }
  return ids;
}

QCoro::Task<bool> SkillInstallations::changeSkillInstallation(QString skillId, SkillInstallState wanted) {
  QPointer<SkillInstallations> self(this);
  QPointer<WorkspaceState> state = state_;
  try {
    auto signIn = state->ensureAuthenticated();
    const bool signedIn = co_await std::move(signIn);
    // Checked after the await: the sign-in may fail, or the window may unmount or the workspace be
    // destroyed while it runs.
    if (!signedIn || !state || !state->isMounted() || state->userId.isEmpty()) co_return false;
    // The account is fixed before the write, so the check after it can tell whether the user
    // changed meanwhile.
    const QString account = state->userId;
    auto write = state->api()->setPreference(QStringLiteral("installed-skill-") + account + QLatin1Char(':') + skillId,
                                             utf8Of(skillInstallStateName(wanted)));
    co_await std::move(write);
    // The follow-up steps run only for the same account on a live, mounted, signed-in window;
    // otherwise the answer is false even though the write finished.
    if (!self || !state || !state->isMounted() || state->userId != account || state->api()->token().isEmpty()) {
      co_return false;
    }
    if (self->syncSkillDownloads) self->syncSkillDownloads(account);
    // A disabled or removed skill cannot stay referenced in the composer.
    if (wanted != SkillInstallState::Enabled) state->composer().dropSkill(skillId);
    emit self->changed();
    co_return true;
  } catch (const std::exception& failure) {
    qWarning() << "storing a skill's installed state failed:" << failure.what();
  }
  // Reached only after an exception; the early returns above end without a notice.
  if (state && state->isMounted()) state->showNotice(QStringLiteral("保存技能安装状态失败，请重试"));
  co_return false;
}

void SkillInstallations::tryInstalledSkill(const Json& skill) {
  // Does nothing while a turn is running, while files are being read, or when the skill is not
  // enabled, so a disabled skill's "try" is ignored.
  if (state_->performing || state_->isReadingFiles() || !isSkillEnabled(jsonTextOrEmpty(skill, "id"))) return;
  state_->navigation().setSection(WorkspaceSection::Chat);
  state_->navigation().setGenerationMode(WorkspaceSection::Chat);
  referenceOfficialSkill(skill);
}

void SkillInstallations::referenceOfficialSkill(const Json& skill) {
  ComposerState& composer = state_->composer();
  composer.setReferencedSkill(skill);
  // The reference is saved and the slash menu closed before focus is requested and the views
  // redraw.
  composer.save();
  composer.closeSlash();
  emit state_->composerFocusRequested(true);
  emit changed();
}

void SkillInstallations::clearOfficialSkill() { state_->composer().removeReferencedSkill(); }

QCoro::Task<> SkillInstallations::loadOfficialSkills() {
  // A second call during a load returns at once instead of sending another request.
  if (loading_) co_return;
  QPointer<SkillInstallations> self(this);
  QPointer<WorkspaceState> state = state_;
  loading_ = true;
  loadError_.clear();
  std::optional<std::vector<Json>> loaded;
  try {
    auto request = state->api()->request(QStringLiteral("/api/v1/catalog/skills"));
    const Json data = co_await std::move(request);
    std::vector<Json> executable;
    // Only entries whose "executable" member is the boolean true are kept; a missing or
    // non-boolean flag drops the entry.
    for (const Json& entry : rows(data)) {
      const auto flag = entry.find("executable");
      if (flag != entry.end() && flag->is_boolean() && flag->get<bool>()) executable.push_back(entry);
    }
    loaded = std::move(executable);
  } catch (const std::exception& failure) {
    qWarning() << "loading the skill catalogue failed:" << failure.what();
  }
  if (!self) co_return;
  // loading_ is reset even when the window is unmounted, so a later load can start; the catalogue
  // and the error change only while mounted.
  self->loading_ = false;
  if (!state || !state->isMounted()) co_return;
  if (loaded) {
    self->setOfficialSkills(std::move(*loaded));
  } else {
    // On failure the previous catalogue stays and only the error text is set.
    self->loadError_ = QStringLiteral("技能目录暂时无法加载");
  }
  emit self->changed();
}

void SkillInstallations::setOfficialSkills(std::vector<Json> skills) {
  // The search texts are made once per load, not at every keystroke of the query.
  auto catalogue = std::make_shared<OfficialCatalogue>();
  // A fresh object is filled and then swapped in whole, so views holding the old shared pointer
  // keep a consistent copy; skills, ids and searchTexts share one index.
  catalogue->ids.reserve(skills.size());
  catalogue->searchTexts.reserve(skills.size());
  for (const Json& entry : skills) {
    catalogue->ids.push_back(jsonTextOrEmpty(entry, "id"));
    catalogue->searchTexts.push_back(lowered(entry, "name") + QLatin1Char(' ') + lowered(entry, "description") +
                                     QLatin1Char(' ') + lowered(entry, "category"));
  }
  catalogue->skills = std::move(skills);
  officialCatalogue_ = std::move(catalogue);
}

std::shared_ptr<const SkillInstallations::InstallStates> SkillInstallations::installStates() const {
  // Preferences are replaced whole on every change, so their address says whether to read again.
  const auto preferences = state_->api()->preferences();
  // The prefix is empty when signed out, so signing in or out rebuilds the hash even if the
  // preferences object stays the same.
  const QString prefix = state_->api()->token().isEmpty() ? QString() : skillPreferencePrefix();
  if (!installStates_ || installStatesSource_ != preferences.get() || installStatesPrefix_ != prefix) {
    auto states = std::make_shared<InstallStates>();
    for (const auto& [id, installed] : installedSkills()) states->insert(id, installed);
    installStates_ = std::move(states);
    installStatesSource_ = preferences.get();
    installStatesPrefix_ = prefix;
  }
  return installStates_;
}

std::vector<int> SkillInstallations::visibleOfficialSkillIndexes() const {
  // With no "/" query open the query is empty, and every text contains the empty string, so all
  // entries that are not disabled are shown.
  const QString query = state_->composer().slashQuery().value_or(QString()).trimmed().toLower();
  const OfficialCatalogue& catalogue = *officialCatalogue_;
  const auto states = installStates();
  std::vector<int> shown;
  for (int index = 0; index < int(catalogue.skills.size()); ++index) {
    // Only disabled skills are hidden; absent ones are still offered so they can be installed.
    if (states->value(catalogue.ids[index], SkillInstallState::Absent) == SkillInstallState::Disabled) continue;
    if (catalogue.searchTexts[index].contains(query)) shown.push_back(index);
  }
  return shown;
}

std::vector<Json> SkillInstallations::visibleOfficialSkills() const {
  std::vector<Json> result;
  for (const int index : visibleOfficialSkillIndexes()) result.push_back(officialCatalogue_->skills[index]);
  return result;
}

std::optional<int> SkillInstallations::selectOfficialSkill(const Json& skill, int selectionEnd) {
  ComposerState& composer = state_->composer();
  const auto start = composer.slashStart();
  if (!start || !isSkillEnabled(jsonTextOrEmpty(skill, "id"))) return std::nullopt;
  const QString& text = composer.text();
  // Both ends are clamped to the text; e.g. text "ab /ch" with start 3 and selectionEnd 9 gives
  // from 3 and to 6, leaving "ab " with the caret at 3.
  const int from = std::clamp(*start, 0, int(text.size()));
  const int to = std::clamp(selectionEnd, from, int(text.size()));
  composer.setText(text.left(from) + text.mid(to));
  referenceOfficialSkill(skill);
  return from;
}

QCoro::Task<std::optional<int>> SkillInstallations::installSuggestedSkill(Json skill, int selectionEnd) {
  QPointer<SkillInstallations> self(this);
  QPointer<WorkspaceState> state = state_;
  // The text, the visible conversation and the slash start are captured before the install, so the
  // check after it can tell whether the user moved on.
  const QString text = state->composer().text();
  const QString conversation = state->visibleConversation;
  const auto start = state->composer().slashStart();
  auto install = changeSkillInstallation(jsonTextOrEmpty(skill, "id"), SkillInstallState::Enabled);
  const bool installed = co_await std::move(install);
  if (!installed || !self || !state || !state->isMounted()) co_return std::nullopt;
  // The installed notice shows even when the choice below is abandoned.
  if (self->showInstalled) self->showInstalled(jsonTextOrEmpty(skill, "name"));
  // Only a choice nothing the user did since has overtaken is completed.
  if (state->visibleConversation != conversation || state->composer().text() != text ||
      state->composer().slashStart() != start) {
    co_return std::nullopt;
  }
  co_return self->selectOfficialSkill(skill, selectionEnd);
}

QCoro::Task<> SkillInstallations::refreshLocalSkillDescriptions() {
  // Without a source the local descriptions stay as they were and no changed signal is emitted.
  if (!localSkillDescriptions) {
    qInfo() << "no local skill library in this window: no local skill descriptions are sent";
    co_return;
  }
  QPointer<SkillInstallations> self(this);
  auto read = localSkillDescriptions();
  Json descriptions = co_await std::move(read);
  if (!self) co_return;
  // An answer that is not an array becomes an empty array, so localSkills always returns an array.
  self->localSkills_ = descriptions.is_array() ? std::move(descriptions) : Json::array();
  emit self->changed();
}

void SkillInstallations::forget() {
  // Goes through setOfficialSkills so views see an empty catalogue object, not a cleared shared
  // one.
  setOfficialSkills({});
  loadError_.clear();
  emit changed();
}

}  // namespace halvex
