/*
 * Lays out and paints the file rows of a changes card in one widget. The card hands over all
 * entries with setEntries, then reveals them in growing batches with showRows; a row is measured
 * only when first shown, and the fonts come from the theme in remeasure. Row heights depend on the
 * width (one or two path lines), so tops caches the running row tops for the last width asked.
 * Layout, hit testing and painting all read that cache. Clicks and context menus become row
 * indexes for onTap and onMenu.
 */
#include "app/features/chat/view/file_changes_list.h"

#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QTextLayout>
#include <algorithm>

#include "app/core/theme/app_theme.h"
#include "app/core/theme/halvex_style.h"
#include "app/features/chat/view/file_changes_preview.h"

namespace halvex {

namespace {

constexpr int kSide = 6;      // left and right padding of a row
constexpr int kVertical = 5;  // top and bottom padding of a row
constexpr int kSpacing = 12;  // between the path and the counts

QString addedText(qint64 added) { return QStringLiteral("+") + QString::number(added); }
QString deletedText(qint64 deleted) { return QStringLiteral("-") + QString::number(deleted); }

}  // namespace

FileChangesList::FileChangesList(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("fileChangesList"));
  // Mouse tracking delivers moves without a pressed button, which the hover tint needs.
  setMouseTracking(true);
  setAttribute(Qt::WA_Hover);
  setCursor(Qt::PointingHandCursor);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  // Sets the fonts, line spacings and gap before any row is measured; the rows themselves are
  // measured later, in showRows.
  remeasure();
}

void FileChangesList::setEntries(std::vector<FileChangeEntry> entries) {
  rows_.clear();
  rows_.reserve(entries.size());
  for (FileChangeEntry& entry : entries) {
    Row row;
    // Path splitting happens once here, not on every paint.
    std::tie(row.folder, row.name) = splitChangedPath(entry.path);
    row.entry = std::move(entry);
    rows_.push_back(std::move(row));
  }
  // Nothing is visible until showRows: a new set of entries starts with no rows shown and no hover
  // or press, and with the cached tops dropped.
  shown_ = 0;
  hovered_ = -1;
  pressed_ = -1;
  topsWidth_ = -1;
  updateGeometry();
  update();
}

void FileChangesList::showRows(size_t count) {
  // A count below shown_ shrinks the list; the loop then measures nothing.
  count = std::min(count, rows_.size());
  // Measured once and kept: a layout pass asks for the height of every row.
  for (size_t index = shown_; index < count; ++index) {
    if (rows_[index].textWidth < 0) measure(rows_[index]);
  }
  shown_ = count;
  // A hover or press on a row that is no longer shown would index past the cache, so it is
  // cleared.
  if (hovered_ >= static_cast<int>(shown_)) hovered_ = -1;
  if (pressed_ >= static_cast<int>(shown_)) pressed_ = -1;
  topsWidth_ = -1;
  updateGeometry();
  update();
}

// textWidth is the path on a single line, and countsWidth is "+N", the gap and "-M" together;
// rowHeight and paintRow compare the two against the free width.
void FileChangesList::measure(Row& row) const {
  const QFontMetrics path(pathFont_);
  row.textWidth = path.horizontalAdvance(row.folder + row.name);
  const QFontMetrics counts(countsFont_);
  row.countsWidth = counts.horizontalAdvance(addedText(row.entry.added)) + gap_ +
                    counts.horizontalAdvance(deletedText(row.entry.deleted));
}

void FileChangesList::remeasure() {
  const AppTheme& theme = AppTheme::of(this);
  pathFont_ = theme.font(TextStyle{.size = 13});
  countsFont_ = theme.font(TextStyle{.size = 12, .weight = 500});
  lineSpacing_ = QFontMetrics(pathFont_).lineSpacing();
  const QFontMetrics counts(countsFont_);
  countsLineSpacing_ = counts.lineSpacing();
  // Two blanks in the counts font separate "+N" from "-M".
  gap_ = counts.horizontalAdvance(QStringLiteral("  "));
  // Only the shown rows are measured again; the rest are measured when showRows first reveals
  // them.
  for (size_t index = 0; index < shown_; ++index) measure(rows_[index]);
  topsWidth_ = -1;
}

int FileChangesList::rowHeight(const Row& row, int width) const {
  // The path gets what the padding, the spacing and the counts leave, never less than 1. For
  // example, width 300 and countsWidth 50 leave 300 - 12 - 12 - 50 = 226; a path 250 wide then
  // takes two lines.
  const int pathWidth = std::max(width - 2 * kSide - kSpacing - row.countsWidth, 1);
  const int lines = row.textWidth > pathWidth ? 2 : 1;
  // With line spacing 18, a two-line row is 10 + 36 = 46 high; the counts' line spacing is the
  // floor for a one-line row.
  return kVertical * 2 + std::max(lines * lineSpacing_, countsLineSpacing_);
}

const std::vector<int>& FileChangesList::tops(int width) const {
  // The cache is only valid for the same width and the same number of shown rows.
  if (width == topsWidth_ && tops_.size() == shown_ + 1) return tops_;
  tops_.resize(shown_ + 1);
  int top = 0;
  for (size_t index = 0; index < shown_; ++index) {
    tops_[index] = top;
    top += rowHeight(rows_[index], width);
  }
  // The extra last entry holds the total height. Rows 28, 46 and 28 high give {0, 28, 74, 102}.
  tops_[shown_] = top;
  topsWidth_ = width;
  return tops_;
}

int FileChangesList::heightForWidth(int width) const { return tops(width).back(); }

QSize FileChangesList::sizeHint() const {
  int widest = 0;
  // The first rows stand for the width a collapsed card asks for; a long list is as wide as
  // its place.
  for (size_t index = 0; index < std::min<size_t>(shown_, 3); ++index) {
    // This width feeds the height asked in sizeHint.
    widest = std::max(widest, rows_[index].textWidth + rows_[index].countsWidth);
  }
  const int width = widest + 2 * kSide + kSpacing;
  return {width, heightForWidth(width)};
}

// The minimum is the padding plus 40 for the path, with no height of its own.
QSize FileChangesList::minimumSizeHint() const { return {2 * kSide + kSpacing + 40, 0}; }

int FileChangesList::rowAt(QPoint point) const {
  if (point.x() < 0 || point.x() >= width() || point.y() < 0) return -1;
  const std::vector<int>& starts = tops(width());
  // Below the last row there is no row. An empty list has tops {0}, so every point is outside it.
  if (point.y() >= starts.back()) return -1;
  // upper_bound finds the first top below the point, and the row is the one before it. With tops
  // {0, 28, 74, 102}, y = 30 lands before 74, giving row 1.
  const auto after = std::upper_bound(starts.begin(), starts.end(), point.y());
  return static_cast<int>(after - starts.begin()) - 1;
}

QRect FileChangesList::rowRect(int row) const {
  // Out-of-range rows, -1 included, give an empty rectangle.
  if (row < 0 || row >= static_cast<int>(shown_)) return {};
  const std::vector<int>& starts = tops(width());
  return QRect(0, starts[static_cast<size_t>(row)], width(), starts[static_cast<size_t>(row) + 1] - starts[static_cast<size_t>(row)]);
}

void FileChangesList::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  const std::vector<int>& starts = tops(width());
  const QRect exposed = event->rect();
  // Only the rows in the exposed band: the list inside a scrolled message view is mostly out of
  // sight.
  auto first = std::upper_bound(starts.begin(), starts.end() - 1, exposed.top());
  // With tops {0, 28, 74, 102} and a band from 30 to 80, the search stops at 74, and index 1 is
  // the first row painted. Row 2 is painted too, since 74 <= 80.
  size_t index = first == starts.begin() ? 0 : static_cast<size_t>(first - starts.begin()) - 1;
  for (; index < shown_ && starts[index] <= exposed.bottom(); ++index) {
    const QRect place(0, starts[index], width(), starts[index + 1] - starts[index]);
    if (static_cast<int>(index) == hovered_) {
      painter.setRenderHint(QPainter::Antialiasing);
      painter.setPen(Qt::NoPen);
      painter.setBrush(HalvexStyle::hoverTint(AppTheme::of(this).colorScheme));
      painter.drawRoundedRect(place, 6, 6);
      // The antialiasing hint is switched off again, so it covers only the rounded tint.
      painter.setRenderHint(QPainter::Antialiasing, false);
    }
    paintRow(painter, rows_[index], place);
  }
}

void FileChangesList::paintRow(QPainter& painter, const Row& row, const QRect& place) const {
  const ColorScheme& scheme = AppTheme::of(this).colorScheme;
  // The counts at the right, top-aligned with the path's first line.
  const QFontMetrics counts(countsFont_);
  // The counts are right-aligned inside the side padding, so their left edge depends on the row's
  // own countsWidth.
  const int countsLeft = place.right() + 1 - kSide - row.countsWidth;
  const int countsBaseline = place.top() + kVertical + counts.ascent();
  painter.setFont(countsFont_);
  const QString added = addedText(row.entry.added);
  painter.setPen(changeGainColor(this));
  painter.drawText(countsLeft, countsBaseline, added);
  painter.setPen(changeLossColor(this));
  painter.drawText(countsLeft + counts.horizontalAdvance(added) + gap_, countsBaseline, deletedText(row.entry.deleted));

  // The path: the first line as laid out, the rest on a second line elided at the end; the
  // folder part muted, the file name in the text colour.
  const int pathWidth = std::max(place.width() - 2 * kSide - kSpacing - row.countsWidth, 1);
  const int left = place.left() + kSide;
  const int top = place.top() + kVertical;
  painter.setFont(pathFont_);
  const QFontMetrics metrics(pathFont_);
  const QString whole = row.folder + row.name;
  const int folderLength = static_cast<int>(row.folder.size());
  int firstEnd = static_cast<int>(whole.size());
  // Only a path that overflows is laid out. QTextLayout picks where the first line ends at
  // pathWidth, and firstEnd is the index of the first character left for the second line.
  if (row.textWidth > pathWidth) {
    QTextLayout layout(whole, pathFont_);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(pathWidth);
    firstEnd = line.textStart() + line.textLength();
    layout.endLayout();
  }
  // Draws characters from..to, with the part before folderLength in the muted colour and the rest
  // in the text colour. For folder "src/app/" (8 characters) and firstEnd 10, the first line is 8
  // muted characters, then 2 plain ones.
  const auto drawPart = [&](int from, int to, int y) {
    int x = left;
    if (from < folderLength) {
      const QString piece = whole.mid(from, std::min(to, folderLength) - from);
      painter.setPen(scheme.onSurfaceVariant());
      painter.drawText(x, y, piece);
      x += metrics.horizontalAdvance(piece);
    }
    if (to > folderLength) {
      const int start = std::max(from, folderLength);
      painter.setPen(scheme.onSurface());
      painter.drawText(x, y, whole.mid(start, to - start));
    }
  };
  drawPart(0, firstEnd, top + metrics.ascent());
  // A path that fits on one line ends here.
  if (firstEnd >= whole.size()) return;
  const int secondBaseline = top + lineSpacing_ + metrics.ascent();
  const QString rest = metrics.elidedText(whole.mid(firstEnd), Qt::ElideRight, pathWidth);
  const bool elided = rest != whole.mid(firstEnd);
  // An elided rest ends with the ellipsis character, which is not part of the path; restEnd counts
  // only the characters kept from the path.
  const int restEnd = firstEnd + static_cast<int>(elided ? rest.size() - 1 : rest.size());
  drawPart(firstEnd, restEnd, secondBaseline);
  if (elided) {
    const int used = metrics.horizontalAdvance(whole.mid(firstEnd, restEnd - firstEnd));
    // The ellipsis takes the colour of the part it cuts off: muted while still inside the folder.
    painter.setPen(restEnd <= folderLength ? scheme.onSurfaceVariant() : scheme.onSurface());
    painter.drawText(left + used, secondBaseline, QStringLiteral("…"));
  }
}

void FileChangesList::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Row heights, and with them the tops, depend on the width, so the whole list is repainted.
  update();
}

void FileChangesList::setHovered(int row) {
  if (row == hovered_) return;
  // Only the old and the new hovered rows are repainted; for -1 the rectangle is empty.
  const QRect before = rowRect(hovered_);
  hovered_ = row;
  update(before);
  update(rowRect(hovered_));
}

void FileChangesList::mouseMoveEvent(QMouseEvent* event) {
  setHovered(rowAt(event->position().toPoint()));
  QWidget::mouseMoveEvent(event);
}

void FileChangesList::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) pressed_ = rowAt(event->position().toPoint());
  QWidget::mousePressEvent(event);
}

void FileChangesList::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
  const int row = rowAt(event->position().toPoint());
  // A tap needs the press and the release on the same row; a release off the rows or on another
  // row does nothing.
  const bool tapped = row >= 0 && row == pressed_;
  pressed_ = -1;
  if (tapped && onTap) onTap(row);
}

void FileChangesList::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  setHovered(-1);
}

void FileChangesList::contextMenuEvent(QContextMenuEvent* event) {
  const int row = rowAt(event->pos());
  // Without onMenu, or outside the rows, the event goes to the base class as usual.
  if (!onMenu || row < 0) return QWidget::contextMenuEvent(event);
  onMenu(row, event->globalPos());
}

void FileChangesList::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The theme's fonts follow a new style or font; the rows are measured again.
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
    remeasure();
    // New fonts change row heights, so the layout is asked again as well as the paint.
    updateGeometry();
    update();
  }
}

}  // namespace halvex
