/*
 * Shows one model's facts beside the model list: its name and description over a divider, then
 * setting rows for interface status, reasoning effort and, only when an onContext action is given,
 * the context window. A row with an action opens a FactsSubmenu, which is created on the host
 * widget rather than on this panel and placed level with the row; at most one is open, tracked by
 * submenu_ and submenuRow_. A pick runs chooseEffort or chooseContext, which close the submenu and
 * then call the caller's action last. headerHeight is shared by heightForWidth and layoutRows, and
 * its spacing must match paintEvent's, or the rows overlap or drift from the divider.
 */
#include "app/features/composer/model_picker/model_facts.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include "app/core/theme/app_theme.h"
#include "app/core/theme/halvex_style.h"
#include "app/core/widgets/app_icon.h"
#include "app/features/composer/model_picker/model_choice_rules.h"
#include "app/features/composer/model_picker/model_picker_paint.h"

namespace halvex {

namespace {

constexpr double kTitleSize = 15;
constexpr double kDescriptionSize = 12;
constexpr double kRowGap = 2;
const QColor kCheckColor = QColor::fromRgba(0xFF009F80);

}  // namespace

// ---- ModelFacts ----

ModelFacts::ModelFacts(ModelFactsInputs inputs, QWidget* submenuHost, QWidget* parent)
    : QWidget(parent), inputs_(std::move(inputs)), submenuHost_(submenuHost), effort_(inputs_.effort) {
  // The status row gets no action, so it takes no focus, shows no chevron and only carries the
  // status details as its tooltip.
  statusRow_ = new FactsSettingRow(QStringLiteral("接口状态"), this);
  effortRow_ = new FactsSettingRow(QStringLiteral("思考强度"), this);
  if (inputs_.onEffort) effortRow_->setAction([this] { openEffortMenu(); });
  // Without onContext there is no context row: contextText gives none and heightForWidth counts
  // two rows instead of three.
  if (inputs_.onContext) {
    contextRow_ = new FactsSettingRow(QStringLiteral("上下文窗口"), this);
    contextRow_->setAction([this] { openContextMenu(); });
  }
  refreshRows();
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

// The submenu's parent is the host, not this panel, so it would outlive the panel unless closed
// here.
ModelFacts::~ModelFacts() { closeSubmenu(); }

QString ModelFacts::modelId() const { return halvex::modelId(inputs_.model); }

QString ModelFacts::statusText() const { return statusRow_->value(); }
QString ModelFacts::effortText() const { return effortRow_->value(); }
std::optional<QString> ModelFacts::contextText() const {
  if (!contextRow_) return std::nullopt;
  return contextRow_->value();
}

void ModelFacts::refreshRows() {
  const ColorScheme& scheme = AppTheme::of(this).colorScheme;
  const ModelStatus status = modelStatus(scheme, inputs_.model);
  statusRow_->setValue(status.label, status.color);
  statusRow_->setTip(statusDetails(inputs_.model));
  // The user's choice wins; otherwise the model's own default effort is what the service uses.
  const std::optional<ReasoningEffort> shown = effort_ ? effort_ : defaultEffort(inputs_.model);
  effortRow_->setValue(shown ? effortLabel(*shown) : QStringLiteral("请选择"));
  // The context value always comes from inputs_.contextTokens; chooseContext changes nothing here,
  // so this label stays until the panel is given new inputs.
  if (contextRow_) contextRow_->setValue(contextLabel(selectedContext(inputs_.contextTokens)));
}

void ModelFacts::chooseEffort(ReasoningEffort effort) {
  // Stored before refreshRows so the effort row shows the new label at once.
  effort_ = effort;
  refreshRows();
  closeSubmenu();
  if (inputs_.onEffort) {
    // The action may close the whole chooser (and this panel with it): call it last.
    auto action = inputs_.onEffort;
    action(effort);
  }
}

void ModelFacts::chooseContext(qint64 tokens) {
  closeSubmenu();
  if (inputs_.onContext) {
    auto action = inputs_.onContext;
    action(tokens);
  }
}

void ModelFacts::openEffortMenu() {
  if (!inputs_.onEffort) return;
  QStringList labels;
  for (ReasoningEffort effort : kReasoningEfforts) labels << effortLabel(effort);
  const std::optional<ReasoningEffort> shown = effort_ ? effort_ : defaultEffort(inputs_.model);
  // Stays -1 when no effort is chosen and the model has none, so no option is checked and the
  // submenu lines up its first item with the row.
  int current = -1;
  for (std::size_t index = 0; index < kReasoningEfforts.size(); ++index) {
    if (shown && kReasoningEfforts[index] == *shown) current = int(index);
  }
  // The submenu can still deliver a pick after this panel has gone, so the pointer is checked
  // first.
  QPointer<ModelFacts> self(this);
  openMenu(effortRow_, QStringLiteral("思考强度"), labels, current, [self](int index) {
    if (self) self->chooseEffort(kReasoningEfforts[std::size_t(index)]);
  });
}

void ModelFacts::openContextMenu() {
  if (!contextRow_) return;
  QStringList labels;
  const qint64 chosen = selectedContext(inputs_.contextTokens);
  int current = -1;
  for (std::size_t index = 0; index < kContextOptions.size(); ++index) {
    labels << contextLabel(kContextOptions[index]);
    if (kContextOptions[index] == chosen) current = int(index);
  }
  QPointer<ModelFacts> self(this);
  openMenu(contextRow_, contextMenuTitle(&inputs_.model), labels, current, [self](int index) {
    if (self) self->chooseContext(kContextOptions[std::size_t(index)]);
  });
}

void ModelFacts::openMenu(FactsSettingRow* row, QString title, QStringList labels, int current,
                          std::function<void(int)> choose) {
  // Opening the row whose submenu is already open keeps it; another row's request replaces the
  // open one.
  if (submenu_ && submenuRow_ == row) return;
  closeSubmenu();
  QWidget* host = submenuHost_ ? submenuHost_.data() : window();
  auto* menu = new FactsSubmenu(std::move(title), std::move(labels), current, std::move(choose), host);
  const QSize size = menu->sizeHint();
  // Level with the row: the current option (else the first) lies beside it.
  const QPoint rowTopLeft = row->mapTo(host, QPoint(0, 0));
  const QPoint panelLeft = mapTo(host, QPoint(0, 0));
  const int level = current >= 0 ? current : 0;
  // Centres the current item on the row: with the row's top at 100, a row as tall as an item and
  // itemTop(1) at 40, top is 60, which puts item 1 level with the row.
  int top = rowTopLeft.y() + (row->height() - FactsSubmenu::kItemHeight) / 2 - menu->itemTop(level);
  // A 6 px margin is kept; the inner max keeps the range valid when the submenu is taller than the
  // host, pinning it at 6.
  top = std::clamp(top, 6, std::max(6, host->height() - size.height() - 6));
  // Away from the model list when there is room, else on the other side of the panel.
  const bool preferLeft = submenuPrefersLeft_;
  const int leftSide = panelLeft.x() - size.width() - 4;
  const int rightSide = panelLeft.x() + width() + 4;
  int left = preferLeft ? leftSide : rightSide;
  // Falls back to the other side when the preferred one leaves the host: a panel at x 100 with a
  // 200 px submenu preferring left gives -104, so it opens at the right.
  if (left < 6 || left + size.width() > host->width() - 6) left = preferLeft ? rightSide : leftSide;
  left = std::clamp(left, 6, std::max(6, host->width() - size.width() - 6));
  menu->setGeometry(left, top, size.width(), size.height());
  menu->show();
  menu->raise();
  submenu_ = menu;
  submenuRow_ = row;
}

void ModelFacts::closeSubmenu() {
  // deleteLater rather than delete, because a pick reaches here from inside the submenu's own
  // mouse or key handler, and deleting it at once would destroy the widget whose handler is still
  // running.
  if (submenu_) submenu_->deleteLater();
  if (submenu_) submenu_->hide();
  submenu_.clear();
  submenuRow_.clear();
}

double ModelFacts::headerHeight(double width) const {
  const double inner = width - 2 * kPadding;
  double height = kPadding;
  // Called without a painter, paintWrapped only measures, so this sum must follow paintEvent's
  // drawing step for step.
  height += paintWrapped(nullptr, QRectF(0, 0, inner, 1000), modelText(inputs_.model, "display_name"),
                         pickerFont(this, kTitleSize, 600), 2);
  const QString description = modelText(inputs_.model, "description");
  if (!description.isEmpty()) {
    height += 4 + paintWrapped(nullptr, QRectF(0, 0, inner, 1000), description, pickerFont(this, kDescriptionSize), 2);
  }
  // paintEvent draws the 1 px divider 5 below the text; layoutRows and heightForWidth then add 1 +
  // 6 before the first row.
  return height + 10;  // the divider sits in the middle of the gap below
}

int ModelFacts::heightForWidth(int width) const {
  const int rows = contextRow_ ? 3 : 2;
  // Header, the 1 + 6 gap, each row with its trailing gap, then the bottom padding less 6.
  return int(std::ceil(headerHeight(width) + 1 + 6 + rows * (FactsSettingRow::kHeight + kRowGap) + kPadding - 6));
}

// The preferred size is always 266 wide.
QSize ModelFacts::sizeHint() const { return QSize(266, heightForWidth(266)); }

void ModelFacts::layoutRows() {
  double y = headerHeight(width()) + 1 + 6;
  for (FactsSettingRow* row : {statusRow_, effortRow_, contextRow_}) {
    if (!row) continue;
    // Rows reach 6 px into the padding on each side; the row's own 6 px text inset brings its
    // label back in line with the header text at kPadding, while its hover tint spans the wider
    // box.
    row->setGeometry(int(kPadding) - 6, int(y), width() - 2 * int(kPadding) + 12, FactsSettingRow::kHeight);
    y += FactsSettingRow::kHeight + kRowGap;
  }
}

void ModelFacts::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutRows();
}

void ModelFacts::hideEvent(QHideEvent* event) {
  // The submenu lives on the host, so hiding the panel would otherwise leave it standing alone.
  closeSubmenu();
  QWidget::hideEvent(event);
}

void ModelFacts::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const AppTheme& theme = AppTheme::of(this);
  const ColorScheme& scheme = theme.colorScheme;
  const double inner = width() - 2 * kPadding;
  double y = kPadding;
  y += paintWrapped(&painter, QRectF(kPadding, y, inner, 1000), modelText(inputs_.model, "display_name"),
                    pickerFont(this, kTitleSize, 600), 2, scheme.onSurface());
  const QString description = modelText(inputs_.model, "description");
  if (!description.isEmpty()) {
    y += 4;
    y += paintWrapped(&painter, QRectF(kPadding, y, inner, 1000), description, pickerFont(this, kDescriptionSize), 2,
                      scheme.onSurfaceVariant());
  }
  y += 5;
  // Uses the theme's divider colour when it is valid, otherwise the scheme's outline variant.
  painter.fillRect(QRectF(kPadding, y, inner, 1), theme.divider.isValid() ? theme.divider : scheme.outlineVariant());
}

// ---- FactsSettingRow ----

FactsSettingRow::FactsSettingRow(QString label, QWidget* parent) : QWidget(parent), label_(std::move(label)) {
  setMouseTracking(true);
}

void FactsSettingRow::setValue(QString text, QColor color) {
  value_ = std::move(text);
  valueColor_ = color;
  update();
}

void FactsSettingRow::setTip(QString tip) {
  tip_ = std::move(tip);
  setToolTip(tip_);
}

void FactsSettingRow::setAction(std::function<void()> open) {
  open_ = std::move(open);
  // Focus and the hand cursor come only with an action; an empty function makes the row inert
  // again.
  setFocusPolicy(open_ ? Qt::StrongFocus : Qt::NoFocus);
  setCursor(open_ ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void FactsSettingRow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const ColorScheme& scheme = AppTheme::of(this).colorScheme;
  // The tint marks only rows that open something, whether hovered or focused.
  if (open_ && (hover_->isHovered() || hasFocus())) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(HalvexStyle::hoverTint(scheme));
    painter.drawRoundedRect(QRectF(rect()), 6, 6);
  }
  const QFont labelFont = pickerFont(this, 13);
  painter.setFont(labelFont);
  painter.setPen(scheme.onSurface());
  const QRectF inner = QRectF(rect()).adjusted(6, 0, -6, 0);
  painter.drawText(inner, Qt::AlignVCenter | Qt::AlignLeft, label_);
  double right = inner.right();
  if (open_) {
    AppIcon::paint(painter, QRectF(right - 14, (height() - 14) / 2.0, 14, 14), QStringLiteral("chevron-right"),
                   scheme.onSurfaceVariant(), 14);
    right -= 18;
  }
  painter.setFont(pickerFont(this, 13));
  painter.setPen(valueColor_.isValid() ? valueColor_ : scheme.onSurfaceVariant());
  // The value starts 12 px after the label's measured width and ends before the chevron's 18 px,
  // and is elided at the right to that width; a 52 px label leaves the value starting 64 px into
  // the inner box.
  const double labelWidth = QFontMetricsF(labelFont).horizontalAdvance(label_) + 12;
  const QRectF valueBox(inner.left() + labelWidth, 0, right - inner.left() - labelWidth, height());
  painter.drawText(valueBox, Qt::AlignVCenter | Qt::AlignRight,
                   QFontMetricsF(painter.font()).elidedText(value_, Qt::ElideRight, valueBox.width()));
}

void FactsSettingRow::mousePressEvent(QMouseEvent* event) {
  if (open_ && event->button() == Qt::LeftButton) {
    // The action is copied before the call so the function object survives even if the call
    // replaces open_ or removes the row; the same copy is made in the key and entering paths.
    auto open = open_;
    open();
    return;
  }
  QWidget::mousePressEvent(event);
}

void FactsSettingRow::openOnEntering() {
  if (open_) {
    auto open = open_;
    open();
  }
}

void FactsSettingRow::keyPressEvent(QKeyEvent* event) {
  if (open_ && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space ||
                event->key() == Qt::Key_Right)) {
    auto open = open_;
    open();
    return;
  }
  QWidget::keyPressEvent(event);
}

bool FactsSettingRow::event(QEvent* event) {
  // Without details there is no tooltip at all (not an empty one).
  if (event->type() == QEvent::ToolTip && tip_.isEmpty()) return true;
  return QWidget::event(event);
}

// ---- FactsSubmenu ----

FactsSubmenu::FactsSubmenu(QString title, QStringList labels, int current, std::function<void(int)> choose,
                           QWidget* parent)
    : QWidget(parent), title_(std::move(title)), labels_(std::move(labels)), current_(current), choose_(std::move(choose)) {
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
}

QSize FactsSubmenu::sizeHint() const {
  const QFontMetricsF heading(pickerFont(this, 12, 600));
  // At least kWidth, widened when the heading plus 14 px on each side and the padding needs more.
  const int width = std::max(kWidth, int(std::ceil(heading.horizontalAdvance(title_))) + 2 * 14 + 2 * kPadding);
  return QSize(width, 2 * kPadding + kHeadingHeight + int(labels_.size()) * kItemHeight);
}

int FactsSubmenu::itemAt(const QPoint& point) const {
  if (point.x() < 0 || point.x() >= width()) return -1;
  // Points above the items, at or below the last item, or outside the width give -1; otherwise the
  // offset below padding and heading is divided by kItemHeight.
  const int offset = point.y() - kPadding - kHeadingHeight;
  if (offset < 0) return -1;
  const int index = offset / kItemHeight;
  return index < labels_.size() ? index : -1;
}

void FactsSubmenu::pick(int index) {
  // Ignores -1, so a release over the heading or Enter with nothing hovered picks nothing.
  if (index < 0 || index >= labels_.size()) return;
  // Copied because the call closes this submenu and schedules its deletion while choose_ is still
  // running.
  auto choose = choose_;
  choose(index);
}

void FactsSubmenu::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const AppTheme& theme = AppTheme::of(this);
  const ColorScheme& scheme = theme.colorScheme;
  paintPickerCard(painter, QRectF(rect()).adjusted(1, 1, -1, -1), theme, 10);
  painter.setFont(pickerFont(this, 12, 600));
  painter.setPen(scheme.onSurfaceVariant());
  painter.drawText(QRectF(kPadding + 10, kPadding, width() - 2 * kPadding - 20, kHeadingHeight),
                   Qt::AlignVCenter | Qt::AlignLeft, title_);
  painter.setFont(pickerFont(this, 13));
  for (int index = 0; index < labels_.size(); ++index) {
    const QRectF item(kPadding, itemTop(index), width() - 2 * kPadding, kItemHeight);
    if (index == hovered_) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(HalvexStyle::hoverTint(scheme));
      painter.drawRoundedRect(item, 6, 6);
    }
    painter.setPen(scheme.onSurface());
    painter.drawText(item.adjusted(10, 0, -30, 0), Qt::AlignVCenter | Qt::AlignLeft, labels_[index]);
    if (index == current_) {
      AppIcon::paint(painter, QRectF(item.right() - 26, item.top() + (kItemHeight - 16) / 2.0, 16, 16),
                     QStringLiteral("check"), kCheckColor, 16);
    }
  }
}

void FactsSubmenu::mouseMoveEvent(QMouseEvent* event) {
  const int index = itemAt(event->position().toPoint());
  if (index != hovered_) {
    hovered_ = index;
    update();
  }
}

void FactsSubmenu::leaveEvent(QEvent* event) {
  hovered_ = -1;
  update();
  QWidget::leaveEvent(event);
}

// The press is accepted so it stops here rather than reaching the parent; the pick itself happens
// on release.
void FactsSubmenu::mousePressEvent(QMouseEvent* event) { event->accept(); }

void FactsSubmenu::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) pick(itemAt(event->position().toPoint()));
}

void FactsSubmenu::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    // Down from -1 (nothing hovered) reaches the first item and stops at the last; Up stops at the
    // first, never back at -1.
    case Qt::Key_Down: hovered_ = std::min(int(labels_.size()) - 1, hovered_ + 1); update(); return;
    case Qt::Key_Up: hovered_ = std::max(0, hovered_ - 1); update(); return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space: pick(hovered_); return;
    default: QWidget::keyPressEvent(event);
  }
}

}  // namespace halvex
