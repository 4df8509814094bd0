/*
 * Paints and drives the sidebar's list of recent tasks and task groups. The delegate draws each
 * row from the model's roles together with the list's own state: hovered id and group, open menu
 * and box-selected ids. The list turns presses and releases into signals: activation, the row and
 * group menus, group toggling and the selection menu. A left drag over rows builds a box selection
 * by id, scrolling the view when the pointer nears an edge. While that selection is non-empty, an
 * application-wide filter clears it on any left press outside the list and its popups. `editTitle`
 * places a line editor over a row and awaits `titleEditFinished`, which `finishEdit` emits exactly
 * once per editor.
 */
#include "app/shell/sidebar/recent_task_list.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTime>
#include <algorithm>
#include <cmath>

#include "app/core/theme/app_theme.h"
#include "app/core/theme/halvex_style.h"
#include "app/core/widgets/app_icon.h"
#include "app/core/widgets/dialog_result.h"

namespace halvex {

namespace {

// Side of the square holding a row's spinner arc or unread dot.
constexpr int kMarkBox = 12;
constexpr int kLeadingPad = 10;
constexpr int kMarkGap = 8;
// While dragging a box, a pointer within 20 px of the viewport's top or bottom scrolls 10 px per
// autoscroll tick (32 ms).
constexpr int kAutoScrollEdge = 20;
constexpr int kAutoScrollStep = 10;

QColor fadedTo(QColor color, double alpha) {
  color.setAlphaF(static_cast<float>(color.alphaF() * alpha));
  return color;
}

// The size is scaled by the theme's text scale and rounded. For example, 14 px at scale 1.25 is
// 17.5, which becomes 18 px.
QFont sized(const QWidget* context, double pixels, int weight) {
  const AppTheme& theme = AppTheme::of(context);
  QFont font(theme.fontFamily);
  font.setFamilies(QStringList{theme.fontFamily} + theme.fontFallbacks);
  font.setPixelSize(static_cast<int>(std::lround(pixels * theme.textScale)));
  font.setWeight(static_cast<QFont::Weight>(weight));
  return font;
}

}  // namespace

RecentTaskDelegate::RecentTaskDelegate(RecentTaskList* list) : QStyledItemDelegate(list), list_(list) {}

// Every row has the same height and the full viewport width. `updateBox` relies on this when it
// maps a content y to a row as y / rowHeight.
QSize RecentTaskDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
  return QSize(list_->viewport()->width(), list_->rowHeight());
}

// Draws the three non-task kinds. An empty-group note is indented like grouped tasks, the
// ungrouped heading is muted text, and a group row shows a folder icon, its label and the hover
// dots.
void RecentTaskDelegate::paintGroupRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const AppTheme& theme = AppTheme::of(list_);
  const ColorScheme& scheme = theme.colorScheme;
  const QColor muted = theme.muted.isValid() ? theme.muted : scheme.onSurfaceVariant();
  const auto kind = static_cast<RecentTaskModel::RowKind>(index.data(RecentTaskModel::KindRole).toInt());
  const QString text = index.data(RecentTaskModel::TitleRole).toString();
  const QRect row = option.rect.adjusted(4, 1, -4, -1);
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing, true);
  if (kind == RecentTaskModel::RowKind::GroupEmpty) {
    painter->setFont(sized(list_, 12, 400));
    painter->setPen(muted);
    painter->drawText(row.adjusted(kLeadingPad + RecentTaskList::kGroupIndent, 0, 0, 0),
                      Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, text);
  } else if (kind == RecentTaskModel::RowKind::UngroupedHeading) {
    painter->setFont(sized(list_, 12, 400));
    painter->setPen(muted);
    painter->drawText(row.adjusted(kLeadingPad, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, text);
  } else {
    // Groups are matched by their label text, so hover and open-menu state follow the label rather
    // than the row number.
    const bool hovered = list_->hoveredGroup() == text;
    const bool menuOpen = list_->groupMenuOpen() == text;
    if (hovered || menuOpen) {
      painter->setPen(Qt::NoPen);
      painter->setBrush(HalvexStyle::hoverTint(scheme));
      painter->drawRoundedRect(row, 8, 8);
    }
    const bool open = index.data(RecentTaskModel::GroupOpenRole).toBool();
    const QRectF icon(row.left() + kLeadingPad - 2, row.center().y() - 8 + 0.5, 16, 16);
    AppIcon::paint(*painter, icon, open ? QStringLiteral("folder-open") : QStringLiteral("folder-closed"),
                   scheme.onSurfaceVariant(), 16);
    const QRect more = list_->moreButtonRect(option.rect);
    // The label ends where the more-button area begins, so elision leaves room for the dots.
    const QRect labelRect(static_cast<int>(icon.right()) + kMarkGap, row.top(), more.left() - static_cast<int>(icon.right()) - kMarkGap,
                          row.height());
    const QFont font = sized(list_, 13, 500);
    painter->setFont(font);
    painter->setPen(scheme.onSurface());
    painter->drawText(labelRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                      QFontMetrics(font).elidedText(text, Qt::ElideRight, std::max(0, labelRect.width())));
    if (hovered || menuOpen) {
      AppIcon::paint(*painter, QRectF(more.right() - 16 - 8, more.center().y() - 8 + 0.5, 16, 16), QStringLiteral("dots"),
                     scheme.onSurfaceVariant(), 16);
    }
  }
  painter->restore();
}

void RecentTaskDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  // Only Task rows are painted below; every other kind goes to `paintGroupRow`.
  if (static_cast<RecentTaskModel::RowKind>(index.data(RecentTaskModel::KindRole).toInt()) != RecentTaskModel::RowKind::Task) {
    paintGroupRow(painter, option, index);
    return;
  }
  const AppTheme& theme = AppTheme::of(list_);
  const ColorScheme& scheme = theme.colorScheme;
  const QString id = index.data(RecentTaskModel::IdRole).toString();
  const bool selected = index.data(RecentTaskModel::SelectedRole).toBool();
  const bool running = index.data(RecentTaskModel::RunningRole).toBool();
  const bool unread = index.data(RecentTaskModel::UnreadRole).toBool();
  const bool hovered = list_->hoveredId() == id;
  const bool menuOpen = list_->menuOpenId() == id;
  const QString time = index.data(RecentTaskModel::TimeRole).toString();
  const int indent = index.data(RecentTaskModel::IndentedRole).toBool() ? RecentTaskList::kGroupIndent : 0;
  const QRect row = option.rect.adjusted(4 + indent, 1, -4, -1);

  painter->save();
  painter->setRenderHint(QPainter::Antialiasing, true);
  painter->setPen(Qt::NoPen);
  // Fills are layered: selected, then hover or open menu, then the box-selection tint on top.
  // Several states can show at once.
  if (selected) {
    painter->setBrush(fadedTo(scheme.onSurface(), theme.isDark() ? 0.14 : 0.09));
    painter->drawRoundedRect(row, 8, 8);
  }
  if (hovered || menuOpen) {
    painter->setBrush(HalvexStyle::hoverTint(scheme));
    painter->drawRoundedRect(row, 8, 8);
  }
  if (list_->isBoxSelected(id)) {
    painter->setBrush(fadedTo(scheme.primary(), 0.16));
    painter->drawRoundedRect(row, 6, 6);
  }

  // The mark: a turning arc while the task runs, else the blue dot of a new reply.
  const QRectF mark(row.left() + kLeadingPad, row.center().y() - kMarkBox / 2.0 + 0.5, kMarkBox, kMarkBox);
  if (running) {
    // The angle is taken from the wall clock, so the arc makes one turn per second. For example,
    // 250 ms into the second gives 90°. The negative start angle makes it advance clockwise.
    const int angle = static_cast<int>(QTime::currentTime().msecsSinceStartOfDay() % 1000 * 360 / 1000);
    QPen pen(scheme.onSurfaceVariant(), 1.6);
    pen.setCapStyle(Qt::RoundCap);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    // `drawArc` counts in sixteenths of a degree, so 270 * 16 draws a three-quarter ring.
    painter->drawArc(mark.adjusted(1, 1, -1, -1), -angle * 16, 270 * 16);
    painter->setPen(Qt::NoPen);
  } else if (unread) {
    painter->setBrush(QColor::fromRgba(RecentTaskList::kUnreadBlue));
    painter->drawEllipse(QRectF(mark.center().x() - 3, mark.center().y() - 3, 6, 6));
  }

  const QRect more = list_->moreButtonRect(option.rect);
  const QRect titleRect(static_cast<int>(mark.right()) + kMarkGap, row.top(), more.left() - static_cast<int>(mark.right()) - kMarkGap - 2,
                        row.height());
  const QFont titleFont = sized(list_, 14, selected ? 600 : 400);
  painter->setFont(titleFont);
  painter->setPen(scheme.onSurface());
  const QString title = QFontMetrics(titleFont).elidedText(index.data(RecentTaskModel::TitleRole).toString(), Qt::ElideRight,
                                                           std::max(0, titleRect.width()));
  painter->drawText(titleRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, title);

  // The dots replace the time while the row is hovered or its menu is open. A row without a time
  // always shows the dots.
  if (hovered || menuOpen || time.isEmpty()) {
    AppIcon::paint(*painter, QRectF(more), QStringLiteral("dots"), scheme.onSurfaceVariant(), 16);
  } else {
    painter->setFont(sized(list_, 11, 400));
    painter->setPen(theme.muted.isValid() ? theme.muted : scheme.onSurfaceVariant());
    painter->drawText(more.adjusted(0, 0, -6, 0), Qt::AlignVCenter | Qt::AlignRight | Qt::TextSingleLine, time);
  }
  painter->restore();
}

RecentTaskList::RecentTaskList(RecentTaskModel* model, QWidget* parent) : QListView(parent), model_(model) {
  setObjectName(QStringLiteral("recentTaskList"));
  // Every selection change re-checks whether the application-wide press watcher should exist.
  connect(this, &RecentTaskList::batchSelectionChanged, this, &RecentTaskList::watchOutsidePresses);
  setModel(model_);
  setItemDelegate(new RecentTaskDelegate(this));
  setUniformItemSizes(true);
  // Qt's own selection is unused. The batch selection lives in `selection_` as task ids, so it
  // survives model resets that renumber rows.
  setSelectionMode(QAbstractItemView::NoSelection);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFrameShape(QFrame::NoFrame);
  setMouseTracking(true);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setFocusPolicy(Qt::NoFocus);
  viewport()->setAutoFillBackground(false);
  setAutoFillBackground(false);
  setStyleSheet(QStringLiteral("QListView { background: transparent; border: none; }"));
  setAccessibleName(QStringLiteral("最近任务"));

  autoScroll_.setInterval(32);
  connect(&autoScroll_, &QTimer::timeout, this, &RecentTaskList::autoScrollTick);
  // The arcs of running rows turn only while some row runs.
  spinner_.setInterval(50);
  connect(&spinner_, &QTimer::timeout, viewport(), [this] { viewport()->update(); });
  // After a reset, selected ids that vanished or are no longer selectable are dropped, and a hover
  // on a vanished id is cleared.
  connect(model_, &QAbstractItemModel::modelReset, this, [this] {
    pruneSelection();
    if (!hoveredId_.isEmpty() && model_->rowOf(hoveredId_) < 0) setHovered(QString());
  });
}

// The control extent plus 2 px. For example, an extent of 36 gives 38 px rows.
int RecentTaskList::rowHeight() const { return static_cast<int>(std::lround(HalvexStyle::controlExtent(this))) + 2; }

// The area is at least 52 px wide and ends 4 px inside the row's right edge. Example: row right
// edge 299 and extent 36 give width 52 and left 244, vertically centred on the row.
QRect RecentTaskList::moreButtonRect(const QRect& rowRect) const {
  const int extent = static_cast<int>(std::lround(HalvexStyle::controlExtent(this)));
  const int width = std::max(extent, 52);
  return QRect(rowRect.right() - 4 - width + 1, rowRect.center().y() - extent / 2 + 1, width, extent);
}

// The spinner timer runs only while the model reports a running task. Each call also repaints
// once, so unread dots and stopped arcs update.
void RecentTaskList::refreshMarks() {
  if (model_->anyRunning()) {
    if (!spinner_.isActive()) spinner_.start();
  } else {
    spinner_.stop();
  }
  viewport()->update();
}

void RecentTaskList::setMenuOpenId(const QString& id) {
  if (menuOpenId_ == id) return;
  menuOpenId_ = id;
  viewport()->update();
}

// Walks the model, so ids come back in row order rather than the set's hash order.
QStringList RecentTaskList::selectedIds() const {
  QStringList ids;
  for (int row = 0; row < model_->rowCount(); ++row) {
    const QString id = model_->idAt(row);
    if (selection_.contains(id)) ids.push_back(id);
  }
  return ids;
}

void RecentTaskList::clearBatchSelection() {
  if (selection_.isEmpty()) return;
  selection_.clear();
  viewport()->update();
  emit batchSelectionChanged();
}

// Drops ids no longer in the model or now refused by `canSelect`. It signals only when the set
// actually shrank.
void RecentTaskList::pruneSelection() {
  if (selection_.isEmpty()) return;
  QSet<QString> kept;
  for (const QString& id : std::as_const(selection_)) {
    if (model_->rowOf(id) >= 0 && (!canSelect || canSelect(id))) kept.insert(id);
  }
  if (kept == selection_) return;
  selection_ = std::move(kept);
  viewport()->update();
  emit batchSelectionChanged();
}

void RecentTaskList::setHovered(const QString& id) {
  if (hoveredId_ == id) return;
  hoveredId_ = id;
  viewport()->update();
  emit hoveredChanged(id);
}

// The press is accepted without calling `QListView`, so the view never moves its current index.
// Only a left press records the drag start.
void RecentTaskList::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) panStart_ = event->position().toPoint();
  event->accept();
}

void RecentTaskList::mouseMoveEvent(QMouseEvent* event) {
  const QPoint point = event->position().toPoint();
  // With no left button held, this is plain hover tracking of the task and the group under the
  // pointer.
  if (!(event->buttons() & Qt::LeftButton)) {
    const int row = indexAt(point).row();
    setHovered(model_->idAt(row));
    setHoveredGroup(model_->groupAt(row));
    return;
  }
  // No box is started or grown without a `canSelect` predicate, or while `isOccupied()` is true.
  if (!canSelect || isOccupied()) return;
  if (!boxAnchor_) {
    // A small wobble of a click is not a drag.
    if (!panStart_ || (point - *panStart_).manhattanLength() < QApplication::startDragDistance()) return;
    // The box begins at the press point, not where the drag threshold was crossed, so the first
    // row pressed is included.
    updateBox(*panStart_);
    autoScroll_.start();
  }
  updateBox(point);
}

void RecentTaskList::mouseReleaseEvent(QMouseEvent* event) {
  const QPoint point = event->position().toPoint();
  const QModelIndex at = indexAt(point);
  if (event->button() == Qt::LeftButton) {
    const bool wasBox = boxAnchor_.has_value();
    // The drag ends before anything else. A release that finishes a box drag does nothing more.
    endBox();
    if (wasBox) return;
    if (!selection_.isEmpty()) {
      // Rows are deaf while tasks are selected: a click beside the selection clears it.
      if (!at.isValid() || !selection_.contains(model_->idAt(at.row()))) clearBatchSelection();
      return;
    }
    if (!at.isValid()) return;
    const QRect rect = visualRect(at);
    const QString group = model_->groupAt(at.row());
    if (!group.isEmpty()) {
      // The group's menu works while the workspace is busy (its entries are disabled then).
      if (moreButtonRect(rect).contains(point)) {
        emit groupMenuRequested(group, viewport()->mapToGlobal(moreButtonRect(rect).bottomRight()));
      } else if (model_->filter().trimmed().isEmpty()) {
        emit groupToggled(group);
      }
      return;
    }
    // Heading rows and a busy workspace ignore task clicks, unlike the group menu above.
    if (model_->idAt(at.row()).isEmpty() || isOccupied()) return;
    if (moreButtonRect(rect).contains(point)) {
      emit moreRequested(at.row(), viewport()->mapToGlobal(moreButtonRect(rect).bottomRight()));
    } else {
      emit rowActivated(at.row());
    }
    return;
  }
  // A right click opens the selection menu only on a row that is part of the selection.
  if (event->button() == Qt::RightButton && !selection_.isEmpty() && canSelect && at.isValid() &&
      selection_.contains(model_->idAt(at.row()))) {
    emit selectionMenuRequested(event->globalPosition().toPoint());
  }
}

// The double click is swallowed, so the base view neither activates nor edits a row.
void RecentTaskList::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }

void RecentTaskList::setHoveredGroup(const QString& label) {
  if (hoveredGroup_ == label) return;
  hoveredGroup_ = label;
  viewport()->update();
}

void RecentTaskList::setGroupMenuOpen(const QString& label) {
  if (groupMenuOpen_ == label) return;
  groupMenuOpen_ = label;
  viewport()->update();
}

void RecentTaskList::leaveEvent(QEvent* event) {
  setHovered(QString());
  setHoveredGroup(QString());
  QListView::leaveEvent(event);
}

// The anchor is kept in content coordinates (viewport y plus scroll offset), so it stays on its
// row while the view scrolls. The moving end is clamped to the viewport. Example with 38 px rows:
// anchor 50 and point 120 give a span of 49.5 to 120.5. The first row is floor(49.5/38) = 1 and
// the last is ceil(120.5/38) - 1 = 3, so rows 1 to 3.
void RecentTaskList::updateBox(QPoint viewportPoint) {
  const int height = rowHeight();
  const QPoint clamped(std::clamp(viewportPoint.x(), 0, viewport()->width()),
                       std::clamp(viewportPoint.y(), 0, viewport()->height()));
  boxPoint_ = clamped;
  const int offset = verticalScrollBar()->value();
  const QPoint content(clamped.x(), clamped.y() + offset);
  if (!boxAnchor_) boxAnchor_ = content;
  // The rows overlapping the box, grown by half a pixel; touching edges do not count.
  const double top = std::min(boxAnchor_->y(), content.y()) - 0.5;
  const double bottom = std::max(boxAnchor_->y(), content.y()) + 0.5;
  QSet<QString> chosen;
  const int first = std::max(0, static_cast<int>(std::floor(top / height)));
  // On an empty model `last` is -1 and the loop never runs.
  const int last = std::min(model_->rowCount() - 1, static_cast<int>(std::ceil(bottom / height)) - 1);
  for (int row = first; row <= last; ++row) {
    const QString id = model_->idAt(row);
    if (id.isEmpty()) continue;  // headings are never selected
    if (!canSelect || canSelect(id)) chosen.insert(id);
  }
  // The box replaces the selection; there is no adding or toggling.
  if (chosen != selection_) {
    selection_ = std::move(chosen);
    emit batchSelectionChanged();
  }
  // The repaint happens on every call even when the set is unchanged, because the drawn rectangle
  // still moves.
  viewport()->update();
}

// A plain click only clears the drag start and the timer. After a real box, the extra signal lets
// listeners, including the press watcher, act on the finished selection.
void RecentTaskList::endBox() {
  panStart_.reset();
  autoScroll_.stop();
  if (!boxAnchor_) return;
  boxAnchor_.reset();
  boxPoint_.reset();
  viewport()->update();
  emit batchSelectionChanged();
}

void RecentTaskList::autoScrollTick() {
  if (!boxPoint_) return;
  int step = 0;
  if (boxPoint_->y() < kAutoScrollEdge) step = -kAutoScrollStep;
  // A pointer inside both edge bands, as in a very short viewport, scrolls down, because the
  // second check wins.
  if (boxPoint_->y() > viewport()->height() - kAutoScrollEdge) step = kAutoScrollStep;
  QScrollBar* bar = verticalScrollBar();
  const int next = std::clamp(bar->value() + step, bar->minimum(), bar->maximum());
  if (next == bar->value()) return;
  bar->setValue(next);
  // The pointer has not moved, but the content under it has. Re-running the box with the new
  // offset extends the selection.
  updateBox(*boxPoint_);
}

void RecentTaskList::paintEvent(QPaintEvent* event) {
  QListView::paintEvent(event);
  if (!boxAnchor_ || !boxPoint_) return;
  QPainter painter(viewport());
  const QColor primary = AppTheme::of(this).colorScheme.primary();
  // The anchor is mapped back to viewport coordinates with the current scroll. It may lie above or
  // below the viewport, in which case the box is clipped.
  const QPoint anchor(boxAnchor_->x(), boxAnchor_->y() - verticalScrollBar()->value());
  const QRectF box = QRectF(QPointF(anchor), QPointF(*boxPoint_)).normalized();
  painter.fillRect(box, fadedTo(primary, 0.08));
  painter.setPen(QPen(primary, 1));
  painter.drawRect(box.adjusted(0.5, 0.5, -0.5, -0.5));
}

// Any earlier edit is cancelled first, and its awaiter gets `nullopt`. That cancellation is
// emitted before this call subscribes to `titleEditFinished`, so the new edit does not receive it.
// The subscription is made before the editor exists, so a finish cannot be missed.
QCoro::Task<std::optional<QString>> RecentTaskList::editTitle(QString id, QString title, int maxLength) {
  QPointer<RecentTaskList> self(this);
  if (editor_) finishEdit(QString());
  const int row = model_->rowOf(id);
  if (row < 0) co_return std::nullopt;
  auto answer = firstValue(this, &RecentTaskList::titleEditFinished);
  editingId_ = id;
  scrollTo(model_->index(row));
  // The editor starts 30 px into the row, 4 px left of where the title text begins (4 + 10 + 12 +
  // 8 = 34).
  const QRect rect = visualRect(model_->index(row)).adjusted(4 + kLeadingPad + kMarkBox + kMarkGap - 4, 3, -8, -3);
  auto* editor = new QLineEdit(title, viewport());
  editor->setObjectName(QStringLiteral("recentTaskTitleEditor"));
  editor->setMaxLength(maxLength);
  editor->setPlaceholderText(QStringLiteral("输入对话标题"));
  editor->setAccessibleName(QStringLiteral("重命名对话"));
  editor->setFont(sized(this, 14, 400));
  const AppTheme& theme = AppTheme::of(this);
  editor->setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid %1; border-radius: 6px; padding: 0 6px; background: %2; color: %3; }")
                            .arg(theme.colorScheme.primary().name(), theme.colorScheme.surface().name(),
                                 theme.colorScheme.onSurface().name()));
  editor->setGeometry(rect);
  editor->installEventFilter(this);
  // Return commits the text. Escape and focus loss cancel it through `eventFilter`.
  connect(editor, &QLineEdit::returnPressed, this, [this, editor] { finishEdit(editor->text()); });
  editor_ = editor;
  editor->show();
  editor->setFocus(Qt::OtherFocusReason);
  editor->selectAll();
  const QString edited = co_await std::move(answer);
  // The list may have been destroyed while waiting. A null string means cancelled, and a title
  // that is blank after trimming is also treated as no answer.
  if (!self || edited.isNull()) co_return std::nullopt;
  const QString trimmed = edited.trimmed();
  if (trimmed.isEmpty()) co_return std::nullopt;
  co_return trimmed;
}

// `editor_` is cleared and the filter removed before hiding. The FocusOut that hiding can cause
// then finds no editor, so the signal is emitted once. `deleteLater` lets this run from inside the
// editor's own signal or event.
void RecentTaskList::finishEdit(const QString& title) {
  if (!editor_) return;
  QLineEdit* editor = editor_;
  editor_ = nullptr;
  editingId_.clear();
  editor->removeEventFilter(this);
  editor->setObjectName(QString());  // a further edit finds its own editor, not this one
  editor->hide();
  editor->deleteLater();
  emit titleEditFinished(title);
}

namespace {

// Sees every press of the application while installed and hands on the left ones.
class PressWatcher : public QObject {
 public:
  PressWatcher(std::function<void(QWidget*)> onLeftPress, QObject* parent)
      : QObject(parent), onLeftPress_(std::move(onLeftPress)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType() &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
      onLeftPress_(static_cast<QWidget*>(watched));
    }
    // The press is never consumed and always reaches its target.
    return false;
  }

 private:
  std::function<void(QWidget*)> onLeftPress_;
};

}  // namespace

// The watcher is created and installed only while a selection exists, and removed when the
// selection empties. Repeated calls with no change do nothing.
void RecentTaskList::watchOutsidePresses() {
  const bool wanted = !selection_.isEmpty();
  if (wanted == (pressWatcher_ != nullptr)) return;
  if (!wanted) {
    // Often called from inside the watcher's own filter: it goes once that has returned.
    qApp->removeEventFilter(pressWatcher_);
    pressWatcher_->deleteLater();
    pressWatcher_ = nullptr;
    return;
  }
  pressWatcher_ = new PressWatcher([this](QWidget* target) {
    // The list handles its own presses; the selection's menu (a popup) takes its own.
    const bool inList = target == this || isAncestorOf(target);
    // A press on any popup window is ignored, which covers the selection menu.
    const bool inMenu = target->window()->windowType() == Qt::Popup;
    if (!inList && !inMenu) clearBatchSelection();
  }, this);
  qApp->installEventFilter(pressWatcher_);
}

// Escape cancels and is consumed. FocusOut cancels but still passes on to the base filter.
bool RecentTaskList::eventFilter(QObject* watched, QEvent* event) {
  if (watched == editor_) {
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
      finishEdit(QString());
      return true;
    }
    if (event->type() == QEvent::FocusOut) finishEdit(QString());
  }
  return QListView::eventFilter(watched, event);
}

}  // namespace halvex
