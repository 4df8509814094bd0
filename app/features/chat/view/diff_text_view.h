#pragma once

// The text of a diff, painted by one widget: monospace lines, added ones in the gain colour and
// removed ones in the loss colour, selectable with the mouse and the keyboard, copied with
// Ctrl+C or the edit menu. A diff of a thousand files holds tens of thousands of lines; a text
// document would lay them all out, this lays out and paints only the lines in view.

#include <QAbstractScrollArea>
#include <QFont>
#include <deque>
#include <vector>

#include "app/features/chat/view/file_changes_model.h"

class QMenu;

namespace halvex {

class DiffTextView : public QAbstractScrollArea {
  Q_OBJECT

 public:
  explicit DiffTextView(int pixelSize, QWidget* parent = nullptr);

  // A place in the text: a line and a position in it (UTF-16 units).
  struct Place {
    int line = 0;
    int column = 0;
    auto operator<=>(const Place&) const = default;
  };

  void clear();
  // Adds LINES at the end; each one's line break ends its line, as the preview's lines carry them.
  void append(const std::vector<DiffLine>& lines, size_t from, size_t to);

  int lineCount() const { return static_cast<int>(lines_.size()); }
  QString lineText(int line) const { return lines_[static_cast<size_t>(line)].text; }
  // The whole text, lines joined by line breaks.
  QString text() const;
  // Characters in the whole text, each line break counted as one.
  qsizetype characterCount() const;
  QString textBetween(Place from, Place to) const;
  QString selectedText() const;
  bool hasSelection() const { return anchor_ != cursor_; }
  void selectAll();
  // Selects from FROM to TO (either way round), clamped to the text.
  void select(Place from, Place to);
  std::pair<Place, Place> selection() const { return std::minmax(anchor_, cursor_); }
  Place cursorPlace() const { return cursor_; }
  // After the last character.
  Place endPlace() const;
  void copy() const;

  // The place nearest to POINT (in the viewport's coordinates), and the offset of a place in
  // the whole text and back.
  Place placeAt(QPoint point) const;
  qsizetype offsetOf(Place place) const;
  Place placeOfOffset(qsizetype offset) const;
  // Where the place's character sits in the viewport.
  QRect characterRect(Place place) const;
  void ensureVisible(Place place);
  // The menu a right click opens: copy and select all, as a text box offers them.
  QMenu* createContextMenu();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void changeEvent(QEvent* event) override;
  void timerEvent(QTimerEvent* event) override;

 private:
  struct Line {
    QString text;
    DiffLineKind kind = DiffLineKind::Plain;
  };

  void measureFont();
  void updateScrollBars();
  int lineTop(int line) const;
  // The x of COLUMN in LINE, from the line's left edge.
  qreal columnX(const Line& line, int column) const;
  int columnAt(const Line& line, qreal x) const;
  void moveCursor(Place place, bool extend);
  void selectionChanged();
  void autoScroll();

  QFont font_;
  int lineHeight_ = 0;
  qreal ascent_ = 0;
  qreal widest_ = 0;
  qreal spaceWidth_ = 0;
  qreal maxCharWidth_ = 0;
  // A deque: a diff of tens of thousands of lines grows in batches, and a vector would move every
  // line it has into new memory each time it outgrows its own.
  std::deque<Line> lines_;
  // The offset of each line's first character in the whole text.
  std::vector<qsizetype> starts_;
  Place anchor_;
  Place cursor_;
  bool selecting_ = false;
  // A double click selects by words until the button is released.
  bool selectingWords_ = false;
  Place wordStart_;
  Place wordEnd_;
  int scrollTimer_ = 0;
};

}  // namespace halvex
