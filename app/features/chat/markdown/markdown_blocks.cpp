/*
 * Lays out and paints the native blocks of rendered reply markdown. Each `BlockWidget` answers
 * `heightForWidth` through its own `measure()`, backed by a small per-width cache. Parents place
 * children only after asking their height at the exact inner width. `ColumnBlock` stacks children,
 * and the list, list item and quote blocks reuse it while painting their own markers or
 * background. A `TextBlock` wraps a `QTextDocument` and maps anchors of the form "#index" back to
 * its recorded link decisions. Clicks and context menus go to the callbacks in the shared render
 * context. Tables are a `TableGrid` inside a `HorizontalScroller`, which sizes the columns and
 * scrolls sideways once the grid outgrows the available width.
 */
#include "app/features/chat/markdown/markdown_blocks.h"

#include <QAbstractTextDocumentLayout>
#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <numeric>

#include "app/features/chat/markdown/markdown_style.h"

namespace halvex::markdown {

// Shows a child only when Qt would not show it on its own. The child must be hidden without an
// explicit `hide()`/`show()` call, and its parent must already be visible. Children created after
// their parent became visible stay hidden until shown; this reveals them once they have a
// geometry. Children the code hid on purpose stay hidden.
void showWhenPlaced(QWidget* child) {
  QWidget* parent = child->parentWidget();
  const bool explicitlyHidden = child->testAttribute(Qt::WA_WState_ExplicitShowHide);
  if (child->isHidden() && !explicitlyHidden && parent && parent->isVisible()) child->show();
}

// ---- BlockWidget

BlockWidget::BlockWidget(const RenderContext& context, QWidget* parent) : QWidget(parent), context_(context) {
  // Height-for-width lets layouts ask the wrapped height at the width they actually offer.
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

// Keeps a two-entry cache of width to height, and a new width overwrites the older entry. Example:
// after asking 600 and then 580, both are cached. Asking 560 next replaces the 600 entry, so going
// back between two widths, as during a resize, does not re-measure.
int BlockWidget::heightForWidth(int width) const {
  for (int slot = 0; slot < 2; ++slot) {
    if (cachedWidth_[slot] == width) return cachedHeight_[slot];
  }
  const int height = measure(width);
  cachedWidth_[nextSlot_] = width;
  cachedHeight_[nextSlot_] = height;
  nextSlot_ = 1 - nextSlot_;
  return height;
}

QSize BlockWidget::sizeHint() const {
  // Before the first resize the widget has no width, so 400 stands in to give a finite hint.
  const int width = this->width() > 0 ? this->width() : 400;
  return {width, heightForWidth(width)};
}

int BlockWidget::firstBaseline() const { return fontMetrics().ascent(); }

void BlockWidget::invalidateHeight() {
  // -1 never matches a requested width, so the next query re-measures. `updateGeometry` tells the
  // parent layout the hint has changed.
  cachedWidth_[0] = cachedWidth_[1] = -1;
  updateGeometry();
}

// ---- TextBlock

TextBlock::TextBlock(const RenderContext& context, QWidget* parent) : BlockWidget(context, parent) {
  document_.setUndoRedoEnabled(false);
  document_.setDocumentMargin(0);
  document_.setDefaultFont(context.style.body);
  setMouseTracking(true);
}

QString TextBlock::addLink(const LinkDecision& decision, int start, int end) {
  links_.push_back({decision, start, end});
  // The returned anchor is "#" plus the link's index in `links_`, for example "#0" for the first
  // link. `linkAt` parses it back.
  return QStringLiteral("#%1").arg(links_.size() - 1);
}

void TextBlock::finish() {
  // -2 differs from every width including -1, so the next `layoutAt` call always re-lays the
  // document, even the unwrapped layout used for the natural width.
  documentWidth_ = -2;
  naturalWidth_ = -1;
  invalidateHeight();
}

void TextBlock::layoutAt(int width) const {
  // Setting the text width re-lays the whole document, so it is skipped when the width has not
  // changed.
  if (documentWidth_ == width) return;
  document_.setTextWidth(width);
  documentWidth_ = width;
}

int TextBlock::measure(int width) const {
  layoutAt(width);
  return static_cast<int>(std::ceil(document_.size().height()));
}

int TextBlock::naturalWidth() const {
  if (naturalWidth_ < 0) {
    // A text width of -1 lays the document out unwrapped. The ideal width then becomes the
    // one-line width that tables use to size columns.
    layoutAt(-1);
    naturalWidth_ = static_cast<int>(std::ceil(document_.idealWidth()));
  }
  return naturalWidth_;
}

int TextBlock::firstBaseline() const {
  layoutAt(width() > 0 ? width() : 400);
  const QTextBlock first = document_.firstBlock();
  QTextLayout* layout = first.layout();
  if (!layout || layout->lineCount() == 0) return BlockWidget::firstBaseline();
  const QTextLine line = layout->lineAt(0);
  // The baseline is the first line's ascent, offset by the line and block positions, all relative
  // to the widget's top.
  return static_cast<int>(std::lround(layout->position().y() + line.y() + line.ascent()));
}

void TextBlock::resizeEvent(QResizeEvent* event) {
  BlockWidget::resizeEvent(event);
  layoutAt(width());
}

const QTextDocument& TextBlock::selectableDocument() const {
  layoutAt(width());
  return document_;
}

void TextBlock::paintEvent(QPaintEvent* event) {
  layoutAt(width());
  QPainter painter(this);
  QAbstractTextDocumentLayout::PaintContext paint;
  paint.palette = palette();
  paint.palette.setColor(QPalette::Text, context().style.text);
  addSelection(paint);
  paint.clip = event->rect();
  painter.setClipRect(event->rect());
  document_.documentLayout()->draw(&painter, paint);
}

int TextBlock::linkAt(const QPoint& point) const {
  if (links_.empty()) return -1;
  // Returns -1 for text without an anchor, for anchors not made by `addLink`, and for indexes out
  // of range.
  const QString anchor = document_.documentLayout()->anchorAt(point);
  if (!anchor.startsWith(QLatin1Char('#'))) return -1;
  bool ok = false;
  const int index = anchor.mid(1).toInt(&ok);
  if (!ok || index < 0 || index >= static_cast<int>(links_.size())) return -1;
  return index;
}

void TextBlock::setHovered(int index) {
  if (index == hovered_) return;
  // Hover underlining edits the document's character formats over the link's recorded range. The
  // previous link is cleared first, and -1 means no link.
  auto underline = [this](int link, bool on) {
    if (link < 0) return;
    QTextCursor cursor(&document_);
    cursor.setPosition(links_[link].start);
    cursor.setPosition(links_[link].end, QTextCursor::KeepAnchor);
    QTextCharFormat format;
    format.setUnderlineStyle(on ? QTextCharFormat::DashUnderline : QTextCharFormat::NoUnderline);
    format.setUnderlineColor(context().style.accent);
    cursor.mergeCharFormat(format);
  };
  underline(hovered_, false);
  hovered_ = index;
  underline(hovered_, true);
  update();
}

void TextBlock::mouseMoveEvent(QMouseEvent* event) {
  setHovered(linkAt(event->position().toPoint()));
  BlockWidget::mouseMoveEvent(event);
}

void TextBlock::leaveEvent(QEvent* event) {
  setHovered(-1);
  BlockWidget::leaveEvent(event);
}

void TextBlock::mousePressEvent(QMouseEvent* event) {
  // A left press on a link is remembered and not passed to the base class. Any other press goes to
  // the base handler as usual.
  pressed_ = event->button() == Qt::LeftButton ? linkAt(event->position().toPoint()) : -1;
  if (pressed_ < 0) BlockWidget::mousePressEvent(event);
}

void TextBlock::mouseReleaseEvent(QMouseEvent* event) {
  const int index = event->button() == Qt::LeftButton ? linkAt(event->position().toPoint()) : -1;
  // A link opens only when the left button is released over the same link it was pressed on.
  // Dragging off the link, or onto another one, cancels the activation.
  const bool tapped = index >= 0 && index == pressed_;
  pressed_ = -1;
  if (tapped) {
    activateLink(index);
    return;
  }
  BlockWidget::mouseReleaseEvent(event);
}

void TextBlock::activateLink(int index) {
  if (index < 0 || index >= static_cast<int>(links_.size())) return;
  const LinkDecision decision = links_[index].decision;
  const RenderContext& shared = context();
  // Web and mail links share the web callback. Plain links do nothing, and a missing callback is
  // skipped.
  switch (decision.kind) {
    case LinkKind::Web:
    case LinkKind::Mail:
      if (shared.openWebLink) shared.openWebLink(decision.target);
      break;
    case LinkKind::File:
      if (shared.openFileLink) shared.openFileLink(decision.target);
      break;
    case LinkKind::Plain: break;
  }
}

void TextBlock::contextMenuEvent(QContextMenuEvent* event) {
  const int index = linkAt(event->pos());
  if (index < 0) {
    // Ignored so the event propagates and a parent can offer its own menu off links.
    event->ignore();
    return;
  }
  const LinkDecision& decision = links_[index].decision;
  const RenderContext& shared = context();
  if (decision.kind == LinkKind::Web && shared.webLinkMenu) shared.webLinkMenu(decision.target, event->globalPos());
  if (decision.kind == LinkKind::File && shared.fileLinkMenu) shared.fileLinkMenu(decision.target, event->globalPos());
  event->accept();
}

// ---- HorizontalScroller

HorizontalScroller::HorizontalScroller(QWidget* content, QWidget* parent) : QWidget(parent), content_(content) {
  // The scroller takes ownership of the content and moves it horizontally inside itself.
  content_->setParent(this);
}

void HorizontalScroller::setBarColor(const QColor& color) {
  barColor_ = color;
  if (bar_) bar_->setStyleSheet(barStyleSheet());
}

QString HorizontalScroller::barStyleSheet() const {
  // The handle keeps the color's RGB and scales its alpha by 0.45. An opaque color gives a handle
  // alpha of 0.45.
  const QString handle = QStringLiteral("rgba(%1,%2,%3,%4)")
                             .arg(barColor_.red())
                             .arg(barColor_.green())
                             .arg(barColor_.blue())
                             .arg(barColor_.alphaF() * 0.45, 0, 'f', 2);
  return QStringLiteral("QScrollBar:horizontal{height:8px;background:transparent;margin:0;border:0}"
                        "QScrollBar::handle:horizontal{background:%1;border-radius:4px;min-width:32px}"
                        "QScrollBar::add-line:horizontal,QScrollBar::sub-line:horizontal{width:0;border:0}"
                        "QScrollBar::add-page:horizontal,QScrollBar::sub-page:horizontal{background:none}")
      .arg(handle);
}

// Built the first time the content is wider than the scroller: most code and tables fit, and a
// styled scroll bar is the dearest part of a block to build.
QScrollBar* HorizontalScroller::ensureBar() const {
  if (bar_) return bar_;
  auto* self = const_cast<HorizontalScroller*>(this);
  bar_ = new QScrollBar(Qt::Horizontal, self);
  bar_->hide();
  bar_->setStyleSheet(barStyleSheet());
  connect(bar_, &QScrollBar::valueChanged, self, [self] { self->place(); });
  return bar_;
}

int HorizontalScroller::scrollBarExtent() const { return ensureBar()->sizeHint().height(); }

void HorizontalScroller::setContentSize(int contentWidth, int contentHeight) {
  contentWidth_ = contentWidth;
  contentHeight_ = contentHeight;
  place();
}

void HorizontalScroller::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
}

void HorizontalScroller::wheelEvent(QWheelEvent* event) {
  const QPoint delta = event->angleDelta();
  // Sideways means the horizontal delta dominates or Shift is held. Without a visible bar the
  // event is also ignored so the parent scrolls.
  const bool sideways = std::abs(delta.x()) > std::abs(delta.y()) || (event->modifiers() & Qt::ShiftModifier);
  if (!bar_ || !bar_->isVisible() || !sideways) {
    event->ignore();  // vertical wheel scrolls the history, not the code
    return;
  }
  const int step = delta.x() != 0 ? delta.x() : delta.y();
  // With Shift the horizontal delta is often zero, so the vertical one is used. One standard notch
  // of 120 moves the bar 60 pixels.
  bar_->setValue(bar_->value() - step / 2);
  event->accept();
}

void HorizontalScroller::place() {
  // When content fits, the bar is hidden and reset to 0 so the content returns to x = 0. The
  // content is always placed at x = -value, so moving the bar slides the content left.
  const bool scrolls = contentWidth_ > width();
  if (scrolls) {
    QScrollBar* bar = ensureBar();
    bar->setRange(0, contentWidth_ - width());
    bar->setPageStep(width());
    bar->setSingleStep(20);
    bar->setGeometry(0, height() - scrollBarExtent(), width(), scrollBarExtent());
    bar->setVisible(true);
  } else if (bar_) {
    bar_->setVisible(false);
    bar_->setValue(0);
  }
  content_->setGeometry(bar_ ? -bar_->value() : 0, 0, contentWidth_, contentHeight_);
}

// ---- ColumnBlock

ColumnBlock::ColumnBlock(const RenderContext& context, QMargins margins, int spacing, QWidget* parent)
    : BlockWidget(context, parent), margins_(margins), spacing_(spacing) {}

void ColumnBlock::addChild(BlockWidget* child) {
  child->setParent(this);
  children_.push_back(child);
  invalidateHeight();
}

void ColumnBlock::removeChildrenFrom(size_t index) {
  for (size_t at = index; at < children_.size(); ++at) {
    // Hidden at once because `deleteLater` only removes the widget once control returns to the
    // event loop.
    children_[at]->hide();
    children_[at]->deleteLater();
  }
  if (index < children_.size()) children_.resize(index);
  invalidateHeight();
}

int ColumnBlock::measure(int width) const {
  // The inner width is at least 1 even when the margins exceed the width. The height sums the
  // margins, each child's height at the inner width, and one spacing between each pair of
  // children.
  const int inner = std::max(1, width - margins_.left() - margins_.right());
  int height = margins_.top() + margins_.bottom();
  for (size_t index = 0; index < children_.size(); ++index) {
    if (index > 0) height += spacing_;
    height += children_[index]->heightForWidth(inner);
  }
  return height;
}

int ColumnBlock::firstBaseline() const {
  if (children_.empty()) return margins_.top() + BlockWidget::firstBaseline();
  return margins_.top() + children_.front()->firstBaseline();
}

void ColumnBlock::resizeEvent(QResizeEvent* event) {
  BlockWidget::resizeEvent(event);
  placeChildren();
}

// Mirrors `measure` step for step, so the placed children fill exactly the height reported to the
// parent.
void ColumnBlock::placeChildren() {
  const int inner = std::max(1, width() - margins_.left() - margins_.right());
  int y = margins_.top();
  for (BlockWidget* child : children_) {
    const int height = child->heightForWidth(inner);
    child->setGeometry(margins_.left(), y, inner, height);
    showWhenPlaced(child);
    y += height + spacing_;
  }
}

// ---- ListBlock

ListBlock::ListBlock(const RenderContext& context, Shape shape, QWidget* parent)
    : ColumnBlock(context, QMargins(), shape.tight ? 4 : context.style.blockSpacing, parent), shape_(std::move(shape)) {}

// ---- QuoteBlock

QuoteBlock::QuoteBlock(const RenderContext& context, QWidget* parent)
    : ColumnBlock(context, QMargins(12 + 3, 8, 12, 8), context.style.blockSpacing, parent) {}

void QuoteBlock::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), 8, 8);
  painter.fillPath(shape, context().style.codeSurface);
  painter.setClipPath(shape);
  // Clipping to the rounded shape keeps the 3-pixel accent stripe inside the left corners.
  painter.fillRect(QRect(0, 0, 3, height()), context().style.primary);
}

// ---- ListItemBlock

ListItemBlock::ListItemBlock(const RenderContext& context, Marker marker, QString number, int depth, int spacing,
                             QWidget* parent)
    : ColumnBlock(context, QMargins(context.style.listIndent + (marker == Marker::Number ? 6 : 0), 0, 0, 0), spacing,
                  parent),
      marker_(marker),
      number_(std::move(number)),
      depth_(depth) {}

void ListItemBlock::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const MarkdownStyle& style = context().style;
  const QFontMetrics metrics(style.body);
  const int baseline = firstBaseline();
  const int left = margins_.left();
  painter.setFont(style.body);
  painter.setPen(style.text);
  switch (marker_) {
    case Marker::Bullet: {
      static const QString bullets[] = {QStringLiteral("•"), QStringLiteral("◦"), QStringLiteral("▪")};
      // Bullets cycle by nesting depth: depth 0 draws "•", depth 1 "◦", depth 2 "▪", and depth 3
      // starts over. The marker sits in the left margin on the first line's baseline.
      const QString& bullet = bullets[depth_ % 3];
      painter.drawText(QPoint(left - 6 - metrics.horizontalAdvance(bullet), baseline), bullet);
      break;
    }
    case Marker::Number:
      painter.drawText(QPoint(left - 4 - metrics.horizontalAdvance(number_), baseline), number_);
      break;
    case Marker::OpenTask:
    case Marker::DoneTask: {
      // The task box is 85% of the font ascent, rounded: ascent 14 gives a 12-pixel box. Its
      // bottom rests on the baseline.
      const double side = std::round(metrics.ascent() * 0.85);
      const QRectF box(left - 6 - side, baseline - side, side, side);
      painter.setPen(QPen(marker_ == Marker::DoneTask ? style.primary : style.onSurfaceVariant, 1.4));
      if (marker_ == Marker::DoneTask) painter.setBrush(style.primary);
      painter.drawRoundedRect(box, 3, 3);
      if (marker_ == Marker::DoneTask) {
        QPen tick(style.codeSurface, 1.8);
        tick.setCapStyle(Qt::RoundCap);
        painter.setPen(tick);
        painter.drawPolyline(QPolygonF({box.topLeft() + QPointF(side * 0.22, side * 0.52),
                                        box.topLeft() + QPointF(side * 0.43, side * 0.72),
                                        box.topLeft() + QPointF(side * 0.78, side * 0.3)}));
      }
      break;
    }
  }
}

// ---- RuleBlock

int RuleBlock::measure(int) const { return 9; }

void RuleBlock::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // A 1-pixel line at y = 4 centers it in the 9-pixel height from `measure`.
  painter.fillRect(QRect(0, 4, width(), 1), context().style.outlineVariant);
}

// ---- TableGrid

namespace {
constexpr int kCellPadding = 8;
constexpr int kReadableColumn = 260;
constexpr int kNarrowestColumn = 48;
}  // namespace

TableGrid::TableGrid(const RenderContext& context, int columns, QWidget* parent)
    : QWidget(parent), context_(context), columns_(std::max(1, columns)) {}

void TableGrid::appendRow(std::vector<TextBlock*> cells) {
  // Short rows are padded with empty, finished cells so every row has exactly `columns_` cells.
  // Width and height code index `row[column]` without checks. Clearing `natural_` makes the next
  // `gridWidth` re-measure the columns.
  cells.resize(columns_, nullptr);
  for (TextBlock*& cell : cells) {
    if (!cell) {
      cell = new TextBlock(context_, this);
      cell->finish();
    }
    cell->setParent(this);
  }
  rows_.push_back(std::move(cells));
  natural_.clear();
}

void TableGrid::removeRowsFrom(int row) {
  // A negative row is clamped to 0, removing every row.
  for (size_t index = std::max(0, row); index < rows_.size(); ++index) {
    for (TextBlock* cell : rows_[index]) {
      cell->hide();
      cell->deleteLater();
    }
  }
  if (row < rowCount()) rows_.resize(std::max(0, row));
  natural_.clear();
}

int TableGrid::gridWidth(int available) const {
  if (natural_.empty()) {
    // Each column's natural width is its widest cell's unwrapped width, plus padding on both sides
    // and a 1-pixel rule, but never below 48. The +1 in the total is the leftmost rule.
    natural_.assign(columns_, kNarrowestColumn);
    for (const auto& row : rows_) {
      for (int column = 0; column < columns_; ++column) {
        natural_[column] = std::max(natural_[column], row[column]->naturalWidth() + 2 * kCellPadding + 1);
      }
    }
  }
  const int natural = std::accumulate(natural_.begin(), natural_.end(), 0) + 1;
  if (natural <= available) return natural;
  // Cells wrap down to a readable column width; beyond that the table scrolls sideways.
  int readable = 1;
  // Example: natural columns 100, 400 and 500 total 1001, more than 600 available. Columns are
  // capped at 260, giving 1 + 100 + 260 + 260 = 621. The grid is 621 wide and scrolls. If the
  // capped total fit, the grid would take the full available width instead.
  for (int width : natural_) readable += std::min(width, kReadableColumn);
  return std::max(available, readable);
}

std::vector<int> TableGrid::columnWidths(int gridWidth) const {
  this->gridWidth(gridWidth);  // fills natural_
  std::vector<int> widths = natural_;
  const int natural = std::accumulate(widths.begin(), widths.end(), 0) + 1;
  if (natural <= gridWidth) return widths;
  // Narrow columns keep their width; the wide ones share what is left in proportion.
  int spare = gridWidth - 1;
  int wideTotal = 0;
  for (int width : widths) {
    if (width <= kReadableColumn) spare -= width;
    else wideTotal += width;
  }
  if (wideTotal == 0 || spare <= 0) {
    // With no wide columns, or no room left after the narrow ones, every column shrinks in
    // proportion to the grid width. Each still keeps at least 48 pixels.
    for (int& width : widths) width = std::max(kNarrowestColumn, width * (gridWidth - 1) / (natural - 1));
    return widths;
  }
  for (int& width : widths) {
    if (width > kReadableColumn) width = std::max(kNarrowestColumn, static_cast<int>(1LL * width * spare / wideTotal));
  }
  return widths;
}

int TableGrid::gridHeight(int gridWidth) const {
  const std::vector<int> widths = columnWidths(gridWidth);
  // Starts at 1 for the top rule. Each row adds its tallest cell at that column's inner width,
  // plus padding above and below and a 1-pixel rule.
  int height = 1;
  for (const auto& row : rows_) {
    int rowHeight = 0;
    for (int column = 0; column < columns_; ++column) {
      rowHeight = std::max(rowHeight, row[column]->heightForWidth(std::max(1, widths[column] - 2 * kCellPadding - 1)));
    }
    height += rowHeight + 2 * kCellPadding + 1;
  }
  return height;
}

void TableGrid::layoutCells() {
  widths_ = columnWidths(width());
  rowTops_.clear();
  int y = 1;
  for (const auto& row : rows_) {
    // `rowTops_` gets one entry per row plus the bottom edge after the loop. Paint reads index 1
    // as the bottom of the header row and skips painting with fewer than two entries.
    rowTops_.push_back(y);
    int rowHeight = 0;
    for (int column = 0; column < columns_; ++column) {
      rowHeight = std::max(rowHeight, row[column]->heightForWidth(std::max(1, widths_[column] - 2 * kCellPadding - 1)));
    }
    int x = 1;
    for (int column = 0; column < columns_; ++column) {
      const int inner = std::max(1, widths_[column] - 2 * kCellPadding - 1);
      const int cellHeight = row[column]->heightForWidth(inner);
      // Centred vertically: Latin and CJK lines differ in height.
      row[column]->setGeometry(x + kCellPadding, y + kCellPadding + (rowHeight - cellHeight) / 2, inner, cellHeight);
      showWhenPlaced(row[column]);
      x += widths_[column];
    }
    y += rowHeight + 2 * kCellPadding + 1;
  }
  rowTops_.push_back(y);
  update();
}

void TableGrid::paintEvent(QPaintEvent*) {
  if (rowTops_.size() < 2) return;
  QPainter painter(this);
  const MarkdownStyle& style = context_.style;
  const int right = std::accumulate(widths_.begin(), widths_.end(), 0) + 1;
  const int bottom = rowTops_.back();
  // Only the first row gets the code surface fill, marking it as the header. The rules are drawn
  // at each row top minus one and after each column width.
  painter.fillRect(QRect(0, 0, right, rowTops_[1]), style.codeSurface);
  const QColor line = style.outlineVariant;
  for (int top : rowTops_) painter.fillRect(QRect(0, top - 1, right, 1), line);
  int x = 0;
  painter.fillRect(QRect(0, 0, 1, bottom), line);
  for (int width : widths_) {
    x += width;
    painter.fillRect(QRect(x, 0, 1, bottom), line);
  }
}

// ---- TableBlock

TableBlock::TableBlock(const RenderContext& context, Shape shape, QWidget* parent)
    : BlockWidget(context, parent), shape_(std::move(shape)) {
  grid_ = new TableGrid(context, shape_.columns);
  scroller_ = new HorizontalScroller(grid_, this);
  scroller_->setBarColor(context.style.onSurfaceVariant);
}

void TableBlock::rowsChanged() {
  invalidateHeight();
  // Not before the first placement: the default width would lay every cell out for nothing.
  if (testAttribute(Qt::WA_Resized)) resizeEvent(nullptr);
}

int TableBlock::measure(int width) const {
  const int tableWidth = grid_->gridWidth(width);
  int height = grid_->gridHeight(tableWidth);
  // When the grid is wider than the block, the height reserves room for the horizontal scroll bar
  // plus 2 pixels. Asking the extent builds the bar.
  if (tableWidth > width) height += scroller_->scrollBarExtent() + 2;
  return height;
}

void TableBlock::resizeEvent(QResizeEvent* event) {
  // `rowsChanged` calls this with a null event just to re-place the grid, so the base handler only
  // runs for real resize events.
  if (event) BlockWidget::resizeEvent(event);
  const int tableWidth = grid_->gridWidth(width());
  scroller_->setGeometry(rect());
  scroller_->setContentSize(tableWidth, grid_->gridHeight(tableWidth));
  grid_->layoutCells();
}

}  // namespace halvex::markdown
