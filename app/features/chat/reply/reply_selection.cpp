/*
 * Lets the user select text across several SelectableText widgets inside one area as if they were
 * one text. An event filter on the area turns presses, drags, double-clicks and shift-arrow keys
 * into an anchor and a focus Point, a unit index with a character position. apply() spreads the
 * range between them over each unit's own selected range and joins the pieces into selectedText_.
 * collectUnits rebuilds the unit list on each press and double-click, and Points index that list.
 * While text is selected or the floating actions show, the filter also watches the whole
 * application, so that a press outside the area, its toolbar or its menu hides the actions and
 * clears the selection.
 */
#include "app/features/chat/reply/reply_selection.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>
#include <cmath>

#include "app/core/theme/app_theme.h"
#include "app/features/chat/markdown/selectable_text.h"
#include "app/features/chat/reply/selection_actions.h"
#include "app/features/chat/reply/selection_menu.h"

namespace halvex {

using markdown::SelectableText;

// Pieces arrive in unit order. A newline goes before a piece whose box starts at or below the
// previous box's bottom, within half a pixel: a bottom of 40 and a next top of 39.6 give a newline
// (39.6 ≥ 39.5), while a next top of 20, such as a cell beside it in the same row, joins directly.
// Empty pieces are skipped and do not move the previous box.
QString joinSelectionPieces(const std::vector<SelectionPiece>& pieces) {
  QString text;
  std::optional<QRectF> previous;
  for (const SelectionPiece& piece : pieces) {
    if (piece.text.isEmpty()) continue;
    if (previous && piece.box.top() >= previous->bottom() - 0.5) text += QLatin1Char('\n');
    text += piece.text;
    previous = piece.box;
  }
  return text;
}

namespace {

// Pixels a press inside the selection must travel to count as a drag; handleMove measures them as
// Manhattan length and handleRelease as straight-line distance.
constexpr int kDragDistance = 5;

// characterCount includes the closing paragraph separator, so "abc" counts 4 and its last position
// is 3. An empty count still gives 0.
int lastPosition(const QTextDocument& document) { return std::max(0, document.characterCount() - 1); }

QString plainSelection(const QTextDocument& document, int start, int end) {
  // QTextCursor takes a non-const document; this cursor only moves and reads.
  QTextCursor cursor(const_cast<QTextDocument*>(&document));
  cursor.setPosition(std::clamp(start, 0, lastPosition(document)));
  cursor.setPosition(std::clamp(end, 0, lastPosition(document)), QTextCursor::KeepAnchor);
  QString text = cursor.selectedText();
  // selectedText marks paragraph ends with U+2029 and line breaks with U+2028; both become '\n',
  // and embedded objects are dropped.
  text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
  text.replace(QChar::LineSeparator, QLatin1Char('\n'));
  text.remove(QChar::ObjectReplacementCharacter);
  return text;
}

}  // namespace

// Click focus lets a click on the area take keyboard focus, so copy and shift-arrow keys reach
// this filter. The floating actions are a child of this object.
ReplySelection::ReplySelection(QWidget* area, std::function<Actions()> actions)
    : QObject(area), area_(area), actionsOf_(std::move(actions)), floating_(new SelectionActions(this)) {
  area->setFocusPolicy(Qt::ClickFocus);
  area->installEventFilter(this);
}

// The application-wide filter is removed only if it was installed; the menu is deleted on a later
// pass of the event loop.
ReplySelection::~ReplySelection() {
  if (watchingApplication_) qApp->removeEventFilter(this);
  if (menu_) menu_->deleteLater();
}

void ReplySelection::collectUnits() {
  units_.clear();
  if (!area_) return;
  // Depth first in creation order: the blocks are built in the order of the text.
  for (QWidget* widget : area_->findChildren<QWidget*>()) {
    auto* text = dynamic_cast<SelectableText*>(widget);
    // Only units visible within the area and with a non-empty size are kept, so Points index this
    // filtered list.
    if (text && widget->isVisibleTo(area_) && !widget->size().isEmpty()) units_.push_back({widget, text});
  }
}

// The unit's box in area coordinates; empty when the unit's widget pointer is null or the area is
// gone.
QRect ReplySelection::unitRect(int unit) const {
  const Unit& entry = units_[static_cast<size_t>(unit)];
  if (!entry.widget || !area_) return {};
  return QRect(entry.widget->mapTo(area_, QPoint(0, 0)), entry.widget->size());
}

// Picks the nearest unit by vertical distance first and horizontal distance second, compared as a
// pair, so a unit whose band holds the point's y wins over a closer one above or below. Inside a
// box both distances are 0. A point above the chosen unit maps to its start and one below to its
// end; otherwise the layout's hit test gives the position.
std::optional<ReplySelection::Point> ReplySelection::hitTest(const QPoint& point) const {
  int best = -1;
  std::pair<int, int> bestDistance{INT_MAX, INT_MAX};
  for (int unit = 0; unit < static_cast<int>(units_.size()); ++unit) {
    const QRect rect = unitRect(unit);
    if (rect.isEmpty()) continue;
    // QRect::bottom() and right() are inclusive, so a point on the last row of pixels is still
    // inside.
    const int dy = point.y() < rect.top() ? rect.top() - point.y() : std::max(0, point.y() - rect.bottom());
    const int dx = point.x() < rect.left() ? rect.left() - point.x() : std::max(0, point.x() - rect.right());
    const std::pair<int, int> distance{dy, dx};
    if (distance < bestDistance) {
      bestDistance = distance;
      best = unit;
    }
  }
  if (best < 0) return std::nullopt;
  const QRect rect = unitRect(best);
  const QTextDocument& document = units_[static_cast<size_t>(best)].text->selectableDocument();
  if (point.y() < rect.top()) return Point{best, 0};
  if (point.y() > rect.bottom()) return Point{best, lastPosition(document)};
  const QPointF local(std::clamp(point.x() - rect.left(), 0, rect.width()), point.y() - rect.top());
  const int position = document.documentLayout()->hitTest(local, Qt::FuzzyHit);
  // A failed hit test, a negative position, counts as the end of the text.
  return Point{best, std::clamp(position < 0 ? lastPosition(document) : position, 0, lastPosition(document))};
}

// Points order by unit, then position, so anchor {2,5} with focus {0,3} selects unit 0 from 3 to
// its end, all of unit 1, and unit 2 from 0 to 5. Every other unit, and every unit when anchor and
// focus are equal or missing, gets an empty range.
void ReplySelection::apply() {
  std::vector<SelectionPiece> pieces;
  const bool any = anchor_ && focus_ && !(*anchor_ == *focus_);
  const Point from = any ? std::min(*anchor_, *focus_) : Point{};
  const Point to = any ? std::max(*anchor_, *focus_) : Point{};
  for (int unit = 0; unit < static_cast<int>(units_.size()); ++unit) {
    Unit& entry = units_[static_cast<size_t>(unit)];
    if (!entry.widget) continue;
    if (!any || unit < from.unit || unit > to.unit) {
      entry.text->setSelectedRange(0, 0);
      continue;
    }
    const QTextDocument& document = entry.text->selectableDocument();
    const int start = unit == from.unit ? from.position : 0;
    const int end = unit == to.unit ? to.position : lastPosition(document);
    entry.text->setSelectedRange(start, end);
    pieces.push_back({plainSelection(document, start, end), QRectF(unitRect(unit))});
  }
  const QString text = joinSelectionPieces(pieces);
  // selectionChanged fires only when the joined text differs, not on every range update.
  const bool changed = text != selectedText_;
  selectedText_ = text;
  if (selectedText_.isEmpty()) hideActions();
  // While something is selected, a press anywhere else in the window clears it.
  if (!selectedText_.isEmpty() && !watchingApplication_) {
    qApp->installEventFilter(this);
    watchingApplication_ = true;
  } else if (selectedText_.isEmpty() && watchingApplication_ && !floating_->isShown()) {
    qApp->removeEventFilter(this);
    watchingApplication_ = false;
  }
  if (changed) emit selectionChanged(selectedText_);
}

void ReplySelection::clear() {
  anchor_.reset();
  focus_.reset();
  apply();
}

void ReplySelection::setFocusPoint(Point focus) {
  focus_ = focus;
  apply();
}

// One box per laid-out line that the selected range touches, in area coordinates. A line whose
// selection continues past its end stretches to the line's natural width. Each box is at least one
// pixel wide, so a selected empty line still shows a mark.
std::vector<QRect> ReplySelection::selectionRects() const {
  std::vector<QRect> rects;
  for (int unit = 0; unit < static_cast<int>(units_.size()); ++unit) {
    const Unit& entry = units_[static_cast<size_t>(unit)];
    if (!entry.widget || !entry.text->hasSelectedRange()) continue;
    const auto [start, end] = entry.text->selectedRange();
    const QTextDocument& document = entry.text->selectableDocument();
    const QPoint origin = unitRect(unit).topLeft();
    for (QTextBlock block = document.findBlock(start); block.isValid() && block.position() < end; block = block.next()) {
      const QTextLayout* layout = block.layout();
      if (!layout) continue;
      const QPointF at = layout->position();
      for (int index = 0; index < layout->lineCount(); ++index) {
        const QTextLine line = layout->lineAt(index);
        const int lineStart = block.position() + line.textStart();
        const int lineEnd = lineStart + line.textLength();
        const int from = std::max(start, lineStart);
        const int to = std::min(end, lineEnd);
        // Skips lines outside the range, and an empty overlap on a line that has text; an empty
        // line, where start equals end, is kept.
        if (from > to || (from == to && lineEnd > lineStart)) continue;
        const double x1 = line.cursorToX(from - block.position());
        const double x2 = to == lineEnd && to < end ? line.naturalTextWidth() + line.x() : line.cursorToX(to - block.position());
        const QRectF box(at.x() + std::min(x1, x2), at.y() + line.y(), std::max(1.0, std::fabs(x2 - x1)), line.height());
        rects.push_back(box.toAlignedRect().translated(origin));
      }
    }
  }
  return rects;
}

void ReplySelection::showSelection(const QString& text, const QRect& global) {
  if (!area_ || !area_->isVisible()) return;
  const Actions actions = actionsOf_ ? actionsOf_() : Actions{};
  // Actions show only when both quote and ask are available.
  if (!actions.quote || !actions.ask) return;
  floating_->show(area_, global, text, actions.quote, actions.ask);
  if (floating_->isShown() && !watchingApplication_) {
    qApp->installEventFilter(this);
    watchingApplication_ = true;
  }
}

// The actions are placed at the first selection box, mapped to global coordinates.
void ReplySelection::showNativeSelection() {
  if (!area_ || selectedText_.isEmpty()) return;
  const std::vector<QRect> rects = selectionRects();
  if (rects.empty()) return;
  const QRect first = rects.front();
  showSelection(selectedText_, QRect(area_->mapToGlobal(first.topLeft()), area_->mapToGlobal(first.bottomRight())));
}

void ReplySelection::hideActions() { floating_->hide(); }

bool ReplySelection::insideGroup(QObject* target) const {
  auto* widget = qobject_cast<QWidget*>(target);
  if (!widget) return true;  // the window's own press: the widget's press follows it
  // The area, the floating toolbar and the open menu count as inside; a null root never matches.
  const auto within = [widget](const QWidget* root) { return root && (root == widget || root->isAncestorOf(widget)); };
  return within(area_) || within(floating_->toolbar()) || within(menu_);
}

bool ReplySelection::eventFilter(QObject* watched, QEvent* event) {
  if (watched != area_) {
    // From the application filter only presses on widgets matter; every event passes on unchanged.
    if (event->type() != QEvent::MouseButtonPress || !watched->isWidgetType()) return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    // A press the widget under it ignores travels on to its parents: only its first stop, the
    // widget really pressed, tells inside from outside.
    if (mouse->timestamp() == lastOutsidePress_) return false;
    lastOutsidePress_ = mouse->timestamp();
    if (!insideGroup(watched)) {
      hideActions();
      // Only a press of the left button alone clears the selection; other presses outside just
      // hide the actions.
      if (mouse->buttons() == Qt::LeftButton && hasSelection()) clear();
      if (!hasSelection() && watchingApplication_) {
        qApp->removeEventFilter(this);
        watchingApplication_ = false;
      }
    }
    return false;
  }
  switch (event->type()) {
    case QEvent::MouseButtonPress: return handlePress(static_cast<QMouseEvent*>(event));
    case QEvent::MouseButtonDblClick: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() != Qt::LeftButton) return false;
      // A double-click selects the word under it. selecting_ is false afterwards, so moves that
      // follow do not stretch the selection.
      collectUnits();
      const std::optional<Point> hit = hitTest(mouse->position().toPoint());
      if (!hit) return false;
      QTextCursor cursor(const_cast<QTextDocument*>(&units_[static_cast<size_t>(hit->unit)].text->selectableDocument()));
      cursor.setPosition(hit->position);
      cursor.select(QTextCursor::WordUnderCursor);
      anchor_ = Point{hit->unit, cursor.selectionStart()};
      focus_ = Point{hit->unit, cursor.selectionEnd()};
      apply();
      selecting_ = false;
      return true;
    }
    case QEvent::MouseMove: return handleMove(static_cast<QMouseEvent*>(event));
    case QEvent::MouseButtonRelease: return handleRelease(static_cast<QMouseEvent*>(event));
    case QEvent::ContextMenu: {
      // The menu opens only for a selection with more than white space.
      if (selectedText_.trimmed().isEmpty()) return false;
      openMenu(static_cast<QContextMenuEvent*>(event)->globalPos());
      return true;
    }
    case QEvent::ShortcutOverride: {
      auto* key = static_cast<QKeyEvent*>(event);
      // Accepting the override while text is selected delivers Copy and any shift key to the area
      // as a KeyPress for handleKey, instead of to a window shortcut.
      if (hasSelection() && (key->matches(QKeySequence::Copy) || (key->modifiers() & Qt::ShiftModifier))) {
        key->accept();
        return true;
      }
      return false;
    }
    case QEvent::KeyPress: return handleKey(static_cast<QKeyEvent*>(event));
    case QEvent::KeyRelease:
      // The floating actions follow a selection made or changed with the keyboard.
      if (hasSelection() && !static_cast<QKeyEvent*>(event)->isAutoRepeat()) showNativeSelection();
      return false;
    default: return false;
  }
}

// A left press alone inside the selection's boxes starts a pending drag and leaves the selection
// as it is. A shift press extends from the existing anchor; any other press puts anchor and focus
// at the same point, which selects nothing. The event is consumed only when a unit was hit.
bool ReplySelection::handlePress(QMouseEvent* event) {
  primaryPressed_ = event->buttons() == Qt::LeftButton;
  hideActions();
  pendingDrag_.reset();
  if (!primaryPressed_) return false;
  const QPoint point = event->position().toPoint();
  if (hasSelection()) {
    for (const QRect& rect : selectionRects()) {
      if (rect.contains(point)) {
        pendingDrag_ = PendingDrag{event->globalPosition().toPoint(), selectedText_};
        return true;
      }
    }
  }
  collectUnits();
  const std::optional<Point> hit = hitTest(point);
  if ((event->modifiers() & Qt::ShiftModifier) && anchor_ && hit) {
    setFocusPoint(*hit);
  } else {
    anchor_ = hit;
    focus_ = hit;
    apply();
  }
  selecting_ = hit.has_value();
  return hit.has_value();
}

bool ReplySelection::handleMove(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton)) return false;
  if (pendingDrag_) {
    // During a pending drag the cursor only shows whether the press has gone far enough to drop.
    const bool far = (event->globalPosition().toPoint() - pendingDrag_->global).manhattanLength() > kDragDistance;
    if (area_) area_->setCursor(far ? Qt::DragCopyCursor : Qt::ArrowCursor);
    return true;
  }
  if (!selecting_) return false;
  if (const std::optional<Point> hit = hitTest(event->position().toPoint())) setFocusPoint(*hit);
  return true;
}

bool ReplySelection::handleRelease(QMouseEvent* event) {
  selecting_ = false;
  // A moved-from optional still holds a value, so it is reset explicitly to end the pending drag.
  std::optional<PendingDrag> drag = std::move(pendingDrag_);
  pendingDrag_.reset();
  if (area_) area_->unsetCursor();
  if (drag) {
    const QPointF moved = event->globalPosition() - QPointF(drag->global);
    // Past the drag distance the text captured at the press is dropped at the release point.
    if (std::hypot(moved.x(), moved.y()) > kDragDistance) {
      const Actions actions = actionsOf_ ? actionsOf_() : Actions{};
      if (actions.drop) actions.drop(drag->text, event->globalPosition().toPoint());
    } else {
      clear();  // a click inside the selection only ends it
    }
  }
  const bool primary = primaryPressed_ && event->button() == Qt::LeftButton;
  primaryPressed_ = false;
  // The actions show only after a real left-button release, not one synthesised from touch.
  if (primary && event->source() == Qt::MouseEventNotSynthesized && hasSelection()) showNativeSelection();
  return drag.has_value() || primary;
}

// Moves the focus one line up or down. It tries the next line in the same block, then the edge
// line of the neighbouring block, at the focus's x. Past the unit's edge it enters the nearest
// unit beyond the line at the same x, and with none it goes to the unit's end or start.
std::optional<ReplySelection::Point> ReplySelection::lineStep(Point from, int direction) const {
  if (from.unit < 0 || from.unit >= static_cast<int>(units_.size()) || !units_[static_cast<size_t>(from.unit)].widget) {
    return std::nullopt;
  }
  const QTextDocument& document = units_[static_cast<size_t>(from.unit)].text->selectableDocument();
  const QTextBlock block = document.findBlock(from.position);
  const QTextLayout* layout = block.layout();
  if (!layout || layout->lineCount() == 0) return std::nullopt;
  const QTextLine line = layout->lineForTextPosition(from.position - block.position());
  if (!line.isValid()) return std::nullopt;
  const double x = layout->position().x() + line.cursorToX(from.position - block.position());
  // The next line of this text, in this paragraph or the next one.
  std::optional<double> targetY;
  const int next = line.lineNumber() + direction;
  if (next >= 0 && next < layout->lineCount()) {
    const QTextLine other = layout->lineAt(next);
    targetY = layout->position().y() + other.y() + other.height() / 2;
  } else {
    const QTextBlock neighbour = direction > 0 ? block.next() : block.previous();
    if (neighbour.isValid() && neighbour.layout() && neighbour.layout()->lineCount() > 0) {
      const QTextLine other = neighbour.layout()->lineAt(direction > 0 ? 0 : neighbour.layout()->lineCount() - 1);
      targetY = neighbour.layout()->position().y() + other.y() + other.height() / 2;
    }
  }
  if (targetY) {
    const int position = document.documentLayout()->hitTest(QPointF(x, *targetY), Qt::FuzzyHit);
    return Point{from.unit, std::clamp(position, 0, lastPosition(document))};
  }
  // On to the nearest text below (or above) this line, at the same x.
  const QRect here = unitRect(from.unit);
  const double lineTop = here.top() + layout->position().y() + line.y();
  const double lineBottom = lineTop + line.height();
  const double areaX = here.left() + x;
  int best = -1;
  std::pair<double, double> bestDistance{1e18, 1e18};
  for (int unit = 0; unit < static_cast<int>(units_.size()); ++unit) {
    const QRect rect = unitRect(unit);
    if (unit == from.unit || rect.isEmpty()) continue;
    // The gap is the distance between the line and a unit; units that overlap the line's band give
    // a negative gap and are skipped, so a unit beside the line never counts as below or above it.
    const double gap = direction > 0 ? rect.top() - lineBottom + 1 : lineTop - rect.bottom() - 1;
    if (gap < 0) continue;
    const double dx = areaX < rect.left() ? rect.left() - areaX : std::max(0.0, areaX - rect.right());
    if (std::make_pair(gap, dx) < bestDistance) {
      bestDistance = {gap, dx};
      best = unit;
    }
  }
  if (best < 0) return Point{from.unit, direction > 0 ? lastPosition(document) : 0};
  const QTextDocument& other = units_[static_cast<size_t>(best)].text->selectableDocument();
  const QRect target = unitRect(best);
  const QTextBlock edge = direction > 0 ? other.firstBlock() : other.lastBlock();
  // Without a laid-out edge line, a y of 1 stays near the top of the target.
  double y = 1;
  if (edge.layout() && edge.layout()->lineCount() > 0) {
    const QTextLine edgeLine = edge.layout()->lineAt(direction > 0 ? 0 : edge.layout()->lineCount() - 1);
    y = edge.layout()->position().y() + edgeLine.y() + edgeLine.height() / 2;
  }
  const double localX = std::clamp(areaX - target.left(), 0.0, static_cast<double>(target.width()));
  const int position = other.documentLayout()->hitTest(QPointF(localX, y), Qt::FuzzyHit);
  return Point{best, std::clamp(position, 0, lastPosition(other))};
}

// Copy puts selectedText_ on the clipboard. With shift and an existing selection, Left and Right
// step one character and cross into the neighbouring unit at its end or start; Up and Down go
// through lineStep. Other keys are not consumed.
bool ReplySelection::handleKey(QKeyEvent* event) {
  if (event->matches(QKeySequence::Copy)) {
    if (!hasSelection()) return false;
    QGuiApplication::clipboard()->setText(selectedText_);
    return true;
  }
  if (!(event->modifiers() & Qt::ShiftModifier) || !anchor_ || !focus_) return false;
  Point focus = *focus_;
  if (focus.unit < 0 || focus.unit >= static_cast<int>(units_.size())) return false;
  const auto documentOf = [this](int unit) -> const QTextDocument& {
    return units_[static_cast<size_t>(unit)].text->selectableDocument();
  };
  switch (event->key()) {
    case Qt::Key_Left:
      if (focus.position > 0) --focus.position;
      else if (focus.unit > 0) focus = Point{focus.unit - 1, lastPosition(documentOf(focus.unit - 1))};
      break;
    case Qt::Key_Right:
      if (focus.position < lastPosition(documentOf(focus.unit))) ++focus.position;
      else if (focus.unit + 1 < static_cast<int>(units_.size())) focus = Point{focus.unit + 1, 0};
      break;
    case Qt::Key_Down:
    case Qt::Key_Up: {
      const std::optional<Point> step = lineStep(focus, event->key() == Qt::Key_Down ? 1 : -1);
      // With no line to step to the key is still consumed, so it does nothing further.
      if (!step) return true;
      focus = *step;
      break;
    }
    default: return false;
  }
  hideActions();
  setFocusPoint(focus);
  return true;
}

void ReplySelection::openMenu(const QPoint& global) {
  if (menu_) menu_->deleteLater();
  const Actions actions = actionsOf_ ? actionsOf_() : Actions{};
  // menu_ is kept so that insideGroup treats presses in the menu as inside the selection's group.
  menu_ = popupSelectionMenu(area_, selectedText_, actions.search, global, 178, true);
}

}  // namespace halvex
