#pragma once

// The installed-skills page of the skill market: the account's installed catalogue skills with a
// search, a switch per skill, and a batch mode that enables, disables or uninstalls many at once,
// one change after another. It changes install states only through the market's change action.

#include <QSet>
#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/features/markets/marketplace_skill.h"
#include "app/features/markets/skill_marketplace_state.h"

class QGridLayout;
class QVBoxLayout;

namespace halvex {

class InstalledSkillsPage : public QWidget {
  Q_OBJECT

 public:
  struct Inputs {
    std::vector<MarketplaceSkill> entries;  // installed, in catalogue order
    SkillMarketplaceState::InstalledMap installed;
    int columns = 2;
    bool loading = false;
    QString failure;
    std::function<void()> retry;
    std::function<void()> back;
    std::function<void(const MarketplaceSkill&)> openDetail;
    std::function<QCoro::Task<bool>(MarketplaceSkill, SkillInstallState)> change;
  };

  explicit InstalledSkillsPage(QWidget* parent = nullptr);

  // New inputs at every rebuild of the market; the query, batch mode and selection stay.
  void setInputs(Inputs inputs);

  const QString& query() const { return query_; }
  void setQuery(const QString& text);
  bool isBatchMode() const { return batch_; }
  void toggleBatchMode();
  const QSet<QString>& selection() const { return selected_; }
  const QSet<QString>& busy() const { return busy_; }
  void select(const QString& skillId);
  void pressSelectAll();
  std::vector<const MarketplaceSkill*> filtered() const;
  QCoro::Task<> applyTo(std::vector<MarketplaceSkill> entries, SkillInstallState state);
  // The selected installed entries, hidden ones included.
  std::vector<MarketplaceSkill> selectedEntries() const;

 private:
  void rebuild();

  Inputs inputs_;
  QString searchText_;  // as typed
  QString query_;       // trimmed and lower-cased
  bool batch_ = false;
  QSet<QString> selected_;
  QSet<QString> busy_;
  QVBoxLayout* column_ = nullptr;
  QWidget* content_ = nullptr;
  bool searchHadFocus_ = false;
};

}  // namespace halvex
