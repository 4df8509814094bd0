#include "app/features/chat/view/history_viewport.h"

#include <QEvent>
#include <QKeyEvent>
#include <QWheelEvent>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <optional>

#include "app/core/platform/heap_release.h"

namespace halvex {

namespace {

// A row not yet measured counts as this high until it is built.
constexpr int kDefaultRowEstimate = 80;
// How many measuring passes one layout takes at most; each pass only builds rows that a
// changed height brought near the viewport.
constexpr int kLayoutPasses = 4;
// How long the list stays still after releasing rows before the freed heap goes back to the
// system: once per scroll or conversation switch, not once per row, and never in the middle of
// a streaming reply, whose reloads keep postponing it (giving pages back costs the next
// allocations their faults).
constexpr int kHeapReleaseDelayMs = 1000;
// How many rows from the first visible one down the reading place remembers.
constexpr int kAnchorRows = 8;

}  // namespace

HistoryViewport::HistoryViewport(QWidget* parent) : QAbstractScrollArea(parent) {
  setFrameShape(QFrame::NoFrame);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  viewport()->setAutoFillBackground(false);
  setAutoFillBackground(false);
  verticalScrollBar()->setSingleStep(40);
  heapRelease_.setSingleShot(true);
  heapRelease_.setInterval(kHeapReleaseDelayMs);
  connect(&heapRelease_, &QTimer::timeout, this, [this] {
    releaseFreeHeap();
    ++heapReleases_;
  });
}

HistoryViewport::~HistoryViewport() {
  for (auto& row : rows_) {
    if (row.widget) row.widget->removeEventFilter(this);
  }
}

void HistoryViewport::setSource(HistoryRowSource* source) {
  for (auto& row : rows_) releaseRow(row);
  rows_.clear();
  heightCache_.clear();
  source_ = source;
  reload();
}

void HistoryViewport::setListPadding(const QMargins& padding) {
  if (padding == padding_) return;
  const Anchor anchor = captureAnchor();
  const bool widthChanged = padding.left() + padding.right() != padding_.left() + padding_.right();
  padding_ = padding;
  if (widthChanged) {
    for (int index = 0; index < rowCount(); ++index) rows_[index].measured = false;
    for (int index = 0; index < rowCount(); ++index) {
      if (rows_[index].widget) remeasureRow(index);
    }
  }
  layoutRows(anchor);
}

int HistoryViewport::rowWidth() const {
  return std::max(0, viewport()->width() - padding_.left() - padding_.right());
}

int HistoryViewport::estimatedHeight() const {
  if (heightCache_.isEmpty()) return kDefaultRowEstimate;
  qint64 total = 0;
  for (const auto& entry : heightCache_) total += entry.second;
  return static_cast<int>(total / heightCache_.size());
}

int HistoryViewport::measure(QWidget* widget) const {
  const int width = rowWidth();
  int height = widget->hasHeightForWidth() ? widget->heightForWidth(width) : -1;
  if (height < 0) height = widget->sizeHint().height();
  return std::max({height, widget->minimumHeight(), 0});
}

void HistoryViewport::reload() {
  if (heapRelease_.isActive()) heapRelease_.start();
  const QString identity = source_ ? source_->historyIdentity() : QString();
  const bool anotherHistory = identity != historyIdentity_;
  historyIdentity_ = identity;
  // Another history opens at its end; a place in the previous one means nothing in it.
  const Anchor anchor = anotherHistory ? Anchor() : captureAnchor();
  const bool reloading = reloading_;
  reloading_ = true;
  const int count = source_ ? source_->rowCount() : 0;
  // The leading rows the source vouches for keep their keys, heights and widgets as they are;
  // only their live widgets are given their present data (a row may change without its key).
  const int oldCount = rowCount();
  const int kept = source_ ? std::clamp(source_->beginReload(), 0, std::min(count, oldCount)) : 0;
  const int width = rowWidth();
  for (int index = 0; index < kept; ++index) {
    if (rows_[index].widget) refreshLiveRow(index, rows_[index]);
  }

  // The rest is matched by key.
  QHash<QString, QPointer<QWidget>> live;
  // A row not yet measured keeps the height it was laid out with, so a reload moves nothing.
  QHash<QString, int> laidOut;
  for (int index = kept; index < oldCount; ++index) {
    Row& row = rows_[index];
    laidOut.insert(row.key, row.height);
    if (!row.widget) continue;
    if (live.contains(row.key)) {
      releaseRow(row);
    } else {
      live.insert(row.key, row.widget);
    }
  }
  rows_.resize(kept);
  rows_.reserve(count);
  // The average of the known heights, worked out only when a row without one comes.
  std::optional<int> estimate;
  for (int index = kept; index < count; ++index) {
    Row row;
    row.key = source_->rowKey(index);
    const auto cached = heightCache_.constFind(row.key);
    if (cached != heightCache_.constEnd()) {
      row.height = cached->second;
      row.measured = cached->first == width;
    } else if (const auto before = laidOut.constFind(row.key); before != laidOut.constEnd()) {
      row.height = *before;
    } else {
      if (!estimate) estimate = estimatedHeight();
      row.height = *estimate;
    }
    const auto widget = live.find(row.key);
    if (widget != live.end() && *widget) {
      row.widget = *widget;
      live.erase(widget);
      rows_.push_back(std::move(row));
      refreshLiveRow(index, rows_.back());
    } else {
      rows_.push_back(std::move(row));
    }
  }
  for (auto& widget : live) {
    if (!widget) continue;
    Row gone;
    gone.widget = widget;
    releaseRow(gone);
  }
  // Heights of rows that left the history are not needed again.
  if (heightCache_.size() > 4 * std::max(count, 64)) {
    QHash<QString, std::pair<int, int>> keptHeights;
    for (const auto& row : rows_) {
      const auto cached = heightCache_.constFind(row.key);
      if (cached != heightCache_.constEnd()) keptHeights.insert(row.key, *cached);
    }
    heightCache_ = std::move(keptHeights);
  }
  const bool follow = followEnd_;
  if (anotherHistory) followEnd_ = true;
  layoutRows(anchor);
  followEnd_ = follow;
  reloading_ = reloading;
}

bool HistoryViewport::rowsAreStale() const {
  return source_ != nullptr && !reloading_ && (source_->rowCount() != rowCount() || source_->changedSinceReload());
}

void HistoryViewport::refreshLiveRow(int index, Row& row) {
  source_->updateRow(index, row.widget);
  row.height = measure(row.widget);
  row.measured = true;
  heightCache_.insert(row.key, {rowWidth(), row.height});
}

void HistoryViewport::remeasureRow(int index) {
  if (index < 0 || index >= rowCount()) return;
  Row& row = rows_[index];
  if (!row.widget) return;
  const Anchor anchor = captureAnchor();
  const int height = measure(row.widget);
  row.measured = true;
  heightCache_.insert(row.key, {rowWidth(), height});
  if (height == row.height) return;
  row.height = height;
  layoutRows(anchor);
}

void HistoryViewport::setFollowEnd(bool follow) {
  if (followEnd_ == follow) return;
  followEnd_ = follow;
  if (follow) jumpToEnd();
}

void HistoryViewport::jumpToEnd() {
  Anchor none;
  const bool follow = followEnd_;
  followEnd_ = true;
  layoutRows(none);
  followEnd_ = follow;
}

void HistoryViewport::revealRow(int index) {
  if (index < 0 || index >= rowCount()) return;
  const int top = rowTop(index);
  const int bottom = top + rowHeight(index);
  const int offset = scrollOffset();
  const int height = viewport()->height();
  if (top >= offset && bottom <= offset + height) return;
  scrollToOffset(top - padding_.top());
  // The row may have been measured anew on the way; place its top again.
  if (rowTop(index) != top) scrollToOffset(rowTop(index) - padding_.top());
}

void HistoryViewport::scrollToOffset(int offset) {
  setOffsetQuietly(offset);
  layoutRows(captureAnchor());
}

int HistoryViewport::scrollOffset() const { return verticalScrollBar()->value(); }

int HistoryViewport::maxScrollOffset() const { return std::max(0, contentHeight() - viewport()->height()); }

int HistoryViewport::contentHeight() const {
  const int end = tops_.empty() ? padding_.top() : tops_.back();
  return end + padding_.bottom();
}

int HistoryViewport::rowTop(int index) const {
  if (index < 0 || index >= static_cast<int>(tops_.size())) return 0;
  return tops_[index];
}

int HistoryViewport::rowHeight(int index) const {
  if (index < 0 || index >= rowCount()) return 0;
  return rows_[index].height;
}

int HistoryViewport::firstVisibleRow() const {
  if (rows_.empty()) return -1;
  const int offset = scrollOffset();
  // tops_ has one entry more than rows_: the end of the last row.
  const auto after = std::upper_bound(tops_.begin() + 1, tops_.end(), offset);
  if (after == tops_.end()) return rowCount() - 1;
  return static_cast<int>(after - tops_.begin()) - 1;
}

QWidget* HistoryViewport::rowWidget(int index) const {
  if (index < 0 || index >= rowCount()) return nullptr;
  return rows_[index].widget;
}

int HistoryViewport::liveRowCount() const {
  return static_cast<int>(std::count_if(rows_.begin(), rows_.end(), [](const Row& row) { return !row.widget.isNull(); }));
}

HistoryViewport::Anchor HistoryViewport::captureAnchor() const {
  Anchor anchor;
  const int first = firstVisibleRow();
  if (first < 0 || first >= static_cast<int>(tops_.size())) return anchor;
  const int end = std::min(rowCount(), first + kAnchorRows);
  anchor.marks.reserve(end - first);
  for (int index = first; index < end; ++index) {
    anchor.marks.push_back({rows_[index].key, index, tops_[index] - scrollOffset()});
  }
  return anchor;
}

void HistoryViewport::restoreAnchor(const Anchor& anchor) {
  for (const Anchor::Mark& mark : anchor.marks) {
    // Usually the row is still where it was (nothing was put in front of it).
    if (mark.index >= 0 && mark.index < rowCount() && rows_[mark.index].key == mark.key) {
      setOffsetQuietly(tops_[mark.index] - mark.offset);
      return;
    }
    for (int index = 0; index < rowCount(); ++index) {
      if (rows_[index].key == mark.key) {
        setOffsetQuietly(tops_[index] - mark.offset);
        return;
      }
    }
  }
}

void HistoryViewport::recomputeTops() {
  tops_.resize(rows_.size() + 1);
  int y = padding_.top();
  for (std::size_t index = 0; index < rows_.size(); ++index) {
    tops_[index] = y;
    y += rows_[index].height;
  }
  tops_[rows_.size()] = y;
}

void HistoryViewport::updateRange() {
  QScrollBar* bar = verticalScrollBar();
  const bool adjusting = adjusting_;
  adjusting_ = true;
  bar->setPageStep(std::max(1, viewport()->height()));
  bar->setRange(0, maxScrollOffset());
  adjusting_ = adjusting;
}

void HistoryViewport::setOffsetQuietly(int offset) {
  const bool adjusting = adjusting_;
  adjusting_ = true;
  verticalScrollBar()->setValue(std::clamp(offset, 0, maxScrollOffset()));
  adjusting_ = adjusting;
}

void HistoryViewport::layoutRows(Anchor anchor) {
  // Rows the source changed are read first: until then a row's index may name another message.
  if (!laying_ && rowsAreStale()) {
    reload();
    return;
  }
  if (laying_ || source_ == nullptr) {
    recomputeTops();
    updateRange();
    return;
  }
  laying_ = true;
  const int viewportHeight = viewport()->height();
  const int width = rowWidth();
  const int overscan = std::max(viewportHeight / 2, 200);
  for (int pass = 0; pass < kLayoutPasses; ++pass) {
    recomputeTops();
    updateRange();
    if (followEnd_) {
      setOffsetQuietly(maxScrollOffset());
    } else {
      restoreAnchor(anchor);
    }
    if (viewportHeight <= 0 || width <= 0) break;
    const int from = scrollOffset() - overscan;
    const int to = scrollOffset() + viewportHeight + overscan;
    bool heightsChanged = false;
    auto first = std::upper_bound(tops_.begin() + 1, tops_.end(), from);
    for (int index = static_cast<int>(first - tops_.begin()) - 1; index < rowCount() && tops_[index] < to; ++index) {
      if (index < 0) continue;
      Row& row = rows_[index];
      if (!row.widget) {
        row.widget = source_->buildRow(index, viewport());
        if (!row.widget) continue;
        ++builtRows_;
        row.widget->setParent(viewport());
        row.widget->installEventFilter(this);
      } else if (row.measured) {
        continue;
      }
      const int height = measure(row.widget);
      row.measured = true;
      heightCache_.insert(row.key, {width, height});
      if (height != row.height) {
        row.height = height;
        heightsChanged = true;
      }
    }
    if (!heightsChanged) break;
  }
  // Rows far behind are released; the band is wide enough that a short scroll back finds them.
  const int keep = std::max(3 * viewportHeight, 1500);
  const int keepFrom = scrollOffset() - keep;
  const int keepTo = scrollOffset() + viewportHeight + keep;
  for (int index = 0; index < rowCount(); ++index) {
    Row& row = rows_[index];
    if (row.widget && (tops_[index + 1] < keepFrom || tops_[index] > keepTo)) releaseRow(row);
  }
  placeLiveRows();
  laying_ = false;
  const int content = contentHeight();
  if (content != lastContentHeight_) {
    lastContentHeight_ = content;
    emit metricsChanged();
  }
}

void HistoryViewport::placeLiveRows() {
  const int offset = scrollOffset();
  const int width = rowWidth();
  for (int index = 0; index < rowCount(); ++index) {
    Row& row = rows_[index];
    if (!row.widget) continue;
    row.widget->setGeometry(padding_.left(), tops_[index] - offset, width, row.height);
    if (row.widget->isHidden()) row.widget->show();
  }
}

void HistoryViewport::releaseRow(Row& row) {
  if (!row.widget) return;
  QWidget* widget = row.widget;
  row.widget = nullptr;
  widget->removeEventFilter(this);
  widget->hide();
  // Later, not now: the row may be the sender of the action that changed the rows.
  widget->deleteLater();
  // A long reply's laid-out text is freed with its row, but the heap would keep the pages.
  heapRelease_.start();
}

int HistoryViewport::rowIndexOfWidget(const QObject* widget) const {
  for (int index = 0; index < rowCount(); ++index) {
    if (rows_[index].widget == widget) return index;
  }
  return -1;
}

void HistoryViewport::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  const Anchor anchor = captureAnchor();
  if (event->oldSize().width() != event->size().width()) {
    const int width = rowWidth();
    for (auto& row : rows_) {
      row.measured = false;
      if (!row.widget) continue;
      row.height = measure(row.widget);
      row.measured = true;
      heightCache_.insert(row.key, {width, row.height});
    }
  }
  layoutRows(anchor);
  emit metricsChanged();
}

void HistoryViewport::scrollContentsBy(int, int dy) {
  if (adjusting_) return;
  if (heapRelease_.isActive()) heapRelease_.start();
  // The user moved the list away from its end: it no longer follows it (the owner decides
  // whether a scroll back to the end follows again).
  if (scrollOffset() < maxScrollOffset()) followEnd_ = false;
  layoutRows(captureAnchor());
  if (dy != 0) emit userScrolled(-dy);
}

bool HistoryViewport::eventFilter(QObject* watched, QEvent* event) {
  // A row whose content changed its size hint re-measures itself.
  if (event->type() == QEvent::LayoutRequest) {
    const int index = rowIndexOfWidget(watched);
    if (index >= 0) {
      QPointer<HistoryViewport> self(this);
      QPointer<QObject> row(watched);
      QTimer::singleShot(0, this, [self, row] {
        if (!self || !row) return;
        self->remeasureRow(self->rowIndexOfWidget(row));
      });
    }
  }
  return QAbstractScrollArea::eventFilter(watched, event);
}

void HistoryViewport::wheelEvent(QWheelEvent* event) {
  const int before = scrollOffset();
  QAbstractScrollArea::wheelEvent(event);
  // A wheel notch or touchpad stroke upwards at the top moves nothing; it still asks for more.
  const QPoint delta = event->angleDelta().isNull() ? event->pixelDelta() : event->angleDelta();
  if (before == 0 && scrollOffset() == 0 && delta.y() > 0 && std::abs(delta.y()) >= std::abs(delta.x())) {
    emit overscrolledTop();
  }
}

void HistoryViewport::keyPressEvent(QKeyEvent* event) {
  const int before = scrollOffset();
  QAbstractScrollArea::keyPressEvent(event);
  const bool upwards = event->matches(QKeySequence::MoveToPreviousPage) || event->matches(QKeySequence::MoveToPreviousLine);
  if (upwards && before == 0 && scrollOffset() == 0) emit overscrolledTop();
}

bool HistoryViewport::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::LayoutRequest) {
    // A row's updateGeometry() lands here: measure the live rows again.
    for (int index = 0; index < rowCount(); ++index) {
      if (rows_[index].widget) remeasureRow(index);
    }
    return true;
  }
  return QAbstractScrollArea::viewportEvent(event);
}

}  // namespace halvex
