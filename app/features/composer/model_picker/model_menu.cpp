/*
 * ModelMenu is a full-window overlay for choosing a model. It shows a spinner until showCatalog or
 * showFailure is called, then either a failure alert or a two-level list: brands first, then the
 * open brand's models under a back row. Beside the list, a ModelFacts card describes the
 * highlighted model. Rows reach back into the menu through onActivate and onHighlight closures
 * that hold a QPointer to it. relayout recomputes every rectangle from placeModelMenu whenever the
 * window resizes. closeWith ends the menu exactly once and hands the chosen id, or none, to
 * onClosed. ModelRowMeta paints the tag chip, the status and the check mark on the right of each
 * model row.
 */
#include "app/features/composer/model_picker/model_menu.h"

#include <QCoreApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "app/core/theme/app_theme.h"
#include "app/core/theme/halvex_style.h"
#include "app/core/widgets/app_icon.h"
#include "app/core/widgets/root_overlay.h"
#include "app/features/composer/model_picker/model_facts.h"
#include "app/core/widgets/model_logo.h"
#include "app/features/composer/model_picker/model_picker_paint.h"

namespace halvex {

namespace {

// The list's inset inside its card: the full value above and below, and half of it on the left and
// right.
constexpr int kListPadding = 6;
constexpr double kRowTextSize = 13;
// The card's height while loading, with the spinner centred in it.
constexpr int kLoadingHeight = 96;
constexpr int kFactsGap = 6;  // the facts card stands this far off the list card

// The scroll areas draw no frame and no background, so the cards painted by ModelMenu show
// through; the content follows the viewport's width, so nothing scrolls sideways.
void makePlain(QScrollArea* area) {
  area->setFrameShape(QFrame::NoFrame);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area->setWidgetResizable(true);
  area->setAttribute(Qt::WA_TranslucentBackground);
  area->viewport()->setAutoFillBackground(false);
  area->setAutoFillBackground(false);
}

}  // namespace

// ---- ModelMenu ----

ModelMenu::ModelMenu(QWidget* window, ModelMenuInputs inputs) : QWidget(window), window_(window), inputs_(std::move(inputs)) {
  // Strong focus, together with setFocus at the end of the constructor, lets Escape and the arrow
  // keys reach keyPressEvent before any row has focus.
  setFocusPolicy(Qt::StrongFocus);
  list_ = new QScrollArea(this);
  makePlain(list_);
  listContent_ = new QWidget();
  listContent_->setAutoFillBackground(false);
  listLayout_ = new QVBoxLayout(listContent_);
  listLayout_->setContentsMargins(0, 0, 0, 0);
  listLayout_->setSpacing(1);
  // The stretch stays the last item: clearRows keeps it and rebuildRows inserts rows before it, so
  // the rows sit at the top.
  listLayout_->addStretch(1);
  list_->setWidget(listContent_);
  // setWidget turns background filling on; the card behind must show through.
  listContent_->setAutoFillBackground(false);
  factsScroll_ = new QScrollArea(this);
  makePlain(factsScroll_);
  factsScroll_->hide();
  // Each 30 ms tick turns the arc 12 degrees, so one full turn takes 30 ticks, or 900 ms; only the
  // menu card is repainted.
  spinner_ = new QTimer(this);
  spinner_->setInterval(30);
  connect(spinner_, &QTimer::timeout, this, [this] {
    spinnerAngle_ = (spinnerAngle_ + 12) % 360;
    update(menuRect_.toAlignedRect());
  });
  spinner_->start();
  // The list stays hidden until a catalog arrives; until then the card shows only the spinner.
  list_->hide();

  // With a RootOverlay the menu lives in it and follows its resize signal; otherwise it is a plain
  // child of the window, raised above its siblings.
  if (RootOverlay* overlay = RootOverlay::of(window)) {
    overlay->insert(this);
    connect(overlay, &RootOverlay::windowResized, this, &ModelMenu::relayout);
  } else {
    show();
    raise();
  }
  window->installEventFilter(this);
  relayout();
  setFocus();
}

ModelMenu::~ModelMenu() {
  // The filter installed on the window is removed only if the window still exists.
  if (window_) window_->removeEventFilter(this);
}

bool ModelMenu::eventFilter(QObject* watched, QEvent* event) {
  // A resize of the window relays the menu out; the event is never consumed.
  if (watched == window_ && event->type() == QEvent::Resize) relayout();
  return QWidget::eventFilter(watched, event);
}

void ModelMenu::showCatalog(ModelCatalogChoice catalog) {
  // After closeWith, a catalog that arrives late is ignored.
  if (closing_) return;
  catalog_ = std::move(catalog);
  loading_ = false;
  spinner_->stop();
  // An empty catalog is shown as the failure alert, not as an empty list.
  if (catalog_.models.empty()) {
    showFailure(QStringLiteral("暂无可用模型"));
    return;
  }
  brands_ = modelsByBrand(catalog_.models);
  // A new catalog starts at the brand level with nothing highlighted.
  openBrand_.reset();
  highlighted_.reset();
  rebuildRows();
  list_->show();
  relayout();
}

void ModelMenu::showFailure(QString message) {
  if (closing_) return;
  loading_ = false;
  spinner_->stop();
  failure_ = std::move(message);
  // The failure state drops rows and the facts card; relayout then sizes only the alert.
  clearRows();
  list_->hide();
  if (facts_) facts_->deleteLater();
  facts_.clear();
  factsScroll_->hide();
  relayout();
  update();
}

void ModelMenu::closeWith(std::optional<QString> id) {
  if (closing_) return;
  // closing_ turns later calls into no-ops. onClosed is moved out before it runs, so a re-entrant
  // call finds it empty, and it runs last, after the menu is hidden and handed off.
  closing_ = true;
  spinner_->stop();
  hide();
  auto closed = std::move(onClosed);
  onClosed = nullptr;
  if (RootOverlay* overlay = RootOverlay::existing(this); overlay && overlay->contains(this)) {
    overlay->remove(this);
  } else {
    deleteLater();
  }
  if (closed) closed(std::move(id));
}

// A linear search; the pointer stays valid until showCatalog replaces brands_.
const ModelBrand* ModelMenu::brandOf(const QString& key) const {
  for (const ModelBrand& brand : brands_) {
    if (brand.key == key) return &brand;
  }
  return nullptr;
}

void ModelMenu::openBrandKey(const QString& key) {
  // An unknown brand key changes nothing.
  if (!brandOf(key)) return;
  openBrand_ = key;
  highlighted_.reset();
  rebuildRows();
  rebuildFacts();
  relayout();
}

void ModelMenu::returnToBrands() {
  openBrand_.reset();
  highlighted_.reset();
  rebuildRows();
  rebuildFacts();
  relayout();
}

void ModelMenu::highlight(const QString& id) {
  // Highlighting works only inside an open brand. Repeating the same id returns early, so hovering
  // over a row again does not rebuild the facts card.
  if (!openBrand_ || highlighted_ == id) return;
  const ModelBrand* brand = brandOf(*openBrand_);
  if (!brand || !findModel(brand->models, id)) return;
  highlighted_ = id;
  // Tints are updated in place rather than rebuilding the rows, so focus and scroll position
  // survive.
  for (ModelMenuRow* row : rows()) {
    if (row->kind() == ModelMenuRow::Kind::Model) row->setTinted(row->key == id);
  }
  rebuildFacts();
  relayout();
}

void ModelMenu::clearRows() {
  // A count above 1 spares the trailing stretch. Widgets are hidden now but deleted later, because
  // this can run inside a row's own handler, for example a brand row's tap leading to
  // openBrandKey.
  while (listLayout_->count() > 1) {
    QLayoutItem* item = listLayout_->takeAt(0);
    if (QWidget* widget = item->widget()) {
      widget->hide();
      widget->deleteLater();
    }
    delete item;
  }
}

std::vector<ModelMenuRow*> ModelMenu::rows() const {
  std::vector<ModelMenuRow*> result;
  for (int index = 0; index < listLayout_->count(); ++index) {
    // qobject_cast yields null for the stretch, whose item has no widget, so only rows are
    // returned.
    if (auto* row = qobject_cast<ModelMenuRow*>(listLayout_->itemAt(index)->widget())) result.push_back(row);
  }
  return result;
}

void ModelMenu::rebuildRows() {
  clearRows();
  QPointer<ModelMenu> self(this);
  int position = 0;
  // The position counter keeps rows in order ahead of the stretch.
  auto add = [&](ModelMenuRow* row) { listLayout_->insertWidget(position++, row); };
  if (!openBrand_) {
    for (const ModelBrand& brand : brands_) {
      auto* row = new ModelMenuRow(ModelMenuRow::Kind::Brand, brand.name(), brand.first(), inputs_.baseUrl, listContent_);
      row->key = brand.key;
      const QString key = brand.key;
      row->onActivate = [self, key] {
        if (self) self->openBrandKey(key);
      };
      add(row);
    }
  } else if (const ModelBrand* brand = brandOf(*openBrand_)) {
    // The back row carries the brand's name and an empty entry; the constructor gives Back rows no
    // logo.
    auto* back = new ModelMenuRow(ModelMenuRow::Kind::Back, brand->name(), Json::object(), inputs_.baseUrl, listContent_);
    back->onActivate = [self] {
      if (self) self->returnToBrands();
    };
    add(back);
    for (const Json& model : brand->models) {
      const QString id = modelId(model);
      auto* row = new ModelMenuRow(ModelMenuRow::Kind::Model, modelText(model, "display_name"), model, inputs_.baseUrl,
                                   listContent_);
      row->key = id;
      // chosen marks the catalog's current selection. The tint follows the highlight when there is
      // one; otherwise it falls on the chosen row.
      row->chosen = id == catalog_.selected;
      row->meta_ = new ModelRowMeta(model, row->chosen, row);
      row->setTinted(highlighted_ ? *highlighted_ == id : row->chosen);
      row->onActivate = [self, id] {
        if (self) self->closeWith(id);
      };
      row->onHighlight = [self, id] {
        if (self) self->highlight(id);
      };
      add(row);
    }
  }
  // A new level starts at the top.
  list_->verticalScrollBar()->setValue(0);
}

// The old card's submenu is closed before the card goes. A new card is built only when a model of
// the open brand is highlighted and the placement has room for it.
void ModelMenu::rebuildFacts() {
  if (facts_) {
    facts_->closeSubmenu();
    facts_->hide();
    facts_->deleteLater();
  }
  facts_.clear();
  const ModelBrand* brand = openBrand_ ? brandOf(*openBrand_) : nullptr;
  const Json* model = brand && highlighted_ ? findModel(brand->models, *highlighted_) : nullptr;
  if (!model || !placement_.factsFit) {
    factsScroll_->hide();
    return;
  }
  const QString id = modelId(*model);
  ModelFactsInputs inputs;
  inputs.model = *model;
  // A previously picked effort is looked up by model id.
  auto effort = inputs_.efforts.find(id);
  if (effort != inputs_.efforts.end()) inputs.effort = effort->second;
  inputs.contextTokens = inputs_.contextTokens;
  QPointer<ModelMenu> self(this);
  if (inputs_.onEffort) {
    inputs.onEffort = [self, id](ReasoningEffort chosen) {
      if (!self) return;
      // The chooser remembers the effort for the rest of its life, also after a re-highlight.
      self->inputs_.efforts[id] = chosen;
      // The action is copied before the call, and self is checked again after it, because the
      // action may change inputs_ or close the menu.
      auto action = self->inputs_.onEffort;
      action(id, chosen);
      if (self) self->closeWith(id);
    };
  }
  if (inputs_.onContext) {
    inputs.onContext = [self, id](qint64 tokens) {
      if (!self) return;
      self->inputs_.contextTokens = tokens;
      auto action = self->inputs_.onContext;
      action(id, tokens);
      if (self) self->closeWith(id);
    };
  }
  // setWidget then moves the card into the facts scroll area.
  facts_ = new ModelFacts(std::move(inputs), this);
  // Submenus open away from the list, over free space.
  facts_->setSubmenuPrefersLeft(placement_.factsOnLeft);
  factsScroll_->setWidget(facts_);
  // As with the list content, setWidget turns background filling on, so it is turned off again.
  facts_->setAutoFillBackground(false);
  factsScroll_->show();
}

void ModelMenu::relayout() {
  if (!window_) return;
  setGeometry(window_->rect());
  // Without an anchor, placement starts from a zero-size point at the window's centre.
  const QRectF anchor = inputs_.anchor ? inputs_.anchor() : QRectF(width() / 2.0, height() / 2.0, 0, 0);
  const bool hadFit = placement_.factsFit;
  placement_ = placeModelMenu(QSizeF(size()), anchor, inputs_.placeAbove);
  // When the facts card starts or stops fitting after a resize, it is built or dropped; while
  // loading there are no rows to describe.
  if (hadFit != placement_.factsFit && !loading_) {
    rebuildFacts();
  }

  if (!failure_.isEmpty()) {
    // The alert is at most 320 wide, with 20 of margin on each side, and is centred at 132 high; a
    // window 300 wide gets an alert 260 wide at x = 20.
    const double alertWidth = std::min(width() - 40.0, 320.0);
    alertRect_ = QRectF((width() - alertWidth) / 2, (height() - 132) / 2.0, alertWidth, 132);
    menuRect_ = QRectF();
    factsRect_ = QRectF();
    update();
    return;
  }
  double menuHeight = kLoadingHeight;
  if (!loading_) {
    // The card's height is the two paddings plus each row's height and spacing. Three rows of 36
    // with spacing 1 give 12 + 3 × 37 = 123, capped at maxHeight.
    const int rowWidth = int(placement_.menuWidth) - kListPadding;
    menuHeight = 2 * kListPadding;
    for (ModelMenuRow* row : rows()) {
      const int rowHeight = row->heightForWidth(rowWidth);
      row->setFixedHeight(rowHeight);
      menuHeight += rowHeight + listLayout_->spacing();
    }
  }
  menuHeight = std::min(menuHeight, placement_.maxHeight);
  menuRect_ = placement_.panelRect(placement_.menuLeft, placement_.menuWidth, menuHeight);
  list_->setGeometry(menuRect_.toRect().adjusted(kListPadding / 2, kListPadding, -kListPadding / 2, -kListPadding));
  // Before the first show the viewport can be 0 wide, and then the current width is kept. A fixed
  // width makes rows wrap to the viewport.
  listContent_->setFixedWidth(list_->viewport()->width() > 0 ? list_->viewport()->width() : listContent_->width());

  if (facts_ && placement_.factsFit) {
    // The gap comes out of the facts width. On the right the card shifts by the gap; on the left
    // it keeps its left edge and ends the gap short of the list.
    const double factsWidth = placement_.factsWidth - kFactsGap;
    const double left = placement_.factsOnLeft ? placement_.factsLeft : placement_.factsLeft + kFactsGap;
    const double factsHeight = std::min<double>(facts_->heightForWidth(int(factsWidth)), placement_.maxHeight);
    factsRect_ = placement_.panelRect(left, factsWidth, factsHeight);
    // The scroll area sits one pixel inside the painted card.
    factsScroll_->setGeometry(factsRect_.toRect().adjusted(1, 1, -1, -1));
    factsScroll_->show();
  } else {
    factsRect_ = QRectF();
    factsScroll_->hide();
  }
  update();
}

// Returns null whenever the facts card is hidden.
ModelFacts* ModelMenu::facts() const { return facts_ && factsScroll_->isVisibleTo(this) ? facts_.data() : nullptr; }
QRect ModelMenu::menuRect() const { return menuRect_.toRect(); }
QRect ModelMenu::factsRect() const { return factsRect_.toRect(); }

void ModelMenu::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const AppTheme& theme = AppTheme::of(this);
  const ColorScheme& scheme = theme.colorScheme;
  if (!failure_.isEmpty()) {
    paintPickerCard(painter, alertRect_, theme, 16);
    painter.setFont(pickerFont(this, 14));
    painter.setPen(scheme.onSurface());
    // The text area leaves 60 at the bottom for the button.
    painter.drawText(alertRect_.adjusted(20, 22, -20, -60), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, failure_);
    // The close button is 72 × 32, set 20 in from the right and bottom; mousePressEvent rebuilds
    // the same rectangle for hit testing.
    const QRectF button(alertRect_.right() - 20 - 72, alertRect_.bottom() - 20 - 32, 72, 32);
    painter.setPen(Qt::NoPen);
    painter.setBrush(HalvexStyle::hoverTint(scheme));
    painter.drawRoundedRect(button, 16, 16);
    painter.setPen(scheme.onSurface());
    painter.setFont(pickerFont(this, 13, 500));
    painter.drawText(button, Qt::AlignCenter, QStringLiteral("关闭"));
    return;
  }
  if (!menuRect_.isEmpty()) paintPickerCard(painter, menuRect_, theme);
  if (!factsRect_.isEmpty()) paintPickerCard(painter, factsRect_, theme);
  if (loading_ && !menuRect_.isEmpty()) {
    const QRectF ring(menuRect_.center().x() - 11, menuRect_.center().y() - 11, 22, 22);
    painter.setPen(QPen(scheme.primary(), 2.5, Qt::SolidLine, Qt::RoundCap));
    painter.setBrush(Qt::NoBrush);
    // QPainter angles count sixteenths of a degree, so a negative start moves the 270-degree arc
    // clockwise as spinnerAngle_ grows.
    painter.drawArc(ring, -spinnerAngle_ * 16, 270 * 16);
  }
}

void ModelMenu::mousePressEvent(QMouseEvent* event) {
  const QPointF at = event->position();
  if (!failure_.isEmpty()) {
    const QRectF button(alertRect_.right() - 20 - 72, alertRect_.bottom() - 20 - 32, 72, 32);
    // In the failure state, a click on the button or outside the alert closes the menu; a click on
    // the alert's body does nothing.
    if (button.contains(at) || !alertRect_.contains(at)) closeWith(std::nullopt);
    return;
  }
  // Clicks inside either card or the open submenu are kept; any other click closes the menu with
  // no choice.
  if (menuRect_.contains(at) || factsRect_.contains(at)) return;
  if (facts_ && facts_->openSubmenu() && facts_->openSubmenu()->geometry().contains(at.toPoint())) return;
  closeWith(std::nullopt);
}

void ModelMenu::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    // The first Escape closes only an open submenu; the next one closes the menu.
    if (facts_ && facts_->openSubmenu()) {
      facts_->closeSubmenu();
      return;
    }
    closeWith(std::nullopt);
    return;
  }
  if (event->key() == Qt::Key_Left && openBrand_) {
    returnToBrands();
    // returnToBrands rebuilt the rows, so rows() is read anew and focus goes to the first brand
    // row.
    if (!rows().empty()) rows().front()->setFocus(Qt::TabFocusReason);
    return;
  }
  if (event->key() == Qt::Key_Down || event->key() == Qt::Key_Up) {
    auto shown = rows();
    if (!shown.empty()) {
      // With no focused row the index is -1, so both Down and Up land on row 0. Moves clamp at the
      // ends without wrapping: with 5 rows and focus on row 4, Down stays on 4.
      int index = -1;
      for (std::size_t each = 0; each < shown.size(); ++each) {
        if (shown[each]->hasFocus()) index = int(each);
      }
      index = event->key() == Qt::Key_Down ? std::min(int(shown.size()) - 1, index + 1) : std::max(0, index - 1);
      shown[std::size_t(index)]->setFocus(Qt::TabFocusReason);
      // Keeps 4 pixels of margin above and below the focused row.
      list_->ensureWidgetVisible(shown[std::size_t(index)], 0, 4);
      return;
    }
  }
  QWidget::keyPressEvent(event);
}

// ---- ModelMenuRow ----

ModelMenuRow::ModelMenuRow(Kind kind, QString text, const Json& logoEntry, QUrl baseUrl, QWidget* parent)
    : QWidget(parent), kind_(kind), text_(std::move(text)) {
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  if (kind_ != Kind::Back) {
    // Only an object holding logo_url gives a logo; brand rows pass brand.first() as their entry.
    const Json logo = logoEntry.is_object() && logoEntry.contains("logo_url") ? logoEntry["logo_url"] : Json();
    logo_ = new ModelLogo(logo, std::move(baseUrl), this);
  }
}

void ModelMenuRow::setTinted(bool value) {
  tinted = value;
  update();
}

// 10 of margin, 16 for the logo or back chevron, and an 8 gap give 34.
double ModelMenuRow::textLeft() const { return 10 + 16 + 8; }

// Reserves 10 on the right, 20 for a brand's chevron, and the meta's width (capped) plus 8, with
// at least 20 left for text. At width 234 with a meta hint of 120, the cap is 0.42 × 246 = 103.32,
// so the text width is 224 − 111.32 − 34 = 78.68.
double ModelMenuRow::textWidth(int width) const {
  double right = width - 10;
  if (kind_ == Kind::Brand) right -= 20;
  if (meta_) {
    // The meta may take at most 42 % of the menu.
    const double metaWidth = std::min<double>(meta_->sizeHint().width(), 0.42 * (width + 2 * kListPadding));
    right -= metaWidth + 8;
  }
  return std::max(20.0, right - textLeft());
}

int ModelMenuRow::heightForWidth(int width) const {
  // Model names wrap to at most two lines and other rows use one. A null painter makes
  // paintWrapped only measure; 12 of padding is added, with kRowMinHeight as the floor.
  const int lines = kind_ == Kind::Model ? 2 : 1;
  const double text = paintWrapped(nullptr, QRectF(0, 0, textWidth(width), 1000), text_,
                                   pickerFont(this, kRowTextSize, chosen ? 600 : 400), lines);
  return std::max<int>(int(ModelMenu::kRowMinHeight), int(std::ceil(text + 12)));
}

QSize ModelMenuRow::sizeHint() const { return QSize(240, heightForWidth(240)); }

void ModelMenuRow::placeMeta() {
  if (logo_) logo_->move(10, (height() - 16) / 2);
  if (!meta_) return;
  // The same cap as textWidth, so the text and the meta do not overlap.
  const int metaWidth = std::min<int>(meta_->sizeHint().width(), int(0.42 * (width() + 2 * kListPadding)));
  meta_->setGeometry(width() - 10 - metaWidth, (height() - meta_->sizeHint().height()) / 2, metaWidth,
                     meta_->sizeHint().height());
}

void ModelMenuRow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const int wanted = heightForWidth(width());
  // The height is set only when it differs, so the resize this triggers does not repeat.
  if (height() != wanted) setFixedHeight(wanted);
  placeMeta();
}

void ModelMenuRow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const ColorScheme& scheme = AppTheme::of(this).colorScheme;
  const QRectF box = QRectF(rect()).adjusted(0, 0, 0, 0);
  // A row lights up when highlighted, hovered or focused; the highlight uses the stronger alpha,
  // 0.08 against 0.05.
  const bool lit = tinted || hover_->isHovered() || hasFocus();
  if (lit) {
    painter.setPen(Qt::NoPen);
    QColor tint = scheme.onSurface();
    tint.setAlphaF(tinted ? 0.08 : 0.05);
    painter.setBrush(tint);
    painter.drawRoundedRect(box, 7, 7);
  }
  const QFont font = pickerFont(this, kRowTextSize, (chosen || kind_ == Kind::Back) ? 600 : 400);
  if (kind_ == Kind::Back) {
    AppIcon::paint(painter, QRectF(10, (height() - 16) / 2.0, 16, 16), QStringLiteral("chevron-left"),
                   scheme.onSurfaceVariant(), 16);
  }
  const double available = textWidth(width());
  const int lines = kind_ == Kind::Model ? 2 : 1;
  const double textHeight = paintWrapped(nullptr, QRectF(0, 0, available, 1000), text_, font, lines);
  paintWrapped(&painter, QRectF(textLeft(), (height() - textHeight) / 2.0, available, textHeight), text_, font, lines,
               scheme.onSurface());
  if (kind_ == Kind::Brand) {
    AppIcon::paint(painter, QRectF(width() - 10 - 16, (height() - 16) / 2.0, 16, 16), QStringLiteral("chevron-right"),
                   scheme.onSurfaceVariant(), 16);
  }
}

void ModelMenuRow::mousePressEvent(QMouseEvent* event) {
  // Accepted, so the release (the tap) comes back to this row.
  event->accept();
}

void ModelMenuRow::mouseReleaseEvent(QMouseEvent* event) {
  // Only a left-button release inside the row activates it. The copy keeps the closure alive while
  // it runs, even if the call changes onActivate.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onActivate) {
    auto activate = onActivate;
    activate();
  }
}

void ModelMenuRow::highlightOnEntering() {
  if (onHighlight) {
    auto highlight = onHighlight;
    highlight();
  }
}

// Keyboard focus highlights a row as hovering does, so arrow keys also update the facts card.
void ModelMenuRow::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  update();
  if (onHighlight) {
    auto highlight = onHighlight;
    highlight();
  }
}

void ModelMenuRow::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) && onActivate) {
    auto activate = onActivate;
    activate();
    return;
  }
  // The list's scroll area would take the arrows for scrolling; the menu moves the focus instead.
  for (QWidget* each = parentWidget(); each; each = each->parentWidget()) {
    if (auto* menu = qobject_cast<ModelMenu*>(each)) {
      QKeyEvent forwarded(event->type(), key, event->modifiers(), event->text());
      QCoreApplication::sendEvent(menu, &forwarded);
      return;
    }
  }
  event->ignore();
}

// ---- ModelRowMeta ----

namespace {
constexpr double kTagTextSize = 11;
constexpr double kStatusSize = 12;
}  // namespace

ModelRowMeta::ModelRowMeta(const Json& model, bool current, QWidget* parent)
    : QWidget(parent), model_(model), current_(current), tag_(modelText(model, "picker_tag")) {
  setAttribute(Qt::WA_TransparentForMouseEvents, false);
  const QString icon = modelText(model, "picker_tag_icon");
  if (!tag_.isEmpty() && !icon.isEmpty()) {
    // Bytes that are no picture leave the tag without an icon.
    const QByteArray bytes = QByteArray::fromBase64(icon.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!bytes.isEmpty()) tagIcon_.loadFromData(bytes);
  }
  const QString details = statusDetails(model);
  // The status details become the tooltip; event() swallows tooltip requests when the text is
  // empty.
  setToolTip(details);
}

// A tag colour from the model wins, and the foreground is derived from it; otherwise the theme's
// secondary container roles apply.
QColor ModelRowMeta::tagBackground() const {
  if (auto color = tagColor(model_)) return *color;
  return AppTheme::of(this).colorScheme.color(SchemeRole::SecondaryContainer);
}

QColor ModelRowMeta::tagForeground() const {
  if (auto color = tagColor(model_)) return tagTextColor(*color);
  return AppTheme::of(this).colorScheme.color(SchemeRole::OnSecondaryContainer);
}

QString ModelRowMeta::statusLabel() const { return modelStatus(AppTheme::of(this).colorScheme, model_).label; }

// The width adds the tag text plus 12, an icon of 13 plus 3, a 6 gap, the status text, and 4 plus
// 16 for the check. A 30-wide tag with an icon, a 40-wide status and the check give 124, at a
// fixed height of 18.
QSize ModelRowMeta::sizeHint() const {
  double width = 0;
  if (!tag_.isEmpty()) {
    width += QFontMetricsF(pickerFont(this, kTagTextSize, 500)).horizontalAdvance(tag_) + 12;
    if (!tagIcon_.isNull()) width += 13 + 3;
    width += 6;
  }
  width += QFontMetricsF(pickerFont(this, kStatusSize)).horizontalAdvance(statusLabel());
  if (current_) width += 4 + 16;
  return QSize(int(std::ceil(width)), 18);
}

void ModelRowMeta::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const ColorScheme& scheme = AppTheme::of(this).colorScheme;
  // Laid out from the right, so what does not fit is the tag's start.
  double right = width();
  if (current_) {
    AppIcon::paint(painter, QRectF(right - 16, (height() - 16) / 2.0, 16, 16), QStringLiteral("check"), scheme.primary(), 16);
    right -= 16 + 4;
  }
  const ModelStatus status = modelStatus(scheme, model_);
  const QFont statusFont = pickerFont(this, kStatusSize);
  const double statusWidth = QFontMetricsF(statusFont).horizontalAdvance(status.label);
  painter.setFont(statusFont);
  painter.setPen(status.color);
  painter.drawText(QRectF(right - statusWidth, 0, statusWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft,
                   status.label);
  right -= statusWidth + 6;
  // The tag is drawn only when more than 12 pixels remain; the chip is clipped to what is left,
  // and its text is elided.
  if (tag_.isEmpty() || right <= 12) return;
  const QFont tagFont = pickerFont(this, kTagTextSize, 500);
  const double textWidth = QFontMetricsF(tagFont).horizontalAdvance(tag_);
  // The chip holds the text plus 12 of padding, and 16 more for an icon.
  double chipWidth = textWidth + 12 + (tagIcon_.isNull() ? 0 : 16);
  chipWidth = std::min(chipWidth, right);
  const QRectF chip(right - chipWidth, (height() - 16) / 2.0, chipWidth, 16);
  painter.setPen(Qt::NoPen);
  painter.setBrush(tagBackground());
  painter.drawRoundedRect(chip, 5, 5);
  double textLeft = chip.left() + 6;
  if (!tagIcon_.isNull()) {
    painter.drawImage(QRectF(textLeft, chip.top() + 1.5, 13, 13), tagIcon_);
    textLeft += 16;
  }
  painter.setFont(tagFont);
  painter.setPen(tagForeground());
  painter.drawText(QRectF(textLeft, chip.top(), chip.right() - textLeft - 4, chip.height()), Qt::AlignVCenter | Qt::AlignLeft,
                   QFontMetricsF(tagFont).elidedText(tag_, Qt::ElideRight, chip.right() - textLeft - 4));
}

bool ModelRowMeta::event(QEvent* event) {
  // Consuming the tooltip event when there is no text keeps an empty tooltip from showing.
  if (event->type() == QEvent::ToolTip && toolTip().isEmpty()) return true;
  return QWidget::event(event);
}

}  // namespace halvex
