#pragma once

// ExpertMarketplaceState: the expert market without widgets: the catalogue (or the user's own
// experts), the search, category, sort order and "我的专家" tab, and the loads. Loads may
// overlap; only the newest one (by its generation) changes the page. While the market section is
// shown it refreshes every 15 s; while it is hidden nothing is requested.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/features/markets/expert_profile.h"

namespace halvex {

class ApiClient;

class ExpertMarketplaceState : public QObject {
  Q_OBJECT

 public:
  static inline const QStringList kSortOrders{QStringLiteral("综合"), QStringLiteral("最热"), QStringLiteral("最新")};
  static inline const QString kCreatedTab = QStringLiteral("我创建的");
  static inline const QString kPurchasedTab = QStringLiteral("我购买的");

  explicit ExpertMarketplaceState(ApiClient* api, QObject* parent = nullptr);

  void setActive(bool active);
  bool isActive() const { return active_; }

  const std::vector<ExpertProfile>& experts() const { return experts_; }
  bool isLoading() const { return loading_; }
  const QString& error() const { return error_; }
  bool isMine() const { return mine_; }
  int generation() const { return generation_; }

  // REFRESH keeps the shown list while the load runs.
  QCoro::Task<> load(bool refresh = false);
  void showMine(bool mine);

  const QString& searchText() const { return search_; }
  void setSearchText(const QString& text);
  bool searchOpen() const { return searchOpen_; }
  void toggleSearch();
  const QString& sortOrder() const { return sort_; }
  void setSortOrder(const QString& order);
  const QString& category() const { return category_; }
  void setCategory(const QString& category);
  const QString& mineTab() const { return mineTab_; }
  void setMineTab(const QString& tab);

  // The base list (in mine mode the tab's experts), its categories, and what is shown.
  std::vector<const ExpertProfile*> baseList() const;
  QStringList categories() const;
  QString query() const { return search_.trimmed().toLower(); }
  std::vector<const ExpertProfile*> shownExperts() const;
  // The first three experts of CATEGORY in the service's order.
  std::vector<const ExpertProfile*> categoryPreview(const QString& category) const;
  // The empty state's text when nothing is shown and nothing loads or failed.
  QString emptyText() const;

 signals:
  void changed();

 private:
  void syncActivity();

  QPointer<ApiClient> api_;
  bool active_ = false;
  std::vector<ExpertProfile> experts_;
  QString sort_ = kSortOrders.front();
  QString category_;
  QString mineTab_ = kCreatedTab;
  QString error_;
  QString search_;
  bool mine_ = false;
  bool loading_ = true;
  bool searchOpen_ = false;
  int generation_ = 0;
  QTimer timer_;
};

}  // namespace halvex
