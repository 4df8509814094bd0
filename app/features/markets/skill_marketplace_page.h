#pragma once

// SkillMarketplace: the page of the workspace's skills section ("技能·专家·连接器"): the skill
// square with its featured block, categories, sort orders and grid of cards, the installed-skills
// view, the expert market, and the connector market's layer where one is built in. Below 620
// logical pixels it takes the narrow layout, with the "发现" landing. The workspace rebuilds it
// afresh for each account and each time the composer asks to open the market again.

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

#include "app/features/markets/skill_marketplace_state.h"

class QStackedLayout;
class QVBoxLayout;

namespace halvex {

class ExpertMarketplacePage;
class ExpertProfile;
class InstalledSkillsPage;
class MarketSearchField;
class SkillCardGrid;
class SkillDetailDialog;
class WorkspaceScreenState;
class WorkspaceState;

// What the connector market is given; the page that fills this seam builds itself from it.
struct ConnectorMarketInputs {
  ApiClient* api = nullptr;
  QString accountId;
  std::function<bool()> isActive;  // visible and the section shown
  std::function<void()> showSkills;
  std::function<void()> showExperts;
  std::function<void()> openCustomConnector;  // the settings dialog's "MCP 连接器" page
};

class SkillMarketplacePage : public QWidget {
  Q_OBJECT

 public:
  SkillMarketplacePage(WorkspaceScreenState& screen, QWidget* parent = nullptr);
  ~SkillMarketplacePage() override;

  // The connector market's builder, registered by its area; while none is, the market offers
  // no connector tab.
  using ConnectorMarketBuilder = std::function<QWidget*(ConnectorMarketInputs inputs, QWidget* parent)>;
  static ConnectorMarketBuilder& connectorMarketBuilder();

  SkillMarketplaceState* state() const { return state_; }
  bool isNarrow() const { return width() < 620; }
  // b = floor((w − 36 + 14) / 266), held between 2 and 5.
  static int columnsFor(int width);

  void openDetail(const MarketplaceSkill& skill);
  void handleMenu(const MarketplaceSkill& skill, const QString& choice);
  void share(const MarketplaceSkill& skill);
  void showAddSkillInfo();
  // The dialog that runs now, for tests and the installed notice.
  SkillDetailDialog* openDialog() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void startState();
  void syncFromWorkspace();
  void rebuildSoon();
  void rebuild();
  void refreshSquare();
  QString structureKey() const;
  // Hands an enabled skill to the chat composer, unless the workspace is busy.
  void trySkill(const Json& reference);
  void useExpert(const ExpertProfile& expert, const std::optional<QString>& prompt);
  void pressAction(int place, QPoint globalPosition);

  QWidget* buildLanding(QWidget* parent);
  QWidget* buildWideSquare(QWidget* parent);
  QWidget* buildNarrowSquare(QWidget* parent);
  QWidget* squareBody(QWidget* parent, bool narrow);
  QWidget* installedView(QWidget* parent);
  QWidget* expertsView(QWidget* parent);

  QPointer<WorkspaceScreenState> screen_;
  QPointer<WorkspaceState> workspace_;
  SkillMarketplaceState* state_ = nullptr;
  int marketOpenCount_ = -1;
  QString builtKey_;
  bool rebuildQueued_ = false;

  QStackedLayout* layers_ = nullptr;
  QWidget* content_ = nullptr;
  QWidget* connectors_ = nullptr;
  QPointer<MarketSearchField> search_;
  QPointer<SkillCardGrid> grid_;
  QPointer<SkillCardGrid> featured_;
  QPointer<QWidget> featuredBlock_;
  QPointer<QWidget> rotateButton_;
  QPointer<QWidget> emptyText_;
  QPointer<InstalledSkillsPage> installed_;
  QPointer<ExpertMarketplacePage> experts_;
  QPointer<SkillDetailDialog> dialog_;
};

void registerSkillMarketplace();

}  // namespace halvex
