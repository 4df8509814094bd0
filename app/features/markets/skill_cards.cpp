/*
 * Paints skill cards onto one widget, as a grid or as a single horizontal strip, reading each
 * entry from a marketplace state's catalogue through a list of catalogue places. show() stores the
 * state, the places and the geometry, then sizes the widget. cardRect and actionRect work every
 * box out from those numbers alone, so painting, hit tests and tooltips all agree on where a card
 * and its control sit. Mouse moves track the hovered card and whether the pointer is on its action
 * box. A press and a release on the same card, both on the action box or both off it, emit
 * actionPressed or opened with the catalogue place. skillCardAction picks the control from the
 * form and the install state.
 */
#include "app/features/markets/skill_cards.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>
#include <QToolTip>

#include "app/core/theme/app_theme.h"
#include "app/core/widgets/app_icon.h"
#include "app/features/markets/skill_mark.h"

namespace halvex {

namespace {

// Inner margin of a card on every side; the action box is also inset this far from the card's
// right edge.
constexpr int kPadding = 14;
// Side of the skill mark square; actionRect and paintCard both use it to line the action box up
// with the mark row.
constexpr int kMark = 42;
// Side of the square action box. In the non-compact forms it sits (42 - 28) / 2 = 7 pixels below
// the top padding, so it is centred on the mark.
constexpr int kAction = 28;

// TEXT in at most LINES lines of BOX's width from its top, the last one cut with an ellipsis.
void drawLines(QPainter& painter, const QRectF& box, const QString& text, int lines) {
  // The metrics come from the painter's current font, so callers must set the font before calling.
  const QFontMetricsF metrics(painter.font());
  QTextLayout layout(text, painter.font());
  layout.beginLayout();
  double y = box.top();
  for (int line = 0; line < lines; ++line) {
    QTextLine textLine = layout.createLine();
    // The text ran out before LINES lines were used, so fewer lines are drawn.
    if (!textLine.isValid()) break;
    textLine.setLineWidth(box.width());
    // On the last allowed line, if this layout line ends before the text does, the whole remainder
    // is drawn here and elided. For example, with lines = 2 and a long description, line two shows
    // everything from its start, cut with an ellipsis at the box width.
    if (line == lines - 1 && textLine.textStart() + textLine.textLength() < text.size()) {
      // simplified() folds newlines and runs of whitespace, so the remainder can be drawn as one
      // line.
      const QString rest = text.mid(textLine.textStart()).simplified();
      painter.drawText(QPointF(box.left(), y + metrics.ascent()), metrics.elidedText(rest, Qt::ElideRight, box.width()));
      break;
    }
    // trimmed() drops the break space a layout line keeps at its end, along with any leading
    // spaces.
    painter.drawText(QPointF(box.left(), y + metrics.ascent()),
                     text.mid(textLine.textStart(), textLine.textLength()).trimmed());
    // Lines advance by the font's line spacing, the same unit callers use to size BOX.
    y += metrics.lineSpacing();
  }
  // Closes the layout opened above; the early break still reaches this line.
  layout.endLayout();
}

}  // namespace

// Only Tile and Compact turn an installed card's control into the menu. Featured and
// NarrowFeatured show the inert Installed mark once the skill is installed, and every form shows
// Install when it is not. For example, (Featured, true) gives Installed and (Compact, true) gives
// Menu.
SkillCardAction skillCardAction(SkillCardForm form, bool installed) {
  if ((form == SkillCardForm::Tile || form == SkillCardForm::Compact) && installed) return SkillCardAction::Menu;
  return installed ? SkillCardAction::Installed : SkillCardAction::Install;
}

// Menu breaks out of the switch and gets the general "skill actions" tooltip.
QString skillCardActionTooltip(SkillCardAction action) {
  switch (action) {
    case SkillCardAction::Install: return QStringLiteral("安装技能");
    case SkillCardAction::Installed: return QStringLiteral("已安装");
    case SkillCardAction::Menu: break;
  }
  return QStringLiteral("技能操作");
}

// Mouse tracking makes mouseMoveEvent arrive with no button held, which drives the hover state.
// Height-for-width lets a vertical layout ask heightForWidth for the grid's height.
SkillCardGrid::SkillCardGrid(SkillCardForm form, QWidget* parent) : QWidget(parent), form_(form) {
  setObjectName(QStringLiteral("skillCardGrid"));
  setMouseTracking(true);
  QSizePolicy policy(QSizePolicy::Preferred, horizontal_ ? QSizePolicy::Fixed : QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

// Hover and press indices are reset because they index the old places list.
void SkillCardGrid::show(const SkillMarketplaceState* state, std::vector<int> places, int columns, int cardHeight,
                         int gap, int cardWidth, bool horizontal) {
  state_ = state;
  places_ = std::move(places);
  // Clamping to at least one column keeps the divisions in cardWidthFor, heightForWidth, cardRect
  // and hitCard away from zero.
  columns_ = std::max(1, columns);
  cardHeight_ = cardHeight;
  gap_ = gap;
  fixedCardWidth_ = cardWidth;
  horizontal_ = horizontal;
  hovered_ = -1;
  pressed_ = -1;
  if (horizontal_) {
    const int count = int(places_.size());
    // Strip width is count × width + (count − 1) × gap. For example, four cards 276 wide with a
    // gap of 12 give 1104 + 36 = 1140, and an empty list gives 0.
    setFixedSize(std::max(0, count * fixedCardWidth_ + std::max(0, count - 1) * gap_), cardHeight_);
  } else {
    // Removes any fixed size left by an earlier horizontal show, so the layout can size the grid
    // again.
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  }
  updateGeometry();
  update();
}

// A fixed width wins. Otherwise the width left after the gaps is split evenly. For example, width
// 1064, 4 columns and gap 14 give (1064 − 42) / 4 = 255, never less than 1.
int SkillCardGrid::cardWidthFor(int width) const {
  if (fixedCardWidth_ > 0) return fixedCardWidth_;
  return std::max(1, (width - (columns_ - 1) * gap_) / columns_);
}

// The height depends only on the count and the columns, so the width argument is ignored. For
// example, 10 places in 4 columns make 3 rows: 3 × 120 + 2 × 14 = 388. No places gives 0.
int SkillCardGrid::heightForWidth(int) const {
  if (horizontal_) return cardHeight_;
  const int rows = (int(places_.size()) + columns_ - 1) / columns_;
  return rows == 0 ? 0 : rows * cardHeight_ + (rows - 1) * gap_;
}

// A vertical grid prefers 240 pixels per column. A strip reports the fixed size show() gave it.
QSize SkillCardGrid::sizeHint() const {
  if (horizontal_) return size();
  return {columns_ * 240, heightForWidth(width())};
}

// Cards are laid out row by row. For example, index 5 with 4 columns is row 1, column 1, at x =
// cardWidth + gap and y = cardHeight + gap.
QRect SkillCardGrid::cardRect(int index) const {
  const int cardWidth = cardWidthFor(width());
  if (horizontal_) return {index * (cardWidth + gap_), 0, cardWidth, cardHeight_};
  const int row = index / columns_;
  const int column = index % columns_;
  return {column * (cardWidth + gap_), row * (cardHeight_ + gap_), cardWidth, cardHeight_};
}

// Compact rows centre the box vertically on the card. Other forms align it with the mark. right()
// is left + width − 1, hence the + 1, which puts the box exactly kPadding from the card's edge.
QRect SkillCardGrid::actionRect(int index) const {
  const QRect box = cardRect(index);
  if (form_ == SkillCardForm::Compact) {
    return {box.right() - kPadding - kAction + 1, box.center().y() - kAction / 2, kAction, kAction};
  }
  return {box.right() - kPadding - kAction + 1, box.top() + kPadding + (kMark - kAction) / 2, kAction, kAction};
}

// Divides by the card stride to guess the index, then checks that the card's rectangle really
// holds the point, so a point in a gap hits nothing. For example, card width 239 and gap 14 with x
// = 245 give column 0, but the card ends at x = 238, so the result is −1.
int SkillCardGrid::hitCard(const QPoint& point) const {
  if (places_.empty()) return -1;
  const int cardWidth = cardWidthFor(width());
  int index;
  if (horizontal_) {
    index = point.x() / (cardWidth + gap_);
  } else {
    const int row = point.y() / (cardHeight_ + gap_);
    const int column = point.x() / (cardWidth + gap_);
    // Without this check a point right of the last column would wrap into the next row's first
    // card.
    if (column >= columns_) return -1;
    index = row * columns_ + column;
  }
  if (index < 0 || index >= int(places_.size()) || !cardRect(index).contains(point)) return -1;
  return index;
}

void SkillCardGrid::paintEvent(QPaintEvent* event) {
  // Nothing is painted before show() has set a state, or after the guarded state has been
  // destroyed.
  if (!state_) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRect exposed = event->rect();
  const int cardWidth = cardWidthFor(width());
  int first = 0;
  int last = int(places_.size()) - 1;
  // Only the rows in view are painted: a catalogue of thousands costs what a screenful costs.
  if (!horizontal_) {
    // First and last are widened to whole rows around the exposed band and clamped to the places.
    // For example, exposed.top() 300 with stride 134 starts at row 2, index 2 × columns.
    first = std::max(0, exposed.top() / (cardHeight_ + gap_)) * columns_;
    last = std::min(last, (exposed.bottom() / (cardHeight_ + gap_) + 1) * columns_ + columns_ - 1);
  } else {
    // A strip works the same way by columns, from exposed.left() and exposed.right().
    first = std::max(0, exposed.left() / (cardWidth + gap_));
    last = std::min(last, exposed.right() / (cardWidth + gap_) + 1);
  }
  for (int index = first; index <= last; ++index) paintCard(painter, index, cardRect(index));
}

// Draws, in order, the card background, the mark, the action icon, the name, then the lower text
// for the form: a compact description, a full-width description, or a description with a
// category-and-fee footer.
void SkillCardGrid::paintCard(QPainter& painter, int index, const QRect& box) const {
  const AppTheme& theme = AppTheme::of(this);
  const ColorScheme& scheme = theme.colorScheme;
  // The card index selects a catalogue place, and the place selects the entry.
  const MarketplaceSkill& skill = state_->catalogue()[places_[index]];
  const bool installed = state_->installed().contains(skill.id);
  const bool hovered = index == hovered_;

  painter.setPen(QPen(scheme.outlineVariant(), 1));
  painter.setBrush(hovered ? scheme.surfaceContainerLow() : scheme.surface());
  // The half-pixel inset puts the 1-pixel pen on pixel centres inside the box, so the border is
  // neither blurred nor clipped.
  painter.drawRoundedRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);

  const QRect inner = box.adjusted(kPadding, kPadding, -kPadding, -kPadding);
  // Compact rows centre the mark vertically. The other forms pin it to the top padding.
  const QRectF mark(inner.left(), form_ == SkillCardForm::Compact ? box.center().y() - kMark / 2.0 : inner.top(), kMark, kMark);
  paintSkillMark(painter, mark, skill.name, skill.icon, this);

  const QRect action = actionRect(index);
  const SkillCardAction kind = skillCardAction(form_, installed);
  const QString actionIcon = kind == SkillCardAction::Menu ? QStringLiteral("dots")
                             : kind == SkillCardAction::Installed ? QStringLiteral("check")
                                                                  : QStringLiteral("plus");
  // The hover chip shows only while the pointer is on this card's action box. The Installed mark
  // answers no press, so it gets no chip.
  if (hovered && actionHovered_ && kind != SkillCardAction::Installed) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(scheme.surfaceContainerHighest());
    painter.drawRoundedRect(QRectF(action), 8, 8);
  }
  QColor actionInk = kind == SkillCardAction::Installed ? scheme.onSurfaceVariant() : scheme.onSurface();
  AppIcon::paint(painter, QRectF(action), actionIcon, actionInk, 18);

  // Name text runs from 12 pixels past the mark to 8 pixels before the action box.
  const double textLeft = mark.right() + 12;
  const double textRight = action.left() - 8;
  painter.setPen(scheme.onSurface());
  const bool compact = form_ == SkillCardForm::Compact || form_ == SkillCardForm::NarrowFeatured;
  painter.setFont(theme.font(TextStyle{.size = 15, .weight = 600}));
  const QFontMetricsF nameMetrics(painter.font());
  // The two compact forms give the name two lines; the others give it one.
  const int nameLines = compact ? 2 : 1;
  drawLines(painter, QRectF(textLeft, inner.top(), textRight - textLeft, nameMetrics.lineSpacing() * nameLines),
            skill.name, nameLines);

  painter.setFont(theme.font(TextStyle{.size = 13}));
  painter.setPen(scheme.onSurfaceVariant());
  const QFontMetricsF small(painter.font());
  if (form_ == SkillCardForm::Compact) {
    // The compact description always starts below two name lines plus 2 pixels, even when the name
    // used only one.
    const double top = inner.top() + nameMetrics.lineSpacing() * 2 + 2;
    drawLines(painter, QRectF(textLeft, top, textRight - textLeft, small.lineSpacing() * 2), skill.description, 2);
    return;
  }
  if (form_ == SkillCardForm::NarrowFeatured) {
    // NarrowFeatured puts its description under the mark, across the full inner width.
    drawLines(painter, QRectF(inner.left(), mark.bottom() + 10, inner.width(), small.lineSpacing() * 2), skill.description, 2);
    return;
  }
  // Beside the mark, under the name: two lines of description, then the category and fee.
  const double descriptionTop = inner.top() + nameMetrics.lineSpacing() + 4;
  // This description runs to the inner right edge, under the action box column, because it starts
  // below the name line.
  drawLines(painter, QRectF(textLeft, descriptionTop, inner.right() - textLeft, small.lineSpacing() * 2), skill.description, 2);
  QString footer = skill.feeLabel();
  // The footer reads "category · fee", or the fee alone when the category is empty.
  if (!skill.trimmedCategory.isEmpty()) footer = skill.trimmedCategory + QStringLiteral(" · ") + footer;
  // The baseline sits one descent above the inner bottom, so the descenders stay inside the
  // padding.
  painter.drawText(QPointF(textLeft, inner.bottom() - small.descent()),
                   small.elidedText(footer, Qt::ElideRight, inner.right() - textLeft));
}

// Repaints and resets the cursor only when the hovered card or the on-action flag changes, not on
// every move.
void SkillCardGrid::mouseMoveEvent(QMouseEvent* event) {
  const QPoint point = event->position().toPoint();
  const int hit = hitCard(point);
  const bool onAction = hit >= 0 && actionRect(hit).contains(point);
  if (hit != hovered_ || onAction != actionHovered_) {
    hovered_ = hit;
    actionHovered_ = onAction;
    setCursor(hit >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
  }
}

// Records which card was pressed and whether the press was on its action box. The release must
// match both.
void SkillCardGrid::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const QPoint point = event->position().toPoint();
  pressed_ = hitCard(point);
  pressedOnAction_ = pressed_ >= 0 && actionRect(pressed_).contains(point);
}

void SkillCardGrid::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || pressed_ < 0) return;
  const QPoint point = event->position().toPoint();
  const int hit = hitCard(point);
  // Clears the pressed card whatever happens next, so a later release without a press does
  // nothing.
  const int index = std::exchange(pressed_, -1);
  // A release over another card or a gap, or after the state is gone, emits nothing.
  if (hit != index || !state_) return;
  const int place = places_[index];
  const bool onAction = actionRect(index).contains(point);
  // A press that starts on the action box and ends on the card body, or the reverse, counts as no
  // press.
  if (onAction != pressedOnAction_) return;
  if (onAction) {
    const bool installed = state_->installed().contains(state_->catalogue()[place].id);
    // The installed mark of the install control is a disabled button: it answers nothing.
    if (skillCardAction(form_, installed) == SkillCardAction::Installed) return;
    // The global bottom-left corner of the action box is where the receiver pops up its menu.
    emit actionPressed(place, mapToGlobal(actionRect(index).bottomLeft()));
    return;
  }
  emit opened(place);
}

// Leaving the widget clears both hover flags and repaints, so no card stays highlighted.
void SkillCardGrid::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  hovered_ = -1;
  actionHovered_ = false;
  update();
}

// Tooltips are handled here only over an action box; anywhere else any shown tooltip is hidden.
// Returning true keeps QWidget from showing its own tooltip.
bool SkillCardGrid::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip && state_) {
    auto* help = static_cast<QHelpEvent*>(event);
    const int hit = hitCard(help->pos());
    if (hit >= 0 && actionRect(hit).contains(help->pos())) {
      const bool installed = state_->installed().contains(state_->catalogue()[places_[hit]].id);
      QToolTip::showText(help->globalPos(), skillCardActionTooltip(skillCardAction(form_, installed)), this);
    } else {
      QToolTip::hideText();
    }
    return true;
  }
  return QWidget::event(event);
}

}  // namespace halvex
