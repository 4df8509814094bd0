#pragma once

// ReplySelection: one selection across the text blocks of a message (paragraphs, list items,
// table cells, code), made with the mouse or Shift and the arrow keys. It keeps the anchor and
// the focus as (text, position) pairs over the message's texts in document order, gives each
// text the range it paints, builds the copy text with a line feed between pieces on different
// lines, lets the selected text be dragged onto the composer, and shows the floating actions
// and the selection's context menu.

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <functional>
#include <optional>
#include <vector>

#include <QMenu>
class QWidget;
class QKeyEvent;
class QMouseEvent;

namespace halvex {

namespace markdown {
class SelectableText;
}

class SelectionActions;

// One selected piece: its text and its box in the area's coordinates.
struct SelectionPiece {
  QString text;
  QRectF box;
};
// The copy text of PIECES in order: a piece whose box starts at or below the previous box's
// bottom (less half a pixel) starts a new line; pieces on one line are joined with nothing.
QString joinSelectionPieces(const std::vector<SelectionPiece>& pieces);

class ReplySelection : public QObject {
  Q_OBJECT

 public:
  struct Actions {
    std::function<void(const QString&)> quote;   // "添加到对话"; none: no floating actions
    std::function<void(const QString&)> ask;     // "在侧边聊天中提问"; none: no floating actions
    std::function<void(const QString&)> search;  // "用浏览器搜索"; none: not in the menu
    std::function<void(const QString& text, QPoint global)> drop;  // a drag released elsewhere
  };
  // Selects inside AREA (the message's body); the actions are asked for when they are used.
  ReplySelection(QWidget* area, std::function<Actions()> actions);
  ~ReplySelection() override;

  QString selectedText() const { return selectedText_; }
  bool hasSelection() const { return !selectedText_.isEmpty(); }
  void clear();
  // The selection's rectangles, one per line of each text, in the area's coordinates.
  std::vector<QRect> selectionRects() const;
  // The floating actions for TEXT at the global rectangle (also used by the reply page).
  void showSelection(const QString& text, const QRect& global);
  void showNativeSelection();
  void hideActions();
  SelectionActions* actions() const { return floating_; }
  QMenu* menu() const { return menu_; }
  QWidget* area() const { return area_; }

 signals:
  void selectionChanged(const QString& text);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Point {
    int unit = -1;
    int position = 0;
    bool operator<(const Point& other) const {
      return unit != other.unit ? unit < other.unit : position < other.position;
    }
    bool operator==(const Point& other) const = default;
  };
  struct Unit {
    QPointer<QWidget> widget;
    markdown::SelectableText* text = nullptr;
  };
  void collectUnits();
  QRect unitRect(int unit) const;
  std::optional<Point> hitTest(const QPoint& areaPoint) const;
  void setFocusPoint(Point focus);
  void apply();
  bool handlePress(QMouseEvent* event);
  bool handleMove(QMouseEvent* event);
  bool handleRelease(QMouseEvent* event);
  bool handleKey(QKeyEvent* event);
  void openMenu(const QPoint& global);
  bool insideGroup(QObject* target) const;
  std::optional<Point> lineStep(Point from, int direction) const;

  QPointer<QWidget> area_;
  std::function<Actions()> actionsOf_;
  std::vector<Unit> units_;
  std::optional<Point> anchor_;
  std::optional<Point> focus_;
  bool selecting_ = false;
  QString selectedText_;
  struct PendingDrag {
    QPoint global;
    QString text;
  };
  std::optional<PendingDrag> pendingDrag_;
  bool primaryPressed_ = false;
  SelectionActions* floating_;
  QPointer<QMenu> menu_;
  bool watchingApplication_ = false;
  quint64 lastOutsidePress_ = 0;
};

}  // namespace halvex
