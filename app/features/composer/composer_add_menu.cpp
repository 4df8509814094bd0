/*
 * Builds the composer's "+" button and its cascading menu: a files submenu, expert and skill
 * submenus that each hold a searchable catalogue, and a connectors submenu. The whole menu is
 * rebuilt each time it opens, and each expert or skill submenu creates a new CatalogChoices widget
 * each time it shows. That widget loads its choices in a coroutine, keeps one lowercased search
 * text per choice, and filters them into a CatalogChoiceModel whose rows index into the shared
 * choice list; a ChoiceDelegate paints the rows. Each choice runs through closeThen, which hides
 * the whole cascade before running the chosen action.
 */
#include "app/features/composer/composer_add_menu.h"

#include <QActionEvent>
#include <QApplication>
#include <QDebug>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <QWidgetAction>
#include <algorithm>
#include <tuple>

#include "app/core/async/detached.h"
#include "app/core/theme/app_theme.h"
#include "app/core/theme/halvex_style.h"
#include "app/core/widgets/app_icon.h"
#include "app/core/widgets/expert_avatar.h"
#include "app/features/composer/menu_reveal.h"

namespace halvex {

namespace {

// The titles double as keys: submenus_ is keyed by them, and isSkills compares a catalogue's title
// with kSkills to pick widths and row heights.
const QString kFiles = QStringLiteral("添加文件");
const QString kExperts = QStringLiteral("专家");
const QString kSkills = QStringLiteral("技能");
const QString kConnectors = QStringLiteral("连接器");
// A catalogue list is never taller than this many pixels; longer lists are cut to this height.
constexpr int kListMaxHeight = 228;
constexpr int kMenuWidth = 192;

bool isSkills(const QString& title) { return title == kSkills; }

// Renders a 16-pixel icon at the widget's device pixel ratio: at ratio 2 the image is 32 pixels
// and is marked with ratio 2, so it still takes 16 logical pixels.
QIcon tinted(const QString& name, const QColor& color, const QWidget* context) {
  const qreal ratio = context ? context->devicePixelRatioF() : 1.0;
  QPixmap pixmap = QPixmap::fromImage(AppIcon::render(name, color.rgb(), qRound(16 * ratio)));
  pixmap.setDevicePixelRatio(ratio);
  return QIcon(pixmap);
}

// A panel of the menu: a raised, rounded and outlined surface whose hovered or focused entry takes
// the raised surface colour, in the theme's menu look where it gives one.
void stylePanel(QMenu* panel, const QWidget* context) {
  // Each menu-look value falls back to the colour scheme when it is unset. The fallbacks cover an
  // invalid background, an invalid or fully transparent border, and a radius of 0 or less, which
  // gives 10.
  const AppTheme& theme = AppTheme::of(context);
  const ColorScheme& scheme = theme.colorScheme;
  const PanelStyle& look = theme.menuPanel;
  const QColor background = look.background.isValid() ? look.background : scheme.surface();
  const QColor border = look.border.isValid() && look.border.alpha() > 0 ? look.border : scheme.outlineVariant();
  const int radius = look.cornerRadius > 0 ? qRound(look.cornerRadius) : 10;
  // The border colour also draws the separators.
  panel->setStyleSheet(
      QStringLiteral("QMenu { background: %1; border: 1px solid %2; border-radius: %3px; padding: 5px; color: %4; }"
                     "QMenu::item { padding: 6px 14px 6px 8px; border-radius: 6px; background: transparent; }"
                     "QMenu::item:selected:enabled { background: %5; }"
                     "QMenu::separator { height: 1px; background: %2; margin: 4px 6px; }")
          .arg(background.name(QColor::HexRgb), border.name(QColor::HexRgb), QString::number(radius),
               scheme.onSurface().name(QColor::HexRgb),
               scheme.color(SchemeRole::SurfaceContainerHigh).name(QColor::HexRgb)));
}

// Paints one catalogue row: the icon or avatar, the name and, when there is one, the
// description under it, both cut with an ellipsis.
class ChoiceDelegate : public QStyledItemDelegate {
 public:
  // height is the fixed height of every row; textWidth is the most width that the name and
  // description may take.
  ChoiceDelegate(const CatalogChoiceModel* model, int height, int textWidth, QObject* parent)
      : QStyledItemDelegate(parent), model_(model), height_(height), textWidth_(textWidth) {}

  // Only the height matters, since the list uses uniform sizes and takes this one height for every
  // row.
  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {0, height_}; }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    // A row outside the filtered list paints nothing.
    const ComposerChoice* choice = model_->choiceAt(index.row());
    if (!choice) return;
    const QWidget* view = option.widget;
    const AppTheme& theme = AppTheme::of(view);
    const ColorScheme& scheme = theme.colorScheme;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // Hover and selection share one highlight, inset by 2 and 1 pixels so that neighbouring
    // highlights do not touch.
    if (option.state & (QStyle::State_MouseOver | QStyle::State_Selected)) {
      painter->setPen(Qt::NoPen);
      painter->setBrush(scheme.surfaceContainerHighest());
      painter->drawRoundedRect(QRectF(option.rect).adjusted(2, 1, -2, -1), 6, 6);
    }
    const QRect row = option.rect.adjusted(10, 0, -8, 0);
    const double iconSize = choice->icon.size;
    // The icon is centred vertically, one pixel low.
    const QRectF iconBox(row.left(), row.center().y() - iconSize / 2.0 + 1, iconSize, iconSize);
    if (choice->icon.avatar) {
      paintExpertAvatar(*painter, iconBox,
                        ExpertAvatarPictures::shared().picture(choice->icon.avatarBase, *choice->icon.avatar));
    } else {
      AppIcon::paint(*painter, iconBox, choice->icon.name, scheme.onSurfaceVariant(), iconSize);
    }
    const int left = int(iconBox.right()) + 10;
    // The text takes textWidth or whatever the row leaves after the icon, whichever is less;
    // textWidth is 208 for skills.
    const int width = std::min(textWidth_, row.right() - left);
    TextStyle style = HalvexStyle::chatMenuText(view);
    style.size = 15;
    style.lineHeight = 1.4;
    const QFont labelFont = theme.font(style);
    const QFont descriptionFont = theme.font(HalvexStyle::chatMenuText(view));
    const QFontMetrics labelMetrics(labelFont);
    const QFontMetrics descriptionMetrics(descriptionFont);
    const bool described = !choice->description.isEmpty();
    // The name and the optional description are centred as one block: the two text heights plus a
    // 2-pixel gap.
    const int total = labelMetrics.height() + (described ? descriptionMetrics.height() + 2 : 0);
    int top = row.center().y() - total / 2;
    painter->setFont(labelFont);
    painter->setPen(scheme.onSurface());
    painter->drawText(QRect(left, top, width, labelMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      labelMetrics.elidedText(choice->label, Qt::ElideRight, width));
    if (described) {
      top += labelMetrics.height() + 2;
      painter->setFont(descriptionFont);
      painter->setPen(scheme.onSurfaceVariant());
      painter->drawText(QRect(left, top, width, descriptionMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                        descriptionMetrics.elidedText(choice->description, Qt::ElideRight, width));
    }
    painter->restore();
  }

 private:
  const CatalogChoiceModel* model_;
  int height_;
  int textWidth_;
};

}  // namespace

// Returns, in order, the indexes of the haystacks that contain the query. An empty query matches
// every entry, because every string contains the empty string. The caller lowercases both sides,
// so the match ignores case.
std::vector<int> matchingChoices(const std::vector<QString>& haystacks, const QString& query) {
  std::vector<int> shown;
  shown.reserve(haystacks.size());
  for (int index = 0; index < int(haystacks.size()); ++index) {
    if (haystacks[index].contains(query)) shown.push_back(index);
  }
  return shown;
}

// ---- model ----

void CatalogChoiceModel::setChoices(std::shared_ptr<const ComposerChoices> choices, std::vector<int> shown) {
  // The model is reset rather than given row signals: the view drops all its rows and reads
  // rowCount again, and the previous shared list is released when choices_ is replaced.
  beginResetModel();
  choices_ = std::move(choices);
  shown_ = std::move(shown);
  endResetModel();
}

// Rows map through shown_ into the full list: with shown_ = {0, 3}, row 1 is the fourth choice. A
// row out of range, or an unset list, gives null.
const ComposerChoice* CatalogChoiceModel::choiceAt(int row) const {
  if (!choices_ || row < 0 || row >= int(shown_.size())) return nullptr;
  return &(*choices_)[shown_[row]];
}

int CatalogChoiceModel::rowCount(const QModelIndex& parent) const {
  // The list is flat: a valid parent index has no rows under it.
  return parent.isValid() ? 0 : int(shown_.size());
}

QVariant CatalogChoiceModel::data(const QModelIndex& index, int role) const {
  const ComposerChoice* choice = choiceAt(index.row());
  if (!choice) return {};
  if (role == Qt::DisplayRole) return choice->label;
  // The tooltip is the description, or the name when there is no description.
  if (role == Qt::ToolTipRole) return choice->description.isEmpty() ? choice->label : choice->description;
  return {};
}

// ---- one catalogue ----

CatalogChoices::CatalogChoices(QString title, ChoiceLoader loader, std::function<void(const ComposerChoice&)> onChosen,
                               QWidget* parent)
    : QWidget(parent), title_(std::move(title)), loader_(std::move(loader)), onChosen_(std::move(onChosen)) {
  setObjectName(QStringLiteral("catalogChoices"));
  // Skills get the wider panel and text column (280 and 208), against 230 and 158 for the other
  // catalogue.
  const bool skills = isSkills(title_);
  setFixedWidth(skills ? 280 : 230);
  const ColorScheme& scheme = AppTheme::of(parent).colorScheme;
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(6, 4, 6, 4);
  column->setSpacing(4);

  search_ = new QLineEdit(this);
  search_->setPlaceholderText(QStringLiteral("搜索") + title_);
  search_->addAction(tinted(QStringLiteral("search"), scheme.onSurfaceVariant(), this), QLineEdit::LeadingPosition);
  search_->setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid %1; border-radius: 6px; padding: 3px 4px; "
                                        "background: transparent; color: %2; }")
                             .arg(scheme.outlineVariant().name(), scheme.onSurface().name()));
  column->addWidget(search_);
  connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
    // The query is trimmed and lowercased to match the lowercased haystacks built in load().
    query_ = text.trimmed().toLower();
    applyQuery();
  });

  progress_ = new QProgressBar(this);
  // A range of 0 to 0 turns the bar into a busy indicator with no progress value.
  progress_->setRange(0, 0);
  progress_->setTextVisible(false);
  progress_->setFixedHeight(3);
  column->addWidget(progress_);
  retry_ = new QPushButton(QStringLiteral("加载失败，点击重试"), this);
  retry_->setFlat(true);
  retry_->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 6px; }").arg(scheme.primary().name()));
  column->addWidget(retry_);
  // A retry starts another detached load; the newer generation makes any older run discard its
  // result.
  connect(retry_, &QPushButton::clicked, this, [this] { startDetached(load(), QStringLiteral("catalogue retry")); });
  empty_ = new QLabel(this);
  empty_->setAlignment(Qt::AlignCenter);
  empty_->setStyleSheet(QStringLiteral("color: %1; padding: 8px 0;").arg(scheme.onSurfaceVariant().name()));
  column->addWidget(empty_);

  list_ = new QListView(this);
  list_->setFrameShape(QFrame::NoFrame);
  list_->setUniformItemSizes(true);
  list_->setMouseTracking(true);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Nothing can be selected, so a click only emits clicked, which then chooses the row.
  list_->setSelectionMode(QAbstractItemView::NoSelection);
  list_->viewport()->setAutoFillBackground(false);
  list_->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
  model_ = new CatalogChoiceModel(this);
  list_->setModel(model_);
  list_->setItemDelegate(new ChoiceDelegate(model_, rowHeight(), skills ? 208 : 158, list_));
  column->addWidget(list_);
  connect(list_, &QListView::clicked, this, [this](const QModelIndex& index) { choose(index.row()); });
  // An avatar picture that arrives later replaces the default one in its rows.
  connect(&ExpertAvatarPictures::shared(), &ExpertAvatarPictures::pictureArrived, list_->viewport(),
          qOverload<>(&QWidget::update));

  // The first load starts as soon as the widget is built, which is each time its submenu shows.
  startDetached(load(), QStringLiteral("catalogue"));
}

int CatalogChoices::rowHeight() const {
  // The row height scales with the theme's text scale: 58 for skills and 42 otherwise, so at scale
  // 1.25 a skill row is qRound(72.5) = 73 pixels.
  return qRound((isSkills(title_) ? 58 : 42) * AppTheme::of(this).textScale);
}

QCoro::Task<> CatalogChoices::load() {
  QPointer<CatalogChoices> self(this);
  // Each load takes a new generation. After the await a result is kept only if no later load has
  // started, so a retry clicked during a slow load wins.
  const int generation = ++generation_;
  ++loads_;
  phase_ = Phase::Loading;
  refresh();
  std::optional<ComposerChoices> loaded;
  try {
    // A missing loader is treated as a failure, which shows the retry button.
    if (!loader_) throw std::runtime_error("no catalogue");
    auto loading = loader_();
    loaded = co_await std::move(loading);
  } catch (const std::exception& failure) {
    qWarning() << "loading a composer catalogue failed:" << failure.what();
  }
  // self is checked because the widget may be destroyed with its submenu while the load is
  // pending.
  if (!self || generation != self->generation_) co_return;
  if (loaded) {
    self->haystacks_.clear();
    self->haystacks_.reserve(loaded->size());
    for (const ComposerChoice& choice : *loaded) {
      // Each haystack is the name, a space and the description, lowercased. They are kept in the
      // same order as the choices so that the indexes line up.
      self->haystacks_.push_back((choice.label + QLatin1Char(' ') + choice.description).toLower());
    }
    self->choices_ = std::make_shared<const ComposerChoices>(std::move(*loaded));
    self->phase_ = Phase::Loaded;
  } else {
    self->phase_ = Phase::Failed;
  }
  self->applyQuery();
}

void CatalogChoices::applyQuery() {
  // Only a loaded catalogue is filtered again. While loading or after a failure the model keeps
  // its old rows, and refresh() hides the list.
  if (phase_ == Phase::Loaded) model_->setChoices(choices_, matchingChoices(haystacks_, query_));
  refresh();
}

void CatalogChoices::refresh() {
  // Exactly one of the progress bar, the retry button, the empty line or the list shows at a time,
  // chosen by phase and row count.
  progress_->setVisible(phase_ == Phase::Loading);
  retry_->setVisible(phase_ == Phase::Failed);
  const int rows = phase_ == Phase::Loaded ? model_->rowCount() : 0;
  const bool none = phase_ == Phase::Loaded && rows == 0;
  empty_->setVisible(none);
  if (none) empty_->setText((query_.isEmpty() ? QStringLiteral("暂无可用") : QStringLiteral("没有匹配的")) + title_);
  list_->setVisible(rows > 0);
  // The list is as tall as its rows, up to kListMaxHeight: at scale 1, three skill rows give 174
  // pixels, and five rows give 290, cut to 228.
  list_->setFixedHeight(std::min(rows * rowHeight(), kListMaxHeight));
  adjustSize();
  // phaseChanged is emitted on every refresh; the add menu uses it to lay the submenu out again.
  emit phaseChanged();
}

std::vector<QString> CatalogChoices::shownLabels() const {
  std::vector<QString> labels;
  // Lists the names of the filtered rows in their shown order.
  for (int row = 0; row < model_->rowCount(); ++row) labels.push_back(model_->choiceAt(row)->label);
  return labels;
}

void CatalogChoices::choose(int row) {
  const ComposerChoice* choice = model_->choiceAt(row);
  if (choice && onChosen_) onChosen_(*choice);
}

// ---- the "+" button and its menu ----

ComposerAddMenu::ComposerAddMenu(Sources sources, QWidget* parent) : QToolButton(parent), sources_(std::move(sources)) {
  setObjectName(QStringLiteral("composerAddMenu"));
  setAutoRaise(true);
  setFixedSize(32, 32);
  setToolTip(QStringLiteral("添加附件"));
  setFocusPolicy(Qt::NoFocus);
  // InstantPopup opens the menu on press, and the stylesheet hides the drop-down arrow.
  setPopupMode(QToolButton::InstantPopup);
  setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
  auto* root = new QMenu(this);
  root->setMinimumWidth(kMenuWidth);
  stylePanel(root, this);
  MenuReveal::install(root);
  setMenu(root);
  // The animation turns the plus by 0.125 of a turn (45 degrees) while the menu is open and back
  // to 0 on close, over 80 ms.
  turning_.setDuration(80);
  turning_.setEasingCurve(QEasingCurve::OutCubic);
  connect(&turning_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    turn_ = value.toDouble();
    update();
  });
  // Each turn starts from the current angle, so a close during the opening animation reverses
  // smoothly.
  const auto turnTo = [this](double target) {
    turning_.stop();
    turning_.setStartValue(turn_);
    turning_.setEndValue(target);
    turning_.start();
  };
  connect(root, &QMenu::aboutToShow, this, [this, root, turnTo] {
    open_ = true;
    stylePanel(root, this);  // in the theme in effect now: the panel outlives a theme switch
    // The entries are rebuilt on every opening, so the connectors and the label map are always
    // fresh.
    build();
    turnTo(0.125);
  });
  connect(root, &QMenu::aboutToHide, this, [this, turnTo] {
    open_ = false;
    turnTo(0);
  });
}

void ComposerAddMenu::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const ColorScheme& scheme = AppTheme::of(this).colorScheme;
  // The hover circle shows when the button is enabled and either hovered or open.
  if (isEnabled() && (underMouse() || open_)) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(HalvexStyle::hoverTint(scheme));
    painter.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
  }
  painter.translate(rect().center() + QPointF(0.5, 0.5));
  painter.rotate(turn_ * 360);
  // When disabled, the plus is drawn at 38% opacity.
  const QColor color = isEnabled() ? scheme.onSurface() : withAlpha(scheme.onSurface(), 0.38);
  AppIcon::paint(painter, QRectF(-9, -9, 18, 18), QStringLiteral("plus"), color, 18);
}

QMenu* ComposerAddMenu::addSubmenu(QMenu* into, const QString& label, const QString& icon, int width) {
  QMenu* sub = into->addMenu(tinted(icon, AppTheme::of(this).colorScheme.onSurface(), this), label);
  sub->setMinimumWidth(width);
  stylePanel(sub, this);
  MenuReveal::install(sub);
  // Submenus are looked up later by their label; a repeated label replaces the earlier entry in
  // the map.
  submenus_[label] = sub;
  return sub;
}

void ComposerAddMenu::build() {
  QMenu* root = menu();
  // The old entries are removed and the label map is emptied with them, so lookups see only the
  // submenus of this build.
  root->clear();
  submenus_.clear();
  const QColor ink = AppTheme::of(this).colorScheme.onSurface();
  QMenu* files = addSubmenu(root, kFiles, QStringLiteral("paperclip"), kMenuWidth);
  files->addAction(tinted(QStringLiteral("folder-open"), ink, this), QStringLiteral("本地文件"), this,
                   [this] { closeThen(sources_.onLocalFiles); });
  files->addAction(tinted(QStringLiteral("folder-open"), ink, this), QStringLiteral("项目素材库"), this,
                   [this] { closeThen(sources_.onLibrary); });
  root->addSeparator();
  // Experts and skills get empty submenus here with their widths; each is filled when it shows.
  for (const auto& [label, icon, width] : {std::tuple{kExperts, QStringLiteral("contact-round"), 245},
                                           std::tuple{kSkills, QStringLiteral("puzzle"), 294}}) {
    QMenu* sub = addSubmenu(root, label, icon, width);
    const QString name = label;
    // Each showing builds the catalogue afresh: a new load, an empty search.
    connect(sub, &QMenu::aboutToShow, this, [this, name] { fillSubmenu(name); });
  }
  QMenu* connectors = addSubmenu(root, kConnectors, QStringLiteral("plug"), kMenuWidth);
  // Connectors are read from the source on each build; with no source the submenu stays empty.
  // Names are cut to 260 pixels with an ellipsis.
  for (const ComposerChoice& choice : sources_.connectors ? sources_.connectors() : ComposerChoices{}) {
    const auto selected = choice.onSelected;
    const QFontMetrics metrics(connectors->font());
    connectors->addAction(tinted(choice.icon.name.isEmpty() ? QStringLiteral("plug") : choice.icon.name, ink, this),
                          metrics.elidedText(choice.label, Qt::ElideRight, 260), this,
                          [this, selected] { closeThen(selected); });
  }
}

void ComposerAddMenu::fillSubmenu(const QString& label) {
  // An unknown label does nothing.
  QMenu* sub = submenu(label);
  if (!sub) return;
  // Clearing first drops the previous catalogue entry; the new CatalogChoices starts a new load
  // with an empty search.
  sub->clear();
  const bool skills = label == kSkills;
  auto* holder = new QWidgetAction(sub);
  // The choice callback goes through a guarded pointer and does nothing once this button is
  // destroyed.
  QPointer<ComposerAddMenu> self(this);
  auto* catalog = new CatalogChoices(label, skills ? sources_.loadSkills : sources_.loadExperts,
                                     [self](const ComposerChoice& choice) {
                                       if (self) self->closeThen(choice.onSelected);
                                     },
                                     sub);
  holder->setDefaultWidget(catalog);
  sub->addAction(holder);
  // A catalogue that grows or shrinks (loaded, searched) lays its submenu out again: a menu keeps
  // its entries' places until told that one changed, so the entries below would stay put under
  // the grown list.
  connect(catalog, &CatalogChoices::phaseChanged, sub, [sub, holder] {
    QActionEvent changed(QEvent::ActionChanged, holder);
    QCoreApplication::sendEvent(sub, &changed);
  });
  // Below the catalogue come a separator and one more action: managing skills for the skill
  // catalogue, and summoning more experts otherwise.
  sub->addSeparator();
  const QColor ink = AppTheme::of(this).colorScheme.onSurface();
  if (skills) {
    sub->addAction(tinted(QStringLiteral("settings"), ink, this), QStringLiteral("管理技能"), this,
                   [this] { closeThen(sources_.onManageSkills); });
  } else {
    sub->addAction(tinted(QStringLiteral("external-link"), ink, this), QStringLiteral("召唤更多专家"), this,
                   [this] { closeThen(sources_.onMoreExperts); });
  }
}

QMenu* ComposerAddMenu::submenu(const QString& label) const {
  const auto found = submenus_.find(label);
  // A destroyed submenu leaves a null QPointer, so it reads as absent.
  return found == submenus_.end() ? nullptr : found->second.data();
}

CatalogChoices* ComposerAddMenu::catalog(const QString& label) const {
  QMenu* sub = submenu(label);
  // The catalogue is found as a child of the submenu; the result is null until the submenu has
  // first shown.
  return sub ? sub->findChild<CatalogChoices*>() : nullptr;
}

void ComposerAddMenu::closeThen(const std::function<void()>& action) {
  // The whole cascade closes before the action opens anything of its own.
  for (const auto& [label, sub] : submenus_) {
    // Visible submenus are hidden first, then the root menu, and then the action runs; an empty
    // action only closes the menus.
    if (sub && sub->isVisible()) sub->hide();
  }
  if (menu()->isVisible()) menu()->hide();
  if (action) action();
}

}  // namespace halvex
