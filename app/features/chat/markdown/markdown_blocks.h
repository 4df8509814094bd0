#pragma once

// The widgets one markdown block becomes. Every block measures itself through heightForWidth
// (cached per width) and its parent places it; no nested QLayouts, so a long reply lays out in
// one pass over its top-level blocks.

#include <QPointer>
#include <QTextDocument>
#include <QWidget>
#include <vector>

#include "app/features/chat/markdown/markdown_links.h"
#include "app/features/chat/markdown/selectable_text.h"

#include <QScrollBar>

namespace halvex::markdown {

struct RenderContext;

// Shows CHILD, built into a parent that is already on screen, once it has its place (not before:
// a child shown unplaced is sized from its size hint, which lays its text out at a width it never
// gets). A child of a parent still hidden appears with the parent by itself.
void showWhenPlaced(QWidget* child);

class BlockWidget : public QWidget {
  Q_OBJECT

 public:
  explicit BlockWidget(const RenderContext& context, QWidget* parent = nullptr);

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  // Distance from the top to the first text baseline (list markers sit on it).
  virtual int firstBaseline() const;

 protected:
  virtual int measure(int width) const = 0;
  void invalidateHeight();
  const RenderContext& context() const { return context_; }

 private:
  const RenderContext& context_;
  mutable int cachedWidth_[2] = {-1, -1};
  mutable int cachedHeight_[2] = {0, 0};
  mutable int nextSlot_ = 0;
};

// Rich text built from the parse with plain-text inserts; links are indexes into links_, so a
// document anchor never carries an address Qt would interpret.
class TextBlock : public BlockWidget, public SelectableText {
  Q_OBJECT

 public:
  explicit TextBlock(const RenderContext& context, QWidget* parent = nullptr);
  const QTextDocument& selectableDocument() const override;
  QWidget* selectableWidget() override { return this; }

  QTextDocument& document() { return document_; }
  const QTextDocument& document() const { return document_; }
  // Registers an activatable link covering [START, END) and returns its anchor name.
  QString addLink(const LinkDecision& decision, int start, int end);
  struct Link {
    LinkDecision decision;
    int start = 0;
    int end = 0;
  };
  const std::vector<Link>& links() const { return links_; }
  // The link at a point of the widget, or -1.
  int linkAt(const QPoint& point) const;
  int hoveredLink() const { return hovered_; }
  void activateLink(int index);
  // The widest line without wrapping (tables size their columns from it); cached.
  int naturalWidth() const;
  void finish();  // after the builder's last insert

  int firstBaseline() const override;

 protected:
  int measure(int width) const override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void setHovered(int index);
  void layoutAt(int width) const;

  mutable QTextDocument document_;
  mutable int documentWidth_ = -2;
  mutable int naturalWidth_ = -1;
  std::vector<Link> links_;
  int hovered_ = -1;
  int pressed_ = -1;
};

// A child wider than the block scrolls sideways under a thin scroll bar.
class HorizontalScroller : public QWidget {
  Q_OBJECT

 public:
  HorizontalScroller(QWidget* content, QWidget* parent = nullptr);
  // A thin bar with a rounded handle in COLOR, like the rest of the reply.
  void setBarColor(const QColor& color);
  // Places the content at CONTENT_WIDTH × CONTENT_HEIGHT inside the scroller's width.
  void setContentSize(int contentWidth, int contentHeight);
  int scrollBarExtent() const;
  bool needsScrollBar(int contentWidth, int width) const { return contentWidth > width; }
  // Null until the content first needed one.
  QScrollBar* scrollBar() const { return bar_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  void place();
  QScrollBar* ensureBar() const;
  QString barStyleSheet() const;
  QWidget* content_;
  QColor barColor_;
  mutable QScrollBar* bar_ = nullptr;
  int contentWidth_ = 0;
  int contentHeight_ = 0;
};

// Children stacked with spacing inside margins; the base of quotes, list items and the flattened
// remainder of too-deep nesting.
class ColumnBlock : public BlockWidget {
  Q_OBJECT

 public:
  ColumnBlock(const RenderContext& context, QMargins margins, int spacing, QWidget* parent = nullptr);
  void addChild(BlockWidget* child);
  // Drops the children from INDEX on (deleted later: one may be handling an event now).
  void removeChildrenFrom(size_t index);
  const std::vector<BlockWidget*>& children() const { return children_; }
  int firstBaseline() const override;
  // Places the children again after they changed.
  void placeChildren();

 protected:
  int measure(int width) const override;
  void resizeEvent(QResizeEvent* event) override;

  std::vector<BlockWidget*> children_;
  QMargins margins_;
  int spacing_;
};

class QuoteBlock : public ColumnBlock {
  Q_OBJECT

 public:
  explicit QuoteBlock(const RenderContext& context, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// One list item: its marker ("•", "3.", or a task box) on the first line's baseline.
class ListItemBlock : public ColumnBlock {
  Q_OBJECT

 public:
  enum class Marker { Bullet, Number, OpenTask, DoneTask };
  ListItemBlock(const RenderContext& context, Marker marker, QString number, int depth, int spacing,
                QWidget* parent = nullptr);
  Marker marker() const { return marker_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Marker marker_;
  QString number_;
  int depth_;
};

// A list: its items in a column. It remembers what it was built from, so that a list still
// growing at the end of a streaming reply rebuilds only its changed last items.
class ListBlock : public ColumnBlock {
  Q_OBJECT

 public:
  struct Shape {
    bool ordered = false;
    bool tight = true;
    QString delimiter;
    int start = 1;
    bool operator==(const Shape& other) const = default;
  };
  ListBlock(const RenderContext& context, Shape shape, QWidget* parent = nullptr);
  const Shape& shape() const { return shape_; }
  std::vector<QString>& itemSources() { return itemSources_; }

 private:
  Shape shape_;
  std::vector<QString> itemSources_;  // empty when built without the source text
};

class RuleBlock : public BlockWidget {
  Q_OBJECT

 public:
  using BlockWidget::BlockWidget;

 protected:
  int measure(int width) const override;
  void paintEvent(QPaintEvent* event) override;
};

// A GFM table: a bordered grid with a bold header row. Each cell is a text block; the grid sizes
// its columns from the cells' natural widths, wraps them down to a readable width and scrolls
// sideways beyond that. Rows are kept by their source, so a table still streaming in builds only
// its new rows.
class TableGrid : public QWidget {
  Q_OBJECT

 public:
  TableGrid(const RenderContext& context, int columns, QWidget* parent = nullptr);
  int columns() const { return columns_; }
  int rowCount() const { return static_cast<int>(rows_.size()); }
  TextBlock* cell(int row, int column) const { return rows_.at(row).at(column); }
  void appendRow(std::vector<TextBlock*> cells);
  void removeRowsFrom(int row);
  // The width the grid wants inside AVAILABLE (more than AVAILABLE when it must scroll).
  int gridWidth(int available) const;
  int gridHeight(int gridWidth) const;
  void layoutCells();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::vector<int> columnWidths(int gridWidth) const;
  const RenderContext& context_;
  int columns_;
  std::vector<std::vector<TextBlock*>> rows_;
  mutable std::vector<int> natural_;  // per column, with padding; empty: not known
  std::vector<int> rowTops_;
  std::vector<int> widths_;
};

class TableBlock : public BlockWidget {
  Q_OBJECT

 public:
  struct Shape {
    int columns = 0;
    QByteArray alignments;
    QString header;  // the source of the header row
    bool operator==(const Shape& other) const = default;
  };
  TableBlock(const RenderContext& context, Shape shape, QWidget* parent = nullptr);
  TableGrid* grid() const { return grid_; }
  const Shape& shape() const { return shape_; }
  std::vector<QString>& rowSources() { return rowSources_; }
  // After rows were added or removed.
  void rowsChanged();
  // The table's markdown as written, without any quote or list prefix (empty: not known).
  const QString& source() const { return source_; }
  void setSource(QString source) { source_ = std::move(source); }

 protected:
  int measure(int width) const override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  Shape shape_;
  std::vector<QString> rowSources_;
  QString source_;
  TableGrid* grid_;
  HorizontalScroller* scroller_;
};

}  // namespace halvex::markdown
