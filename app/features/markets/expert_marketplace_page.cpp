/*
 * Shows the expert marketplace: a header with navigation or a back button, the search field,
 * category cards, category and sort filters, and a grid of expert cards backed by
 * ExpertMarketplaceState. Each changed signal from the state is matched against structureKey. If
 * the layout-shaping inputs are the same, only the grid is refilled; otherwise the whole content
 * widget is rebuilt, and a resize does the same check on the next event-loop pass. Cards, category
 * previews and the detail dialog hold copies of the expert profile and reach the page through a
 * QPointer, so their handlers do nothing once the page is gone. Summoning an expert, with or
 * without an example prompt, goes out through actions_.onUse.
 */
#include "app/features/markets/expert_marketplace_page.h"

#include <QDialog>
#include <QEnterEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/core/api/api_client.h"
#include "app/core/async/detached.h"
#include "app/core/theme/app_theme.h"
#include "app/core/theme/halvex_style.h"
#include "app/core/widgets/app_icon.h"
#include "app/core/widgets/dialog_frame.h"
#include "app/core/widgets/expert_avatar.h"
#include "app/core/widgets/styled_button.h"
#include "app/features/chat/message/chat_message_parts.h"
#include "app/features/markets/market_toolbar.h"

namespace halvex {

namespace {

// Below this page width the mobile header, the mobile filters and two grid columns are used.
constexpr int kNarrowWidth = 620;

// Lets a one-line label shrink below its text in a narrow card, so it elides instead of widening the card.
QLabel* elided(QLabel* label) {
  // An ignored horizontal policy lets the layout give the label less width than its text asks for.
  label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  return label;
}

// A card that answers a press anywhere but on its buttons, and says when the pointer is over it.
class ExpertCard : public QFrame {
 public:
  // The colors are read once here, so the card does not follow a theme change until it is rebuilt.
  ExpertCard(std::function<void()> onPress, QWidget* parent) : QFrame(parent), onPress_(std::move(onPress)) {
    setObjectName(QStringLiteral("expertCard"));
    setCursor(Qt::PointingHandCursor);
    const ColorScheme& scheme = AppTheme::of(parent).colorScheme;
    setStyleSheet(QStringLiteral("#expertCard { background: %1; border: 1px solid %2; border-radius: 12px; }")
                      .arg(scheme.surface().name(), scheme.outlineVariant().name()));
  }
  // Set by the wide card so its summon button shows only while the pointer is inside the card.
  std::function<void(bool)> onHover;

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    // Acts only when the release lands inside the card, so a press dragged out of it is dropped.
    // Presses on child buttons are taken by those buttons and never get here.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onPress_) onPress_();
  }
  void enterEvent(QEnterEvent* event) override {
    QFrame::enterEvent(event);
    if (onHover) onHover(true);
  }
  void leaveEvent(QEvent* event) override {
    QFrame::leaveEvent(event);
    if (onHover) onHover(false);
  }

 private:
  std::function<void()> onPress_;
};

// Lays the tags out in a row, with a stretch after them to keep the tags left-aligned, and hands
// the row to horizontalStrip at height 24.
QWidget* tagRow(const QStringList& tags, QWidget* parent) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  const ColorScheme& scheme = AppTheme::of(parent).colorScheme;
  for (const QString& tag : tags) {
    auto* label = message_parts::plainLabel(tag, AppTheme::of(row).font(TextStyle{.size = 12}),
                                            scheme.onSurfaceVariant(), false, row);
    label->setObjectName(QStringLiteral("expertTag"));
    label->setStyleSheet(QStringLiteral("#expertTag { color: %1; background: %2; border-radius: 6px; padding: 2px 6px; }")
                             .arg(scheme.onSurfaceVariant().name(), scheme.surfaceContainerHighest().name()));
    layout->addWidget(label);
  }
  layout->addStretch(1);
  return horizontalStrip(parent, row, 24);
}

QPushButton* summonButton(QWidget* parent) {
  QPushButton* button = primaryDialogButton(QStringLiteral("召唤"), parent);
  button->setObjectName(QStringLiteral("expertSummon"));
  return button;
}

// Any category other than the two creative ones and the commerce one falls to "technical", which
// also picks the banner color in categoryCard.
QString bannerKind(const QString& category) {
  if (category == QStringLiteral("内容创作") || category == QStringLiteral("写作")) return QStringLiteral("creative");
  if (category == QStringLiteral("电商运营")) return QStringLiteral("commerce");
  return QStringLiteral("technical");
}

}  // namespace

// The first rebuild happens before setActive, so a changed signal from activation finds content_
// and builtKey_ already set.
ExpertMarketplacePage::ExpertMarketplacePage(ApiClient* api, bool active, Actions actions, QWidget* parent)
    : QWidget(parent), api_(api), state_(new ExpertMarketplaceState(api, this)), actions_(std::move(actions)) {
  setObjectName(QStringLiteral("expertMarketplace"));
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  connect(state_, &ExpertMarketplaceState::changed, this, [this] {
    // Typing changes only the query text, not its emptiness, so the key stays the same. The grid
    // is refilled and the focused search field survives.
    if (structureKey() == builtKey_) {
      refreshGrid();
    } else {
      rebuild();
    }
  });
  rebuild();
  state_->setActive(active);
}

ExpertMarketplacePage::~ExpertMarketplacePage() = default;

// Each column takes at least 280 pixels, limited to 1 to 5 columns. For example, 1000 pixels gives
// 3 columns, 200 gives 1, and 2000 gives 5. A narrow page always gets 2.
int ExpertMarketplacePage::columnsFor(int width, bool narrow) {
  if (narrow) return 2;
  return std::clamp(width / 280, 1, 5);
}

void ExpertMarketplacePage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // A burst of resizes queues several checks. Each one checks the key again, so only the first
  // check after a real change rebuilds.
  if (structureKey() != builtKey_) QTimer::singleShot(0, this, [this] {
    if (structureKey() != builtKey_) rebuild();
  });
}

QString ExpertMarketplacePage::structureKey() const {
  const bool narrow = width() < kNarrowWidth;
  // Records every input that changes which widgets are built. The query is recorded only as empty
  // or not, and the category names are joined with one separator. The parts are joined with
  // newlines into one string that is compared with builtKey_.
  return QStringList{QString::number(narrow), QString::number(columnsFor(width(), narrow)), QString::number(width() >= 700),
                     QString::number(state_->isMine()), state_->mineTab(), state_->category(), state_->sortOrder(),
                     QString::number(state_->searchOpen()), QString::number(state_->query().isEmpty()),
                     state_->categories().join(QLatin1Char('\x1f'))}
      .join(QLatin1Char('\n'));
}

void ExpertMarketplacePage::rebuild() {
  builtKey_ = structureKey();
  // Read before the old content is dropped, so focus can be put back on the new search field at
  // the end.
  const bool searchFocused = search_ && search_->hasFocus();
  if (content_) {
    content_->hide();
    // The old content is deleted later because rebuild can run from a click on one of its own
    // buttons, and deleting that sender in the middle of its signal would crash.
    content_->deleteLater();
  }
  content_ = new QWidget(this);
  column_->addWidget(content_);
  const bool narrow = width() < kNarrowWidth;
  const bool mine = state_->isMine();
  QPointer<ExpertMarketplacePage> self(this);
  auto* layout = new QVBoxLayout(content_);
  layout->setContentsMargins(narrow ? 12 : 18, narrow ? 4 : 12, narrow ? 12 : 18, 0);
  layout->setSpacing(12);
  const QString hint = mine ? QStringLiteral("搜索我的专家") : QStringLiteral("搜索专家");
  // Stores the new field in search_, so the later focus restore and the head layout both use this
  // field.
  const auto makeSearch = [&](bool compact) {
    search_ = new MarketSearchField(hint, [self](const QString& text) { if (self) self->state_->setSearchText(text); },
                                    compact, content_);
    search_->setText(state_->searchText());
    return search_.data();
  };
  const auto mineTabs = [&](QBoxLayout* into) {
    for (const QString& tab : {ExpertMarketplaceState::kCreatedTab, ExpertMarketplaceState::kPurchasedTab}) {
      // The tab is captured by value, so each button sets its own tab.
      QWidget* button = marketTextButton(content_, tab, state_->mineTab() == tab, [self, tab] {
        if (self) self->state_->setMineTab(tab);
      });
      button->setObjectName(QStringLiteral("expertMineTab"));
      into->addWidget(button);
    }
  };

  if (!narrow) {
    auto* head = new QHBoxLayout;
    if (mine) {
      auto* back = new StyledButton(QString(), marketOutline, content_);
      back->setIconName(QStringLiteral("chevron-left"), 18);
      back->setToolTip(QStringLiteral("返回专家广场"));
      connect(back, &QAbstractButton::clicked, this, [self] { if (self) self->state_->showMine(false); });
      head->addWidget(back);
      head->addWidget(message_parts::plainLabel(QStringLiteral("我的专家"),
                                                AppTheme::of(content_).font(TextStyle{.size = 18, .weight = 600}),
                                                AppTheme::of(content_).colorScheme.onSurface(), false, content_));
      head->addStretch(1);
    } else {
      MarketNavigationOptions navigation;
      navigation.experts = true;
      navigation.onToggle = actions_.onSkills;
      navigation.onConnectors = actions_.onConnectors;
      head->addWidget(marketNavigation(content_, std::move(navigation)), 1);
    }
    // The search field is 178 pixels wide from 700 pixels of page width up, and 145 below that.
    makeSearch(false)->setFixedWidth(width() >= 700 ? 178 : 145);
    head->addWidget(search_);
    if (mine) {
      mineTabs(head);
    } else {
      auto* mineButton = new StyledButton(QStringLiteral("我的专家"), marketOutline, content_);
      mineButton->setObjectName(QStringLiteral("expertMine"));
      mineButton->setIconName(QStringLiteral("graduation-cap"), 16);
      connect(mineButton, &QAbstractButton::clicked, this, [self] { if (self) self->state_->showMine(true); });
      head->addWidget(mineButton);
    }
    layout->addLayout(head);
  } else {
    layout->addWidget(mobileMarketHeader(content_, mine ? QStringLiteral("我的专家") : QStringLiteral("专家"),
                                         mine ? QStringLiteral("返回专家广场") : QStringLiteral("返回发现"),
                                         [self, mine] {
                                           if (!self) return;
                                           if (mine) {
                                             self->state_->showMine(false);
                                           } else if (self->actions_.onSkills) {
                                             self->actions_.onSkills();
                                           }
                                         },
                                         [self] { if (self) self->state_->toggleSearch(); }));
    // On a narrow page the search field exists only while search is toggled open.
    if (state_->searchOpen()) layout->addWidget(makeSearch(true));
  }

  auto* scrolled = new QWidget;
  auto* inner = new QVBoxLayout(scrolled);
  inner->setContentsMargins(0, 0, 0, 16);
  inner->setSpacing(12);
  if (narrow) {
    // The "mine" library entry shows only on the market view with search closed, and the mine tabs
    // show only inside "mine".
    if (!mine && !state_->searchOpen()) {
      inner->addWidget(mobileMarketLibrary(scrolled, QStringLiteral("我的专家"), QStringLiteral("我创建和购买的专家"),
                                           QStringLiteral("graduation-cap"), [self] { if (self) self->state_->showMine(true); }));
    } else if (mine) {
      auto* tabs = new QHBoxLayout;
      mineTabs(tabs);
      tabs->addStretch(1);
      inner->addLayout(tabs);
    }
  }
  const QStringList categories = state_->categories();
  // Category cards appear only on the market view, when there are categories, no query, and no
  // open search on a narrow page.
  const bool cardsShown = !mine && !categories.isEmpty() && state_->query().isEmpty() && !(narrow && state_->searchOpen());
  if (cardsShown) {
    auto* row = new QWidget;
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(12);
    for (const QString& category : categories) rowLayout->addWidget(categoryCard(category, row));
    categoryCards_ = horizontalStrip(scrolled, row, 232);
    inner->addWidget(categoryCards_);
  }
  if (!mine) {
    if (narrow) {
      auto* filters = new QHBoxLayout;
      filters->addWidget(mobileMarketCategories(scrolled, categories, state_->category(),
                                                [self](const QString& category) { if (self) self->state_->setCategory(category); }),
                         1);
      filters->addWidget(mobileMarketSort(scrolled, state_->sortOrder(), ExpertMarketplaceState::kSortOrders,
                                          [self](const QString& order) { if (self) self->state_->setSortOrder(order); }));
      inner->addLayout(filters);
    } else {
      auto* filters = new QHBoxLayout;
      auto* tabs = new QWidget;
      auto* tabLayout = new QHBoxLayout(tabs);
      tabLayout->setContentsMargins(0, 0, 0, 0);
      tabLayout->setSpacing(14);
      // The leading empty entry stands for every category. It is selected when the state has no
      // category and is labelled with the "all" text.
      QStringList labels{QString()};
      labels.append(categories);
      for (int index = 0; index < labels.size(); ++index) {
        const QString category = labels[index];
        const bool selected = index == 0 ? state_->category().isEmpty() : state_->category() == category;
        QWidget* tab = marketTextButton(tabs, category.isEmpty() ? QStringLiteral("全部") : category, selected,
                                        [self, category] { if (self) self->state_->setCategory(category); });
        tab->setObjectName(QStringLiteral("expertCategoryTab"));
        tabLayout->addWidget(tab);
      }
      filters->addWidget(horizontalStrip(scrolled, tabs, 34), 1);
      filters->addWidget(marketSortControl(scrolled, ExpertMarketplaceState::kSortOrders, state_->sortOrder(),
                                           [self](const QString& order) { if (self) self->state_->setSortOrder(order); }));
      inner->addLayout(filters);
    }
  }
  gridHost_ = new QWidget(scrolled);
  gridHost_->setObjectName(QStringLiteral("expertGrid"));
  // The layout belongs to gridHost_, and refreshGrid reaches it through gridHost_->layout().
  new QGridLayout(gridHost_);
  inner->addWidget(gridHost_);
  inner->addStretch(1);
  auto* scroll = new QScrollArea(content_);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidget(scrolled);
  layout->addWidget(scroll, 1);
  refreshGrid();
  // The cursor goes to the end so typing continues where it stopped before the rebuild.
  if (search_ && searchFocused) {
    search_->setFocus(Qt::OtherFocusReason);
    search_->setCursorPosition(search_->text().size());
  }
}

void ExpertMarketplacePage::refreshGrid() {
  if (!gridHost_) return;
  auto* grid = static_cast<QGridLayout*>(gridHost_->layout());
  // Takes items out one at a time until the grid is empty. The widgets are deleted later, since
  // the retry button may be the one being clicked, and each layout item is freed here.
  while (QLayoutItem* item = grid->takeAt(0)) {
    if (QWidget* widget = item->widget()) {
      widget->hide();
      widget->deleteLater();
    }
    delete item;
  }
  const bool narrow = width() < kNarrowWidth;
  const int columns = columnsFor(width(), narrow);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(12);
  const auto shown = state_->shownExperts();
  QPointer<ExpertMarketplacePage> self(this);
  if (shown.empty()) {
    QWidget* empty = nullptr;
    // With no experts to show, one centered placeholder appears: a spinner while loading, a retry
    // button when there is an error, and otherwise the state's empty text.
    if (state_->isLoading()) {
      auto* label = message_parts::plainLabel(QStringLiteral("…"), AppTheme::of(gridHost_).font(TextStyle{.size = 20}),
                                              AppTheme::of(gridHost_).colorScheme.onSurface(), false, gridHost_);
      label->setObjectName(QStringLiteral("marketSpinner"));
      empty = label;
    } else if (!state_->error().isEmpty()) {
      empty = marketTextButton(gridHost_, state_->error() + QStringLiteral(" · 重试"), false, [self] {
        // The retry load runs detached, and its result comes back through the state's changed
        // signal.
        if (self) startDetached(self->state_->load(), QStringLiteral("expert catalogue"));
      });
      empty->setObjectName(QStringLiteral("marketRetry"));
    } else {
      auto* label = message_parts::plainLabel(state_->emptyText(), AppTheme::of(gridHost_).font(TextStyle{.size = 14}),
                                              AppTheme::of(this).colorScheme.onSurfaceVariant(), false, gridHost_);
      label->setObjectName(QStringLiteral("marketEmpty"));
      empty = label;
    }
    empty->setMinimumHeight(160);
    grid->addWidget(empty, 0, 0, Qt::AlignCenter);
    return;
  }
  const double scale = AppTheme::of(this).textScale;
  // Narrow tiles follow the text scale: 170 × 1.2 gives 204 pixels. Wide tiles stay at 150.
  const int tileHeight = narrow ? int(170 * scale) : 150;
  int index = 0;
  for (const ExpertProfile* expert : shown) {
    QWidget* card = expertCard(*expert, narrow, gridHost_);
    card->setFixedHeight(tileHeight);
    // Cards fill row by row. With 3 columns, index 4 goes to row 1, column 1.
    grid->addWidget(card, index / columns, index % columns);
    ++index;
  }
  // Columns past the current count lose their stretch, so a grid that had 5 columns and now has 3
  // does not keep two empty stretching columns.
  for (int column = 0; column < 5; ++column) grid->setColumnStretch(column, column < columns ? 1 : 0);
}

QWidget* ExpertMarketplacePage::expertCard(const ExpertProfile& expert, bool narrow, QWidget* parent) {
  QPointer<ExpertMarketplacePage> self(this);
  // A copy is held so the press handlers do not rely on the pointer from the state staying valid
  // after a refresh.
  const ExpertProfile held = expert;
  auto* card = new ExpertCard([self, held] { if (self) self->detail(held); }, parent);
  const ColorScheme& scheme = AppTheme::of(parent).colorScheme;
  const QUrl base = api_ ? api_->baseUrl() : QUrl();
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(14, 12, 14, 12);
  column->setSpacing(6);
  auto* head = new QHBoxLayout;
  head->setSpacing(10);
  auto* avatar = new ExpertAvatar(base, expert.avatar(), narrow ? 38 : 44, card);
  head->addWidget(avatar, 0, Qt::AlignTop);
  // The narrow card wraps the name, caps the description at 40 pixels, and shows tags only when
  // there are some. It has no summon button and no usage line, so a press can only open the detail
  // dialog.
  if (narrow) {
    auto* texts = new QVBoxLayout;
    auto* name = message_parts::plainLabel(expert.name(), AppTheme::of(card).font(TextStyle{.size = 15, .weight = 600}),
                                           AppTheme::of(card).colorScheme.onSurface(), false, card);
    name->setWordWrap(true);
    texts->addWidget(name);
    if (!expert.field("author").isEmpty()) {
      texts->addWidget(
          elided(message_parts::plainLabel(expert.field("author"), AppTheme::of(card).font(TextStyle{.size = 12}),
                                           scheme.onSurfaceVariant(), false, card)));
    }
    head->addLayout(texts, 1);
    column->addLayout(head);
    auto* description =
        message_parts::plainLabel(expert.field("description"), AppTheme::of(card).font(TextStyle{.size = 13}),
                                  scheme.onSurfaceVariant(), false, card);
    description->setWordWrap(true);
    description->setMaximumHeight(40);
    column->addWidget(description);
    if (!expert.tags().isEmpty()) column->addWidget(tagRow(expert.tags(), card));
    column->addStretch(1);
    return card;
  }
  head->addWidget(
      elided(message_parts::plainLabel(expert.name(), AppTheme::of(card).font(TextStyle{.size = 15, .weight = 600}),
                                       AppTheme::of(card).colorScheme.onSurface(), false, card)),
      1);
  QPushButton* summon = summonButton(card);
  // Hidden until the card's onHover shows it. A click summons with no example prompt.
  summon->setVisible(false);
  connect(summon, &QPushButton::clicked, this, [self, held] {
    if (self && self->actions_.onUse) self->actions_.onUse(held, std::nullopt);
  });
  card->onHover = [summon](bool over) { summon->setVisible(over); };
  head->addWidget(summon, 0, Qt::AlignTop);
  column->addLayout(head);
  column->addWidget(
      elided(message_parts::plainLabel(expert.field("description"), AppTheme::of(card).font(TextStyle{.size = 13}),
                                       scheme.onSurfaceVariant(), false, card)));
  column->addWidget(tagRow(expert.tags(), card));
  column->addWidget(message_parts::plainLabel(QStringLiteral("使用量  ") + QString::number(expert.uses()),
                                              AppTheme::of(card).font(TextStyle{.size = 12}), scheme.onSurfaceVariant(),
                                              false, card));
  return card;
}

QWidget* ExpertMarketplacePage::categoryCard(const QString& category, QWidget* parent) {
  QPointer<ExpertMarketplacePage> self(this);
  auto* card = new QFrame(parent);
  card->setObjectName(QStringLiteral("expertCategoryCard"));
  card->setFixedSize(262, 226);
  const ColorScheme& scheme = AppTheme::of(parent).colorScheme;
  card->setStyleSheet(QStringLiteral("#expertCategoryCard { background: %1; border: 1px solid %2; border-radius: 12px; }")
                          .arg(scheme.surface().name(), scheme.outlineVariant().name()));
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(0, 0, 0, 8);
  column->setSpacing(2);
  const QString kind = bannerKind(category);
  auto* banner = new QPushButton(card);
  banner->setObjectName(QStringLiteral("expertBanner_") + kind);
  banner->setFixedHeight(86);
  banner->setCursor(Qt::PointingHandCursor);
  // The banner color follows bannerKind, and any unknown category uses the technical color.
  const QString fill = kind == QLatin1String("creative") ? QStringLiteral("#F3D9C4")
                       : kind == QLatin1String("commerce") ? QStringLiteral("#D5E6F7")
                                                            : QStringLiteral("#DCE8DA");
  banner->setStyleSheet(QStringLiteral("QPushButton { background: %1; border: none; border-top-left-radius: 12px; "
                                       "border-top-right-radius: 12px; text-align: left; padding: 10px; color: #202020; "
                                       "font-size: 16px; font-weight: 600; }")
                            .arg(fill));
  // The label is elided at 480 pixels of the banner's font, and an empty category shows the "all"
  // text.
  banner->setText(QFontMetrics(banner->font()).elidedText(category.isEmpty() ? QStringLiteral("全部") : category, Qt::ElideRight, 480));
  connect(banner, &QPushButton::clicked, this, [self, category] { if (self) self->state_->setCategory(category); });
  column->addWidget(banner);
  // Each preview row opens the same detail dialog as pressing a full card.
  for (const ExpertProfile* expert : state_->categoryPreview(category)) {
    const ExpertProfile held = *expert;
    auto* row = new StyledButton(expert->name(), [](const QWidget* context) {
      ButtonStyle look;
      look.foreground = constantColor(AppTheme::of(context).colorScheme.onSurface());
      look.overlay = HalvexStyle::hoverOverlay(AppTheme::of(context).colorScheme);
      look.padding = QMarginsF(12, 6, 12, 6);
      return look;
    }, card);
    row->setObjectName(QStringLiteral("expertPreviewRow"));
    row->setContentAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    connect(row, &QAbstractButton::clicked, this, [self, held] { if (self) self->detail(held); });
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 10, 0);
    rowLayout->addStretch(1);
    rowLayout->addWidget(new AppIcon(QStringLiteral("chevron-right"), scheme.onSurfaceVariant(), std::nullopt, 16, row));
    column->addWidget(row);
  }
  column->addStretch(1);
  return card;
}

void ExpertMarketplacePage::detail(const ExpertProfile& expert) {
  // The dialog deletes itself when closed. open() shows it as window-modal and returns at once, so
  // this method does not wait for it.
  auto* dialog = new QDialog(this);
  dialog->setObjectName(QStringLiteral("expertDetailDialog"));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setMaximumSize(640, 700);
  const ColorScheme& scheme = AppTheme::of(this).colorScheme;
  const QUrl base = api_ ? api_->baseUrl() : QUrl();
  auto* outer = new QVBoxLayout(dialog);
  auto* scroll = new QScrollArea(dialog);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  auto* body = new QWidget(scroll);
  auto* column = new QVBoxLayout(body);
  column->setSpacing(10);
  QPointer<ExpertMarketplacePage> self(this);
  const ExpertProfile held = expert;

  auto* head = new QHBoxLayout;
  head->addWidget(new ExpertAvatar(base, expert.avatar(), 60, body), 0, Qt::AlignTop);
  auto* stack = new QVBoxLayout;
  stack->addWidget(message_parts::plainLabel(expert.name(),
                                             AppTheme::of(body).font(TextStyle{.size = 18, .weight = 600}),
                                             AppTheme::of(body).colorScheme.onSurface(), false, body));
  stack->addWidget(message_parts::plainLabel(expert.field("author"), AppTheme::of(body).font(TextStyle{.size = 13}),
                                             scheme.onSurfaceVariant(), false, body));
  QPushButton* summon = summonButton(body);
  // The dialog closes before onUse runs, so the summon action starts with no dialog left open.
  connect(summon, &QPushButton::clicked, dialog, [dialog, self, held] {
    dialog->accept();
    if (self && self->actions_.onUse) self->actions_.onUse(held, std::nullopt);
  });
  stack->addWidget(summon, 0, Qt::AlignLeft);
  head->addLayout(stack, 1);
  auto* close = new QToolButton(body);
  close->setObjectName(QStringLiteral("expertDetailClose"));
  close->setToolTip(QStringLiteral("关闭"));
  close->setIcon(QIcon(QPixmap::fromImage(AppIcon::render(QStringLiteral("x"), scheme.onSurface().rgb(), 36))));
  close->setAutoRaise(true);
  connect(close, &QToolButton::clicked, dialog, &QDialog::reject);
  head->addWidget(close, 0, Qt::AlignTop);
  column->addLayout(head);

  auto* description =
      message_parts::plainLabel(expert.field("description"), AppTheme::of(body).font(TextStyle{.size = 14}),
                                scheme.onSurfaceVariant(), false, body);
  description->setWordWrap(true);
  column->addWidget(description);
  column->addWidget(tagRow(expert.tags(), body));
  // Each call adds a new horizontal rule at the current end of the column.
  const auto separator = [body, column, &scheme] {
    auto* line = new QFrame(body);
    line->setFrameShape(QFrame::HLine);
    line->setStyleSheet(QStringLiteral("color: %1;").arg(scheme.outlineVariant().name()));
    column->addWidget(line);
  };
  separator();
  auto* figures = new QHBoxLayout;
  figures->setSpacing(24);
  figures->addWidget(message_parts::plainLabel(QStringLiteral("版本  ") + expert.field("version"),
                                               AppTheme::of(body).font(TextStyle{.size = 13}),
                                               AppTheme::of(body).colorScheme.onSurface(), false, body));
  figures->addWidget(message_parts::plainLabel(QStringLiteral("使用量  ") + QString::number(expert.uses()),
                                               AppTheme::of(body).font(TextStyle{.size = 13}),
                                               AppTheme::of(body).colorScheme.onSurface(), false, body));
  figures->addWidget(message_parts::plainLabel(QStringLiteral("开发者  ") + expert.field("author"),
                                               AppTheme::of(body).font(TextStyle{.size = 13}),
                                               AppTheme::of(body).colorScheme.onSurface(), false, body));
  figures->addStretch(1);
  column->addLayout(figures);
  separator();
  const QStringList examples = expert.examples();
  // Each example row closes the dialog and summons the expert with that example as its prompt. The
  // heading and rows are left out when there are no examples.
  if (!examples.isEmpty()) {
    column->addWidget(message_parts::plainLabel(QStringLiteral("专家帮你做"),
                                                AppTheme::of(body).font(TextStyle{.size = 15, .weight = 600}),
                                                AppTheme::of(body).colorScheme.onSurface(), false, body));
    for (const QString& example : examples) {
      auto* row = new StyledButton(example, [](const QWidget* context) {
        ButtonStyle look;
        look.foreground = constantColor(AppTheme::of(context).colorScheme.onSurface());
        look.background = constantColor(AppTheme::of(context).colorScheme.surfaceContainerLow());
        look.overlay = HalvexStyle::hoverOverlay(AppTheme::of(context).colorScheme);
        look.padding = QMarginsF(12, 8, 12, 8);
        look.cornerRadius = 8;
        return look;
      }, body);
      row->setObjectName(QStringLiteral("expertExample"));
      row->setIconName(QStringLiteral("message-square"), 16);
      row->setContentAlignment(Qt::AlignLeft | Qt::AlignVCenter);
      connect(row, &QAbstractButton::clicked, dialog, [dialog, self, held, example] {
        dialog->accept();
        if (self && self->actions_.onUse) self->actions_.onUse(held, example);
      });
      column->addWidget(row);
    }
  }
  auto* id =
      message_parts::plainLabel(QStringLiteral("ID  ") + expert.id(), AppTheme::of(body).font(TextStyle{.size = 12}),
                                scheme.onSurfaceVariant(), false, body);
  // Mouse selection lets the ID be copied.
  id->setTextInteractionFlags(Qt::TextSelectableByMouse);
  column->addWidget(id);
  column->addStretch(1);
  scroll->setWidget(body);
  outer->addWidget(scroll);
  // The size follows the page and window, within 360 to 640 by 360 to 700. For example, a
  // 500-pixel page gives a width of 468, and a 300-pixel page gives 360.
  dialog->resize(std::min(640, std::max(360, width() - 32)), std::min(700, std::max(360, window()->height() - 64)));
  dialog->open();
}

}  // namespace halvex
