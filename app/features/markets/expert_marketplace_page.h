#pragma once

// ExpertMarketplace: the expert side of the market: the category cards, category tabs and sort
// control, the grid of expert cards, "我的专家" with its two tabs, and the detail dialog with
// its sample requests. "召唤" and a sample request hand the expert (and the request's text) to
// the workspace, which puts the expert on the visible conversation's composer.

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "app/features/markets/expert_marketplace_state.h"

class QVBoxLayout;

namespace halvex {

class ApiClient;
class MarketSearchField;

class ExpertMarketplacePage : public QWidget {
  Q_OBJECT

 public:
  struct Actions {
    std::function<void()> onSkills;
    std::function<void()> onConnectors;  // unset: no connector tab
    std::function<void(const ExpertProfile&, std::optional<QString> prompt)> onUse;
  };

  ExpertMarketplacePage(ApiClient* api, bool active, Actions actions, QWidget* parent = nullptr);
  ~ExpertMarketplacePage() override;

  ExpertMarketplaceState* state() const { return state_; }
  void setActive(bool active) { state_->setActive(active); }
  void detail(const ExpertProfile& expert);
  static int columnsFor(int width, bool narrow);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void rebuild();
  void refreshGrid();
  QString structureKey() const;
  QWidget* expertCard(const ExpertProfile& expert, bool narrow, QWidget* parent);
  QWidget* categoryCard(const QString& category, QWidget* parent);

  QPointer<ApiClient> api_;
  ExpertMarketplaceState* state_;
  Actions actions_;
  QString builtKey_;
  QVBoxLayout* column_ = nullptr;
  QWidget* content_ = nullptr;
  QPointer<MarketSearchField> search_;
  QPointer<QWidget> gridHost_;
  QPointer<QWidget> categoryCards_;
};

}  // namespace halvex
