#pragma once

// HistoryViewport: the scrolling list of a conversation's history. It holds widgets only for the
// rows near the visible part: a row is built when it comes near the viewport and released when it
// is left far behind, and every row's height is measured once (heightForWidth) and kept by its
// row key, so a history of thousands of messages costs what its visible rows cost; once rows
// were released the freed heap goes back to the system.
//
// The list keeps what the user reads still: when rows change (an earlier page is put in front, a
// row above is measured anew) the first visible row keeps its place on screen. While it follows
// the end, it stays at its end instead, also while the last row grows.

#include <QAbstractScrollArea>
#include <QHash>
#include <QMargins>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <vector>

namespace halvex {

// Where the viewport gets its rows from. Keys are unique within one state of the rows; a live row
// widget whose key is still present after a change is kept and given the row's new data.
class HistoryRowSource {
 public:
  virtual ~HistoryRowSource() = default;
  virtual int rowCount() const = 0;
  virtual QString rowKey(int index) const = 0;
  // A new widget for the row (the viewport parents, places and later deletes it).
  virtual QWidget* buildRow(int index, QWidget* parent) = 0;
  // Gives ROW, built earlier for the same key, the present data of row INDEX.
  virtual void updateRow(int index, QWidget* row) = 0;
  // Called once at the start of every reload, before any key is read: how many leading rows still
  // have the keys, in the same order, that they had at the previous call. The viewport keeps what
  // it knows of those rows and reads keys only after them, so a reload that changes only the last
  // rows costs what those rows cost. A source that cannot tell answers 0: every key is read again.
  virtual int beginReload() { return 0; }
  // The rows may differ from what the last reload read. The viewport then reloads before it lays
  // anything out: a row is never built at a place that belongs to rows the source no longer has.
  virtual bool changedSinceReload() const { return false; }
  // Which history the rows belong to. Rows of another history keep no reading place of the
  // previous one: the list opens at their end.
  virtual QString historyIdentity() const { return {}; }
};

class HistoryViewport : public QAbstractScrollArea {
  Q_OBJECT

 public:
  explicit HistoryViewport(QWidget* parent = nullptr);
  ~HistoryViewport() override;

  // SOURCE is not owned and must outlive the viewport (or be replaced first).
  void setSource(HistoryRowSource* source);
  HistoryRowSource* source() const { return source_; }
  void setListPadding(const QMargins& padding);
  QMargins listPadding() const { return padding_; }

  // The rows changed: live rows keep their widgets by key and are measured again; the visible
  // content stays where it was, or the list stays at its end while it follows the end.
  void reload();
  // One live row's content changed its height.
  void remeasureRow(int index);

  void setFollowEnd(bool follow);
  bool followsEnd() const { return followEnd_; }
  // Jumps to the end now (also when not following).
  void jumpToEnd();
  // Brings row INDEX into view (its top at the top of the viewport when it lies outside).
  void revealRow(int index);
  // Scrolls to an absolute position of the content (clamped), as a step of the program.
  void scrollToOffset(int offset);

  int scrollOffset() const;
  int maxScrollOffset() const;
  int contentHeight() const;
  int extentBefore() const { return scrollOffset(); }
  int extentAfter() const { return maxScrollOffset() - scrollOffset(); }
  bool hasExtents() const { return source_ != nullptr && viewport()->height() > 0; }

  int rowCount() const { return static_cast<int>(rows_.size()); }
  // The row's top in content coordinates, and its height as the viewport knows it now.
  int rowTop(int index) const;
  int rowHeight(int index) const;
  // The row's top relative to the top of the viewport (negative when above it).
  int rowViewportTop(int index) const { return rowTop(index) - scrollOffset(); }
  // The first row whose bottom lies below the top of the viewport, or -1.
  int firstVisibleRow() const;
  // The live widget of row INDEX, or null when it is not built.
  QWidget* rowWidget(int index) const;
  int liveRowCount() const;
  // How many row widgets were built since the viewport began (for tests and benchmarks).
  int builtRowCount() const { return builtRows_; }
  // How often the freed heap was given back after rows were released.
  int heapReleaseCount() const { return heapReleases_; }

 signals:
  // The user moved the list by DELTA pixels (negative: towards older rows). Steps of the
  // program itself (jumps, anchoring) are not reported.
  void userScrolled(int delta);
  // The user tried to move the list past its top (a wheel, touchpad or key step upwards while
  // it stands there); nothing moved, so userScrolled does not tell it.
  void overscrolledTop();
  // The content height or the viewport's size changed.
  void metricsChanged();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool viewportEvent(QEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  struct Row {
    QString key;
    int height = 0;
    bool measured = false;
    QPointer<QWidget> widget;
  };
  // Where the reader is: the first visible row and a few below it, each with its top relative
  // to the top of the viewport. The first of them still present is put back where it was, so
  // the place holds also when the first row's key changed (a user message's key carries its
  // list index, which an earlier page put in front moves).
  struct Anchor {
    struct Mark {
      QString key;
      int index = -1;  // where the row was; looked at first when the anchor is restored
      int offset = 0;
    };
    std::vector<Mark> marks;
    bool valid() const { return !marks.empty(); }
  };

  int rowWidth() const;
  int estimatedHeight() const;
  // Gives a kept live row the present data of row INDEX and measures it again.
  void refreshLiveRow(int index, Row& row);
  int measure(QWidget* widget) const;
  Anchor captureAnchor() const;
  void restoreAnchor(const Anchor& anchor);
  void recomputeTops();
  void updateRange();
  void setOffsetQuietly(int offset);
  // Builds the rows near the viewport, measures them, releases those far away, places the rest;
  // keeps ANCHOR (or the end while following) through every height it learns.
  void layoutRows(Anchor anchor);
  void placeLiveRows();
  void releaseRow(Row& row);
  int rowIndexOfWidget(const QObject* widget) const;
  // The source's rows may no longer be those the viewport read at its last reload.
  bool rowsAreStale() const;

  HistoryRowSource* source_ = nullptr;
  QMargins padding_;
  std::vector<Row> rows_;
  std::vector<int> tops_;  // content y of each row; tops_[n] is the end of the last row
  QHash<QString, std::pair<int, int>> heightCache_;  // key → (width, height)
  bool followEnd_ = false;
  bool adjusting_ = false;
  bool laying_ = false;
  bool reloading_ = false;
  QString historyIdentity_;
  int lastContentHeight_ = -1;
  int builtRows_ = 0;
  QTimer heapRelease_;
  int heapReleases_ = 0;
};

}  // namespace halvex
