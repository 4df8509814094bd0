#pragma once

// SkillMarketplaceState: what the skill marketplace page shows and does, without widgets: the
// catalogue with its loading mark and failure text, the search, category and sort order, the
// featured rotation, the layers (installed view, experts, connectors, the narrow landing) and the
// install changes, which go through the workspace. A load runs one at a time; the page refreshes
// every 15 s while its section is the one shown and stops when it is not.

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/core/api/json.h"
#include "app/features/markets/marketplace_skill.h"
#include "app/session/skill_installations.h"

namespace halvex {

class ApiClient;

class SkillMarketplaceState : public QObject {
  Q_OBJECT

 public:
  using InstalledMap = QHash<QString, SkillInstallState>;

  // What the workspace gives the page.
  struct Inputs {
    QPointer<ApiClient> api;
    QString accountId;
    // Stores a skill's state; false when nothing was stored (the workspace shows its notice).
    std::function<QCoro::Task<bool>(QString skillId, SkillInstallState state)> changeSkillInstallation;
    // References an enabled skill in the chat composer.
    std::function<void(const Json& reference)> tryInstalledSkill;
    // "「name」技能已安装", with a try action when ON_TRY is set.
    std::function<void(const QString& name, std::function<void()> onTry)> showInstalled;
    // Whether nothing (no dialog) stands above the page now.
    std::function<bool()> isPageCurrent;
    // The workspace's way out of the market: the chat section.
    std::function<void()> back;
  };

  static inline const QStringList kSortOrders{QStringLiteral("综合"), QStringLiteral("使用量"), QStringLiteral("安装量"),
                                              QStringLiteral("最新")};

  SkillMarketplaceState(Inputs inputs, bool openAtExperts, QObject* parent = nullptr);

  // ---- given again at every rebuild of the page ----
  void setInstalled(InstalledMap installed);
  const InstalledMap& installed() const { return installed_; }
  SkillInstallState installState(const QString& skillId) const;
  // The section shown or hidden; NARROW is the layout the page had then.
  void setActive(bool active, bool narrow);
  bool isActive() const { return active_; }

  // ---- catalogue ----
  const std::vector<MarketplaceSkill>& catalogue() const { return catalogue_; }
  bool isLoading() const { return loading_; }
  const QString& failureText() const { return failure_; }
  QCoro::Task<> loadSkills();
  // Starts or stops the 15 s refresh to match the active flag.
  void syncRefresh();
  bool isRefreshing() const { return refresh_.isActive(); }

  // ---- filters ----
  const QString& searchText() const { return search_; }
  void setSearchText(const QString& text);
  const QString& sortOrder() const { return sort_; }
  void setSortOrder(const QString& order);
  // The chosen category while it is among the catalogue's, else none.
  std::optional<QString> selectedCategory() const;
  // Pressing a category: the selected one clears the selection, another selects it; the empty
  // text ("全部") clears it.
  void pressCategory(const QString& category);
  // The catalogue's trimmed categories, first appearance first, without "" and "推荐".
  const QStringList& categories() const { return categories_; }
  // Places in the catalogue: matching the search; of those, the grid's (category and order);
  // the featured window.
  const std::vector<int>& visibleSkills() const;
  const std::vector<int>& gridSkills() const;
  std::vector<int> featuredSkills() const;
  bool canRotateFeatured() const { return visibleSkills().size() > 3; }
  void rotateFeatured();

  // ---- layers ----
  bool installedViewShown() const { return installedView_; }
  bool expertsShown() const { return experts_; }
  bool connectorsShown() const { return connectors_; }
  bool landingShown() const { return landing_; }
  bool searchOpen() const { return searchOpen_; }
  void showInstalledView(bool shown);
  void showSkills();   // experts and connectors hidden, landing hidden
  void showExperts();  // connectors hidden, experts shown, landing hidden
  void showConnectors();
  // The expert market's way back to the skills: in the narrow layout the landing comes back.
  void leaveExperts(bool narrow);
  void toggleSearch();
  // One step back inside the market.
  void backFromMarket(bool narrow);

  // ---- install changes ----
  // CLOSE_DETAIL, when the change came from an open detail dialog, closes that dialog with its
  // try result and answers true when it was open and on top.
  QCoro::Task<bool> changeInstallation(MarketplaceSkill skill, SkillInstallState state,
                                       std::function<bool()> closeDetail = {});
  QCoro::Task<bool> setInstalled(MarketplaceSkill skill, bool installed);

 signals:
  void changed();

 private:
  void refilter() const;
  void tryFromNotice(const MarketplaceSkill& skill, const std::function<bool()>& closeDetail);

  Inputs inputs_;
  InstalledMap installed_;
  bool active_ = false;

  std::vector<MarketplaceSkill> catalogue_;
  QStringList categories_;
  bool loading_ = false;
  QString failure_;

  QString search_;
  QString sort_ = kSortOrders.front();
  std::optional<QString> category_;
  int rotation_ = 0;

  bool installedView_ = false;
  bool experts_ = false;
  bool connectors_ = false;
  bool landing_ = true;
  bool searchOpen_ = false;

  QTimer refresh_;

  mutable bool filtered_ = false;
  mutable std::vector<int> visible_;
  mutable std::vector<int> grid_;
};

}  // namespace halvex
