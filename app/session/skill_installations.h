#pragma once

// SkillInstallations: which catalogue skills the signed-in account installed on this computer
// and whether each is enabled, the executable catalogue entries the composer's "/" query offers,
// the skill referenced in the composer, and the local skill library's descriptions a turn sends.
// The turn engine reads it through InstalledSkills; the marketplace and the composer change it
// through the operations. `changed` follows every change the views draw.

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/core/api/json.h"
#include "app/session/installed_skills.h"

namespace halvex {

class WorkspaceState;

enum class SkillInstallState { Enabled, Disabled, Absent };

QString skillInstallStateName(SkillInstallState state);
std::optional<SkillInstallState> skillInstallStateFrom(const QString& name);

class SkillInstallations : public QObject, public InstalledSkills {
  Q_OBJECT

 public:
  explicit SkillInstallations(WorkspaceState& state, QObject* parent = nullptr);

  // Where the window meets other areas; each unset one is skipped.
  // The client's skill download reports for ACCOUNT_ID (not awaited); the client's own reports
  // unless a test sets another.
  std::function<void(const QString& accountId)> syncSkillDownloads;
  // The routing descriptions of the local skill library.
  std::function<QCoro::Task<Json>()> localSkillDescriptions;
  // "「name」技能已安装" over the window.
  std::function<void(const QString& skillName)> showInstalled;

  // ---- installed state ----
  QString skillPreferencePrefix() const;
  // Skill id to state, enabled or disabled only, in the preferences' order.
  std::vector<std::pair<QString, SkillInstallState>> installedSkills() const;
  SkillInstallState installState(const QString& skillId) const;
  bool isSkillEnabled(const QString& skillId) const override;
  Json localSkills() const override { return localSkills_; }
  std::vector<QString> disabledOfficialSkills() const override;
  // True once stored; a failure shows "保存技能安装状态失败，请重试".
  QCoro::Task<bool> changeSkillInstallation(QString skillId, SkillInstallState state);

  // ---- the composer's reference ----
  // The marketplace's "try": references an enabled skill in the chat composer.
  void tryInstalledSkill(const Json& skill);
  void referenceOfficialSkill(const Json& skill);
  void clearOfficialSkill();

  // ---- the "/" suggestions ----
  const std::vector<Json>& officialSkills() const { return officialCatalogue_->skills; }
  // The catalogue with each entry's id and lower-cased search text, shared with its views; a new
  // load replaces it whole.
  struct OfficialCatalogue {
    std::vector<Json> skills;
    std::vector<QString> ids;
    std::vector<QString> searchTexts;  // name, description and category
  };
  std::shared_ptr<const OfficialCatalogue> officialCatalogue() const { return officialCatalogue_; }
  // Skill id to state, enabled or disabled only, for many look-ups at once. The same object
  // comes back until the preferences or the account change.
  using InstallStates = QHash<QString, SkillInstallState>;
  std::shared_ptr<const InstallStates> installStates() const;
  bool isLoading() const { return loading_; }
  const QString& loadError() const { return loadError_; }
  QCoro::Task<> loadOfficialSkills();
  // The catalogue entries matching the open "/" query that are not disabled.
  std::vector<Json> visibleOfficialSkills() const;
  // The same, as places in the catalogue.
  std::vector<int> visibleOfficialSkillIndexes() const;
  // Chooses SKILL for the open "/" query whose selection ends at SELECTION_END: the query text is
  // removed and the answer is the caret's new place (none when nothing was chosen).
  std::optional<int> selectOfficialSkill(const Json& skill, int selectionEnd);
  // Installs a suggestion and, when nothing changed meanwhile, chooses it; answers the caret as
  // selectOfficialSkill does.
  QCoro::Task<std::optional<int>> installSuggestedSkill(Json skill, int selectionEnd);
  QCoro::Task<> refreshLocalSkillDescriptions();

  // Sign-out: the catalogue entries and the local descriptions go.
  void forget();

 signals:
  void changed();

 private:
  QPointer<WorkspaceState> state_;
  void setOfficialSkills(std::vector<Json> skills);

  mutable std::shared_ptr<const InstallStates> installStates_;
  mutable const void* installStatesSource_ = nullptr;
  mutable QString installStatesPrefix_;

  std::shared_ptr<const OfficialCatalogue> officialCatalogue_ = std::make_shared<const OfficialCatalogue>();
  bool loading_ = false;
  QString loadError_;
  Json localSkills_ = Json::array();
};

}  // namespace halvex
