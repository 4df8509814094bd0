/*
 * Hosts the skill market section. A stacked layout holds a content layer rebuilt from a
 * SkillMarketplaceState and an optional connector layer. The state is recreated for each
 * market-open request of the workspace; its changed signal queues one pass per event-loop turn.
 * That pass compares structureKey with the key of the last build, then either rebuilds the view
 * widgets or only refills grids, counters and the installed list through refreshSquare. The views
 * record their parts in guarded pointers that rebuild clears first, so refreshSquare touches only
 * the current view. Card presses, menus and the detail dialog send installation changes through
 * the state; tries and expert use return to the chat.
 */
#include "app/features/markets/skill_marketplace_page.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

#include "app/core/api/api_client.h"
#include "app/core/api/json_members.h"
#include "app/core/async/detached.h"
#include "app/core/theme/app_theme.h"
#include "app/core/widgets/app_icon.h"
#include "app/core/widgets/app_notice.h"
#include "app/core/widgets/dialog_frame.h"
#include "app/core/widgets/styled_button.h"
#include "app/features/chat/message/chat_message_parts.h"
#include "app/features/composer/composer_catalogs.h"
#include "app/features/markets/expert_marketplace_page.h"
#include "app/features/markets/installed_skills_page.h"
#include "app/features/markets/market_toolbar.h"
#include "app/features/markets/skill_cards.h"
#include "app/features/markets/skill_detail_dialog.h"
#include "app/features/workspace_pages.h"
#include "app/session/composer_state.h"
#include "app/session/workspace_screen_state.h"
#include "app/session/workspace_state.h"

namespace halvex {

namespace {

constexpr int kNarrowWidth = 620;
// Side margin of the wide square. refreshSquare subtracts it twice to get the width the featured
// tiles share.
constexpr int kMargin = 18;
// Gap between wide cards. It also sets the featured tile width, so featured tiles line up with the
// grid columns.
constexpr int kGap = 14;


// Connects clicks to ONPRESSED and ignores an empty function. The icon is set only when an icon
// name is given.
StyledButton* outlinedButton(QWidget* parent, const QString& text, const QString& icon, std::function<void()> onPressed) {
  auto* button = new StyledButton(text, marketOutline, parent);
  if (!icon.isEmpty()) button->setIconName(icon, 16);
  button->setCursor(Qt::PointingHandCursor);
  QObject::connect(button, &QAbstractButton::clicked, button, [onPressed = std::move(onPressed)] {
    if (onPressed) onPressed();
  });
  return button;
}

// Centred muted text with a 160-pixel minimum height, used for the empty-result message.
QLabel* centredText(const QString& text, QWidget* parent) {
  auto* label = message_parts::plainLabel(text, AppTheme::of(parent).font(TextStyle{.size = 14}),
                                          AppTheme::of(parent).colorScheme.onSurfaceVariant(), false, parent);
  label->setObjectName(QStringLiteral("marketEmpty"));
  label->setAlignment(Qt::AlignCenter);
  label->setMinimumHeight(160);
  return label;
}

// A centred ellipsis with the same minimum height, shown while the catalogue loads.
QLabel* spinner(QWidget* parent) {
  auto* label = message_parts::plainLabel(QStringLiteral("…"), AppTheme::of(parent).font(TextStyle{.size = 20}),
                                          AppTheme::of(parent).colorScheme.onSurface(), false, parent);
  label->setObjectName(QStringLiteral("marketSpinner"));
  label->setAlignment(Qt::AlignCenter);
  label->setMinimumHeight(160);
  return label;
}

// A change whose answer nobody needs: a failure was already shown by the workspace.
QCoro::Task<> discarded(QCoro::Task<bool> change) { co_await std::move(change); }

// Vertical-only scrolling with a transparent viewport and content, so the page canvas shows
// through.
QScrollArea* verticalScroll(QWidget* parent, QWidget* content) {
  auto* scroll = new QScrollArea(parent);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->setAutoFillBackground(false);
  content->setAutoFillBackground(false);
  scroll->setWidget(content);
  return scroll;
}

}  // namespace

// A function-local static. While it is empty, no connector layer is built and no connector buttons
// are offered.
SkillMarketplacePage::ConnectorMarketBuilder& SkillMarketplacePage::connectorMarketBuilder() {
  static ConnectorMarketBuilder builder;
  return builder;
}

// The largest count n with n × 252 + (n − 1) × 14 ≤ width − 36, clamped to 2..5. For example,
// width 1100 gives 1078 / 266 = 4, and width 500 gives 1, clamped to 2.
int SkillMarketplacePage::columnsFor(int width) { return std::clamp((width - 36 + 14) / 266, 2, 5); }

SkillMarketplacePage::SkillMarketplacePage(WorkspaceScreenState& screen, QWidget* parent)
    : QWidget(parent), screen_(&screen), workspace_(screen.workspaceState()) {
  setObjectName(QStringLiteral("skillMarketplace"));
  layers_ = new QStackedLayout(this);
  layers_->setContentsMargins(0, 0, 0, 0);
  content_ = new QWidget(this);
  content_->setObjectName(QStringLiteral("marketContent"));
  auto* contentColumn = new QVBoxLayout(content_);
  contentColumn->setContentsMargins(0, 0, 0, 0);
  layers_->addWidget(content_);
  // Every screen change re-syncs the installed map, the active flag and the open count.
  connect(&screen, &WorkspaceScreenState::changed, this, &SkillMarketplacePage::syncFromWorkspace);
  startState();
}

SkillMarketplacePage::~SkillMarketplacePage() = default;

SkillDetailDialog* SkillMarketplacePage::openDialog() const { return dialog_; }

void SkillMarketplacePage::startState() {
  // A fresh state for each request of the composer to open the market (and for each account,
  // which makes a new page).
  if (state_) state_->deleteLater();
  // The connector layer belongs to the old state and account, so it is dropped together with the
  // state.
  if (connectors_) {
    layers_->removeWidget(connectors_);
    connectors_->deleteLater();
    connectors_ = nullptr;
  }
  // Remembering the open count lets syncFromWorkspace spot the next open request.
  marketOpenCount_ = workspace_ ? workspace_->marketOpenCount : 0;
  QPointer<SkillMarketplacePage> self(this);
  QPointer<WorkspaceState> workspace = workspace_;
  SkillMarketplaceState::Inputs inputs;
  inputs.api = screen_ ? screen_->api() : nullptr;
  inputs.accountId = workspace_ ? workspace_->userId : QString();
  // Captures the workspace through a guarded pointer; a change after the workspace is gone reports
  // failure.
  inputs.changeSkillInstallation = [workspace](QString skillId, SkillInstallState state) -> QCoro::Task<bool> {
    if (!workspace) co_return false;
    auto change = workspace->skills().changeSkillInstallation(std::move(skillId), state);
    const bool stored = co_await std::move(change);
    co_return stored;
  };
  inputs.tryInstalledSkill = [self](const Json& reference) {
    if (self) self->trySkill(reference);
  };
  inputs.showInstalled = [self](const QString& name, std::function<void()> onTry) {
    if (self) AppNotice::showInstalled(self, name, std::move(onTry));
  };
  // The page counts as current only while no modal widget is active, such as the detail dialog.
  inputs.isPageCurrent = [] { return QApplication::activeModalWidget() == nullptr; };
  inputs.back = [self] {
    if (self && self->screen_) self->screen_->selectSection(WorkspaceSection::Chat);
  };
  // The experts tab is restored only when the market has been opened before and the workspace last
  // left it there.
  const bool atExperts = workspace_ && workspace_->marketExpertsTab && marketOpenCount_ > 0;
  state_ = new SkillMarketplaceState(std::move(inputs), atExperts, this);
  // State changes go through rebuildSoon, so a burst of them costs one pass.
  connect(state_, &SkillMarketplaceState::changed, this, &SkillMarketplacePage::rebuildSoon);
  // Clearing the key makes any rebuildSoon pass already queued for the old state see a mismatch.
  builtKey_.clear();
  // Syncs first, so the installed map and the active flag are set before the first build. The
  // counts now match, so this does not restart.
  syncFromWorkspace();
  rebuild();
}

void SkillMarketplacePage::syncFromWorkspace() {
  if (!screen_) return;
  // A new open request starts over with a fresh state. startState has already synced, hence the
  // return.
  if (workspace_ && workspace_->marketOpenCount != marketOpenCount_) {
    startState();
    return;
  }
  SkillMarketplaceState::InstalledMap installed;
  // The installed map is copied from the workspace on every sync.
  if (workspace_) installed = *workspace_->skills().installStates();
  state_->setInstalled(std::move(installed));
  // The state is active only while the Skills section is selected.
  state_->setActive(screen_->navigation().section() == WorkspaceSection::Skills, isNarrow());
  if (experts_) experts_->setActive(state_->isActive());
}

// At most one pass is queued. The zero timer runs it after the current event, so several changes
// in a row share one pass.
void SkillMarketplacePage::rebuildSoon() {
  if (rebuildQueued_) return;
  rebuildQueued_ = true;
  QTimer::singleShot(0, this, [this] {
    rebuildQueued_ = false;
    // An unchanged structure only refills what is already built; any other change rebuilds the
    // widgets.
    if (structureKey() == builtKey_) {
      refreshSquare();
    } else {
      rebuild();
    }
  });
}

void SkillMarketplacePage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // A resize rebuilds only when it changes the key, such as crossing a column count, the 700 width
  // or the 420 height.
  if (structureKey() != builtKey_) rebuildSoon();
}

void SkillMarketplacePage::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Narrow pages use the mobile market canvas colour; wide pages use the surface colour.
  const QColor canvas = isNarrow() ? mobileMarketCanvas(this) : AppTheme::of(this).colorScheme.surface();
  painter.fillRect(rect(), canvas);
}

QString SkillMarketplacePage::structureKey() const {
  // Everything that changes which parts stand where; the search text and the featured rotation
  // only refill the grids.
  const SkillMarketplaceState& state = *state_;
  // The installed count is part of the key because the installed button's label shows it. The
  // height and width thresholds decide whether the featured block shows and how wide the search
  // field is. Categories are joined with a control character that category names are unlikely to
  // contain.
  QStringList key{QString::number(isNarrow()), QString::number(columnsFor(width())), QString::number(height() >= 420),
                  QString::number(width() >= 700),
                  QString::number(state.expertsShown()), QString::number(state.installedViewShown()),
                  QString::number(state.connectorsShown()), QString::number(state.landingShown()),
                  QString::number(state.searchOpen()), state.sortOrder(), state.selectedCategory().value_or(QString()),
                  state.categories().join(QLatin1Char('\x1f')), QString::number(state.installed().size()),
                  QString::number(state.catalogue().empty()), QString::number(state.isLoading()), state.failureText()};
  return key.join(QLatin1Char('\n'));
}

void SkillMarketplacePage::rebuild() {
  // The key is recorded before building, so a pass queued during the build compares against this
  // build.
  builtKey_ = structureKey();
  const bool narrow = isNarrow();
  SkillMarketplaceState& state = *state_;

  // The connector layer, built once it is first shown and kept while hidden.
  const bool connectorsWanted = !narrow && state.connectorsShown() && connectorMarketBuilder();
  // The connector layer is built only once, when first wanted, and is then kept while hidden.
  if (connectorsWanted && !connectors_) {
    QPointer<SkillMarketplacePage> self(this);
    ConnectorMarketInputs inputs;
    inputs.api = screen_ ? screen_->api() : nullptr;
    inputs.accountId = workspace_ ? workspace_->userId : QString();
    inputs.isActive = [self] { return self && self->state_->isActive() && self->state_->connectorsShown(); };
    inputs.showSkills = [self] { if (self) self->state_->showSkills(); };
    inputs.showExperts = [self] { if (self) self->state_->showExperts(); };
    inputs.openCustomConnector = [self] {
      if (self && self->screen_) startDetached(self->screen_->showSettings(QStringLiteral("MCP 连接器")), QStringLiteral("settings"));
    };
    connectors_ = connectorMarketBuilder()(std::move(inputs), this);
    if (connectors_) layers_->addWidget(connectors_);
  }
  // While connectors show, the content layer is left as built; it is rebuilt when the skills are
  // shown again.
  layers_->setCurrentWidget(connectorsWanted && connectors_ ? connectors_ : content_);
  if (connectorsWanted && connectors_) return;

  // The expert market keeps its state while the window is resized or the section flips.
  const bool expertsWanted = state.expertsShown() && !(narrow && state.landingShown());
  // Focus is noted before the search field is deleted, so it can be moved to the new field.
  const bool searchFocused = search_ && search_->hasFocus();
  auto* column = static_cast<QVBoxLayout*>(content_->layout());
  // Every old view widget is hidden at once and deleted later, except the expert page when it is
  // still wanted. Keeping that page preserves the expert market's own state.
  while (QLayoutItem* item = column->takeAt(0)) {
    if (QWidget* widget = item->widget()) {
      widget->hide();
      if (widget != experts_.data() || !expertsWanted) widget->deleteLater();
    }
    delete item;
  }
  // deleteLater leaves these pointers set until the widgets are destroyed. Clearing them now keeps
  // refreshSquare off widgets of the old view.
  grid_.clear();
  featured_.clear();
  featuredBlock_.clear();
  rotateButton_.clear();
  emptyText_.clear();
  installed_.clear();
  search_.clear();
  if (!expertsWanted && experts_) {
    experts_->deleteLater();
    experts_.clear();
  }

  QWidget* shown = nullptr;
  // The view is chosen in this order: the narrow landing, the experts, the installed list, then
  // the narrow or wide square.
  if (narrow && state.landingShown()) {
    shown = buildLanding(content_);
  } else if (expertsWanted) {
    shown = expertsView(content_);
  } else if (state.installedViewShown()) {
    shown = installedView(content_);
  } else {
    shown = narrow ? buildNarrowSquare(content_) : buildWideSquare(content_);
  }
  column->addWidget(shown);
  shown->show();
  // Returns focus to the new search field with the cursor at the end of its text.
  if (search_ && searchFocused) {
    search_->setFocus(Qt::OtherFocusReason);
    search_->setCursorPosition(search_->text().size());
  }
  // A fresh view is empty until refreshSquare fills its grids and counters.
  refreshSquare();
  update();
}

// Refills whatever parts the current view built. Each guarded pointer is null when its view did
// not build that part.
void SkillMarketplacePage::refreshSquare() {
  SkillMarketplaceState& state = *state_;
  const bool narrow = isNarrow();
  const int columns = narrow ? 1 : columnsFor(width());
  const int usable = width() - 2 * kMargin;
  // The field is written only when its text differs from the state's search text.
  if (search_ && search_->text() != state.searchText()) search_->setText(state.searchText());
  if (grid_) {
    if (narrow) {
      // A narrow grid is one column of 96-pixel rows, 8 pixels apart.
      grid_->show(state_, state.gridSkills(), 1, 96, 8);
    } else {
      grid_->show(state_, state.gridSkills(), columns, 120, kGap);
    }
    // An empty grid is hidden, so the empty-result text stands alone.
    grid_->setVisible(!state.gridSkills().empty());
  }
  const std::vector<int> featured = state.featuredSkills();
  if (featured_) {
    if (narrow) {
      // Narrow featured cards take 69% of the width, clamped to 200..310. For example, width 400
      // gives 276.
      const int cardWidth = std::clamp(int(width() * 0.69), 200, 310);
      featured_->show(state_, featured, int(featured.size()), 144, 12, cardWidth, true);
    } else {
      // A wide featured tile is as wide as a grid column. For example, width 1100 gives usable
      // 1064 and 4 columns, so (1064 − 42) / 4 = 255.
      const int tileWidth = (usable - (columns - 1) * kGap) / columns;
      featured_->show(state_, featured, int(featured.size()), 120, kGap, tileWidth, true);
    }
  }
  // On narrow pages the featured block hides while search is open; on wide pages it needs a height
  // of at least 420. An empty featured list always hides it.
  if (featuredBlock_) featuredBlock_->setVisible(!featured.empty() && (narrow ? !state.searchOpen() : height() >= 420));
  if (rotateButton_) rotateButton_->setEnabled(state.canRotateFeatured());
  if (emptyText_) {
    const bool empty = state.gridSkills().empty();
    // While an empty catalogue loads or has failed, the spinner or the retry control already
    // explains the empty grid, so the text stays hidden.
    emptyText_->setVisible(empty && !(state.catalogue().empty() && (state.isLoading() || !state.failureText().isEmpty())));
    if (auto* label = qobject_cast<QLabel*>(emptyText_.data())) {
      // An empty catalogue says no skills are published. A filter that matches nothing says no
      // matching skills were found.
      label->setText(state.catalogue().empty() ? QStringLiteral("暂无已发布技能") : QStringLiteral("没有找到相关技能"));
    }
  }
  if (installed_) {
    InstalledSkillsPage::Inputs inputs;
    // Installed entries keep catalogue order.
    for (const MarketplaceSkill& skill : state.catalogue()) {
      if (state.installed().contains(skill.id)) inputs.entries.push_back(skill);
    }
    inputs.installed = state.installed();
    inputs.columns = columns;
    // The installed list shows loading only when there is nothing to list yet.
    inputs.loading = state.isLoading() && state.catalogue().empty();
    inputs.failure = state.catalogue().empty() ? state.failureText() : QString();
    QPointer<SkillMarketplacePage> self(this);
    inputs.retry = [self] { if (self) startDetached(self->state_->loadSkills(), QStringLiteral("skill catalogue")); };
    inputs.back = [self] { if (self) self->state_->backFromMarket(self->isNarrow()); };
    inputs.openDetail = [self](const MarketplaceSkill& skill) { if (self) self->openDetail(skill); };
    inputs.change = [self](MarketplaceSkill skill, SkillInstallState wanted) -> QCoro::Task<bool> {
      if (!self) co_return false;
      auto change = self->state_->changeInstallation(std::move(skill), wanted);
      const bool stored = co_await std::move(change);
      co_return stored;
    };
    installed_->setInputs(std::move(inputs));
  }
}

// The narrow landing: a back button to the chat, a title, and one entry each for skills and
// experts.
QWidget* SkillMarketplacePage::buildLanding(QWidget* parent) {
  auto* page = new QWidget(parent);
  page->setObjectName(QStringLiteral("marketLanding"));
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(12, 8, 12, 12);
  column->setSpacing(12);
  QPointer<SkillMarketplacePage> self(this);
  auto* header = new QHBoxLayout;
  auto* back = new StyledButton(QString(), marketOutline, page);
  back->setObjectName(QStringLiteral("mobileBackButton"));
  back->setIconName(QStringLiteral("chevron-left"), 20);
  back->setToolTip(QStringLiteral("返回"));
  connect(back, &QAbstractButton::clicked, this, [self] {
    if (self && self->screen_) self->screen_->selectSection(WorkspaceSection::Chat);
  });
  header->addWidget(back);
  header->addWidget(
      message_parts::plainLabel(QStringLiteral("发现"), AppTheme::of(page).font(TextStyle{.size = 22, .weight = 600}),
                                AppTheme::of(page).colorScheme.onSurface(), false, page),
      1);
  column->addLayout(header);
  column->addWidget(mobileMarketLibrary(page, QStringLiteral("技能"), QString(), QStringLiteral("puzzle"),
                                        [self] { if (self) self->state_->showSkills(); }));
  column->addWidget(mobileMarketLibrary(page, QStringLiteral("专家"), QString(), QStringLiteral("graduation-cap"),
                                        [self] { if (self) self->state_->showExperts(); }));
  column->addStretch(1);
  return page;
}

// Shows a spinner while an empty catalogue loads, or a failure with retry after it failed. The
// grid and the empty text are always created, so refreshSquare has both to fill.
QWidget* SkillMarketplacePage::squareBody(QWidget* parent, bool narrow) {
  SkillMarketplaceState& state = *state_;
  auto* body = new QWidget(parent);
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  QPointer<SkillMarketplacePage> self(this);
  if (state.catalogue().empty() && state.isLoading()) {
    column->addWidget(spinner(body));
  } else if (state.catalogue().empty() && !state.failureText().isEmpty()) {
    if (narrow) {
      QWidget* retry = marketTextButton(body, state.failureText() + QStringLiteral(" · 重试"), false, [self] {
        if (self) startDetached(self->state_->loadSkills(), QStringLiteral("skill catalogue"));
      });
      retry->setObjectName(QStringLiteral("marketRetry"));
      column->addWidget(retry, 0, Qt::AlignHCenter);
    } else {
      auto* row = new QHBoxLayout;
      row->addStretch(1);
      row->addWidget(message_parts::plainLabel(state.failureText(), AppTheme::of(body).font(TextStyle{.size = 14}),
                                               AppTheme::of(body).colorScheme.onSurfaceVariant(), false, body));
      auto* retry = outlinedButton(body, QStringLiteral("重试"), QStringLiteral("refresh-cw"), [self] {
        if (self) startDetached(self->state_->loadSkills(), QStringLiteral("skill catalogue"));
      });
      retry->setObjectName(QStringLiteral("marketRetry"));
      row->addWidget(retry);
      row->addStretch(1);
      column->addSpacing(60);
      column->addLayout(row);
    }
  }
  grid_ = new SkillCardGrid(narrow ? SkillCardForm::Compact : SkillCardForm::Tile, body);
  // The grid reports a catalogue place, and the place selects the entry for the detail dialog.
  connect(grid_, &SkillCardGrid::opened, this, [this](int place) { openDetail(state_->catalogue()[place]); });
  connect(grid_, &SkillCardGrid::actionPressed, this, &SkillMarketplacePage::pressAction);
  column->addWidget(grid_);
  emptyText_ = centredText(QString(), body);
  column->addWidget(emptyText_);
  column->addStretch(1);
  return body;
}

QWidget* SkillMarketplacePage::buildWideSquare(QWidget* parent) {
  SkillMarketplaceState& state = *state_;
  QPointer<SkillMarketplacePage> self(this);
  auto* page = new QWidget(parent);
  page->setObjectName(QStringLiteral("skillSquare"));
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(kMargin, 12, kMargin, 0);
  column->setSpacing(12);

  auto* bar = new QHBoxLayout;
  MarketNavigationOptions navigation;
  navigation.onToggle = [self] { if (self) self->state_->showExperts(); };
  // The connectors entry is offered only when a connector builder is registered.
  if (connectorMarketBuilder()) navigation.onConnectors = [self] { if (self) self->state_->showConnectors(); };
  bar->addWidget(marketNavigation(page, std::move(navigation)), 1);
  search_ = new MarketSearchField(QStringLiteral("搜索技能"), [self](const QString& text) {
    if (self) self->state_->setSearchText(text);
  }, false, page);
  // The field width follows the 700-pixel threshold that is part of the structure key.
  search_->setFixedWidth(width() >= 700 ? 178 : 145);
  bar->addWidget(search_);
  // The count in this label is read at build time, which is why the installed count is part of the
  // key.
  auto* installedButton = outlinedButton(page, QStringLiteral("已安装(") + QString::number(state.installed().size()) + QLatin1Char(')'),
                                         QStringLiteral("check"), [self] { if (self) self->state_->showInstalledView(true); });
  installedButton->setObjectName(QStringLiteral("marketInstalledButton"));
  bar->addWidget(installedButton);
  auto* add = outlinedButton(page, QStringLiteral("添加技能"), QStringLiteral("plus"), [self] { if (self) self->showAddSkillInfo(); });
  add->setObjectName(QStringLiteral("marketAddSkill"));
  bar->addWidget(add);
  column->addLayout(bar);

  auto* scrolled = new QWidget;
  auto* inner = new QVBoxLayout(scrolled);
  inner->setContentsMargins(0, 4, 0, 16);
  inner->setSpacing(14);
  featuredBlock_ = new QWidget(scrolled);
  auto* featuredColumn = new QVBoxLayout(featuredBlock_);
  featuredColumn->setContentsMargins(0, 0, 0, 0);
  auto* featuredHead = new QHBoxLayout;
  featuredHead->addWidget(message_parts::plainLabel(
      QStringLiteral("精选技能"), AppTheme::of(featuredBlock_).font(TextStyle{.size = 16, .weight = 600}),
      AppTheme::of(featuredBlock_).colorScheme.onSurface(), false, featuredBlock_));
  featuredHead->addStretch(1);
  auto* rotate = outlinedButton(featuredBlock_, QStringLiteral("换一批"), QStringLiteral("refresh-cw"), [self] {
    if (self) self->state_->rotateFeatured();
  });
  rotate->setObjectName(QStringLiteral("marketRotate"));
  rotateButton_ = rotate;
  featuredHead->addWidget(rotate);
  featuredColumn->addLayout(featuredHead);
  featured_ = new SkillCardGrid(SkillCardForm::Featured, featuredBlock_);
  featured_->setObjectName(QStringLiteral("featuredSkills"));
  connect(featured_, &SkillCardGrid::opened, this, [this](int place) { openDetail(state_->catalogue()[place]); });
  connect(featured_, &SkillCardGrid::actionPressed, this, &SkillMarketplacePage::pressAction);
  // The strip is 120 high, the featured tile height refreshSquare uses.
  featuredColumn->addWidget(horizontalStrip(featuredBlock_, featured_, 120));
  inner->addWidget(featuredBlock_);

  auto* categoryBar = new QHBoxLayout;
  categoryBar->addWidget(message_parts::plainLabel(QStringLiteral("推荐技能"),
                                                   AppTheme::of(scrolled).font(TextStyle{.size = 16, .weight = 600}),
                                                   AppTheme::of(scrolled).colorScheme.onSurface(), false, scrolled));
  auto* categoryRow = new QWidget;
  auto* categoryLayout = new QHBoxLayout(categoryRow);
  categoryLayout->setContentsMargins(0, 0, 0, 0);
  categoryLayout->setSpacing(14);
  // An absent selection equals no category, so then no tab is highlighted.
  const std::optional<QString> selected = state.selectedCategory();
  for (const QString& category : state.categories()) {
    QWidget* tab = marketTextButton(categoryRow, category, selected == category, [self, category] {
      if (self) self->state_->pressCategory(category);
    });
    tab->setObjectName(QStringLiteral("marketCategory"));
    categoryLayout->addWidget(tab);
  }
  categoryBar->addWidget(horizontalStrip(scrolled, categoryRow, 34), 1);
  categoryBar->addWidget(marketSortControl(scrolled, SkillMarketplaceState::kSortOrders, state.sortOrder(),
                                           [self](const QString& order) { if (self) self->state_->setSortOrder(order); }));
  inner->addLayout(categoryBar);
  inner->addWidget(squareBody(scrolled, false));
  // A short grid (a category, a search) keeps its place under the bar; the rest stays empty below.
  inner->addStretch(1);
  column->addWidget(verticalScroll(page, scrolled), 1);
  return page;
}

// The narrow square: a mobile header with back and search toggle, then the search field or the
// library entry and featured strip, then sort, categories and the compact grid.
QWidget* SkillMarketplacePage::buildNarrowSquare(QWidget* parent) {
  SkillMarketplaceState& state = *state_;
  QPointer<SkillMarketplacePage> self(this);
  auto* page = new QWidget(parent);
  page->setObjectName(QStringLiteral("skillSquareNarrow"));
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(12, 4, 12, 0);
  column->setSpacing(10);
  column->addWidget(mobileMarketHeader(page, QStringLiteral("技能"), QStringLiteral("返回"),
                                       [self] { if (self) self->state_->backFromMarket(true); },
                                       [self] { if (self) self->state_->toggleSearch(); }));
  // The search field exists only while search is open; that flag is part of the key.
  if (state.searchOpen()) {
    search_ = new MarketSearchField(QStringLiteral("搜索技能"), [self](const QString& text) {
      if (self) self->state_->setSearchText(text);
    }, true, page);
    column->addWidget(search_);
  }
  auto* scrolled = new QWidget;
  auto* inner = new QVBoxLayout(scrolled);
  inner->setContentsMargins(0, 0, 0, 16);
  inner->setSpacing(12);
  // While search is open, the library entry and the featured strip are left out.
  if (!state.searchOpen()) {
    inner->addWidget(mobileMarketLibrary(scrolled, QStringLiteral("我的技能"),
                                         QStringLiteral("已安装的技能（") + QString::number(state.installed().size()) + QStringLiteral("）"),
                                         QStringLiteral("plus"), [self] { if (self) self->state_->showInstalledView(true); }));
    featured_ = new SkillCardGrid(SkillCardForm::NarrowFeatured, scrolled);
    featured_->setObjectName(QStringLiteral("featuredSkills"));
    connect(featured_, &SkillCardGrid::opened, this, [this](int place) { openDetail(state_->catalogue()[place]); });
    connect(featured_, &SkillCardGrid::actionPressed, this, &SkillMarketplacePage::pressAction);
    QWidget* strip = horizontalStrip(scrolled, featured_, 144);
    // featuredBlock_ is the strip itself here, so refreshSquare hides the whole strip.
    featuredBlock_ = strip;
    inner->addWidget(strip);
  }
  auto* heading = new QHBoxLayout;
  heading->addWidget(message_parts::plainLabel(QStringLiteral("推荐"),
                                               AppTheme::of(scrolled).font(TextStyle{.size = 16, .weight = 600}),
                                               AppTheme::of(scrolled).colorScheme.onSurface(), false, scrolled));
  heading->addStretch(1);
  heading->addWidget(mobileMarketSort(scrolled, state.sortOrder(), SkillMarketplaceState::kSortOrders,
                                      [self](const QString& order) { if (self) self->state_->setSortOrder(order); }));
  inner->addLayout(heading);
  inner->addWidget(mobileMarketCategories(scrolled, state.categories(), state.selectedCategory().value_or(QString()),
                                          [self](const QString& category) { if (self) self->state_->pressCategory(category); }));
  inner->addWidget(squareBody(scrolled, true));
  column->addWidget(verticalScroll(page, scrolled), 1);
  return page;
}

// A new installed list for each build; refreshSquare supplies its entries and actions.
QWidget* SkillMarketplacePage::installedView(QWidget* parent) {
  installed_ = new InstalledSkillsPage(parent);
  return installed_;
}

// Reused when rebuild kept the page, so the expert market keeps its state.
QWidget* SkillMarketplacePage::expertsView(QWidget* parent) {
  if (experts_) return experts_;
  QPointer<SkillMarketplacePage> self(this);
  ExpertMarketplacePage::Actions actions;
  actions.onSkills = [self] { if (self) self->state_->leaveExperts(self->isNarrow()); };
  if (connectorMarketBuilder()) actions.onConnectors = [self] { if (self) self->state_->showConnectors(); };
  actions.onUse = [self](const ExpertProfile& expert, std::optional<QString> prompt) {
    if (self) self->useExpert(expert, prompt);
  };
  experts_ = new ExpertMarketplacePage(screen_ ? screen_->api() : nullptr, state_->isActive(), std::move(actions), parent);
  return experts_;
}

// Does nothing while the workspace is performing or reading files, or when the referenced skill is
// not enabled.
void SkillMarketplacePage::trySkill(const Json& reference) {
  if (!workspace_ || !screen_) return;
  SkillInstallations& skills = workspace_->skills();
  if (workspace_->performing || workspace_->isReadingFiles() || !skills.isSkillEnabled(jsonTextOrEmpty(reference, "id"))) return;
  // The try leaves the market for the chat, with the right pane closed.
  screen_->rightPaneOpen = false;
  screen_->rightPaneExpanded = false;
  skills.tryInstalledSkill(reference);
  // Tells the screen its pane flags and the chat changed.
  screen_->notifyChanged();
}

// Switches to the chat, chooses the expert in the composer, and with a prompt fills the draft and
// asks for composer focus.
void SkillMarketplacePage::useExpert(const ExpertProfile& expert, const std::optional<QString>& prompt) {
  if (!workspace_ || !screen_) return;
  screen_->selectSection(WorkspaceSection::Chat);
  ComposerCatalogs(*screen_, *workspace_).chooseExpert(expert.composerForm());
  if (prompt) {
    ComposerState& composer = workspace_->composer();
    if (ComposerDraft* draft = composer.draftField()) {
      // A collapsed selection at the prompt's length puts the caret after the text.
      draft->setValue({*prompt, DraftSelection::collapsed(int(prompt->size()))});
    } else {
      // Without a draft field the composer text is set and saved instead.
      composer.setText(*prompt);
      composer.save();
    }
    emit workspace_->composerFocusRequested(true);
  }
}

// A card whose skill is not installed installs it directly. An installed skill gets a menu at the
// given global point.
void SkillMarketplacePage::pressAction(int place, QPoint globalPosition) {
  // The entry is copied, so the menu actions keep their skill even if the catalogue changes.
  const MarketplaceSkill skill = state_->catalogue()[place];
  if (!state_->installed().contains(skill.id)) {
    // The outcome is dropped through discarded.
    startDetached(discarded(state_->setInstalled(skill, true)), QStringLiteral("skill install"));
    return;
  }
  auto* menu = new QMenu(this);
  // The menu deletes itself once closed.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  QPointer<SkillMarketplacePage> self(this);
  const std::pair<QString, QString> items[] = {{QStringLiteral("查看详情"), QStringLiteral("detail")},
                                               {QStringLiteral("分享"), QStringLiteral("share")},
                                               {QStringLiteral("卸载技能"), QStringLiteral("uninstall")}};
  for (const auto& [label, value] : items) {
    connect(menu->addAction(label), &QAction::triggered, this, [self, skill, value = value] {
      if (self) self->handleMenu(skill, value);
    });
  }
  menu->popup(globalPosition);
}

// Matches the values given to the menu actions; any other choice does nothing.
void SkillMarketplacePage::handleMenu(const MarketplaceSkill& skill, const QString& choice) {
  if (choice == QLatin1String("detail")) {
    openDetail(skill);
  } else if (choice == QLatin1String("share")) {
    share(skill);
  } else if (choice == QLatin1String("uninstall")) {
    startDetached(discarded(state_->changeInstallation(skill, SkillInstallState::Absent)), QStringLiteral("skill uninstall"));
  }
}

// Copies a text carrying the skill's name and confirms it with a notice.
void SkillMarketplacePage::share(const MarketplaceSkill& skill) {
  QGuiApplication::clipboard()->setText(QStringLiteral("Halvex 技能：") + skill.name);
  AppNotice::show(this, QStringLiteral("已复制技能名称"));
}

// A one-button modal notice that deletes itself on close.
void SkillMarketplacePage::showAddSkillInfo() {
  auto* dialog = new QDialog(this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setObjectName(QStringLiteral("addSkillInfo"));
  const DialogFrame frame = makeDialogFrame(dialog, QStringLiteral("添加技能"));
  auto* text = message_parts::plainLabel(QStringLiteral("官方技能由管理后台发布，发布后会显示在技能广场。"),
                                         AppTheme::of(dialog).font(TextStyle{.size = 14}),
                                         AppTheme::of(dialog).colorScheme.onSurface(), false, dialog);
  text->setWordWrap(true);
  frame.column->addWidget(text);
  QHBoxLayout* buttons = dialogButtonRow();
  QPushButton* understood = primaryDialogButton(QStringLiteral("知道了"), dialog);
  buttons->addWidget(understood);
  frame.column->addLayout(buttons);
  connect(understood, &QPushButton::clicked, dialog, &QDialog::accept);
  dialog->open();
}

// Runs the detail dialog as a detached task. After an Accepted close it tries the skill, if the
// page and the state still exist.
void SkillMarketplacePage::openDetail(const MarketplaceSkill& skill) {
  QPointer<SkillMarketplacePage> self(this);
  QPointer<SkillMarketplaceState> state(state_);
  // The coroutine takes its values as parameters by value, so they live in its own frame and not
  // in a lambda object that could end first.
  auto run = [](QPointer<SkillMarketplacePage> self, QPointer<SkillMarketplaceState> state,
                MarketplaceSkill skill) -> QCoro::Task<> {
    const SkillInstallState installation = state->installState(skill.id);
    auto shown = SkillDetailDialog::open(
        skill, installation,
        [state, skill](SkillDetailDialog* dialog, SkillInstallState wanted) -> QCoro::Task<bool> {
          if (!state) co_return false;
          QPointer<SkillDetailDialog> detail(dialog);
          // The installed notice's try closes this dialog when it is still open and on top.
          auto closeDetail = [detail]() {
            if (!detail || !detail->isVisible() || QApplication::activeModalWidget() != detail.data()) return false;
            detail->closeToTry();
            return true;
          };
          auto change = state->changeInstallation(skill, wanted, closeDetail);
          const bool stored = co_await std::move(change);
          co_return stored;
        },
        self);
    // True only when the dialog closed through closeToTry.
    const bool tryIt = co_await std::move(shown);
    if (tryIt && self && state) self->trySkill(skill.composerReference());
  };
  startDetached(run(self, state, skill), QStringLiteral("skill detail"));
  // Records the dialog if the task has already made it as a direct child of this page; otherwise
  // the pointer stays null.
  dialog_ = findChild<SkillDetailDialog*>(QString(), Qt::FindDirectChildrenOnly);
}

// Registers the builder that the workspace uses to create this page.
void registerSkillMarketplace() {
  WorkspacePageBuilders::registered().skillMarketplace = [](WorkspaceScreenState& screen, QWidget* parent) -> QWidget* {
    return new SkillMarketplacePage(screen, parent);
  };
}

}  // namespace halvex
