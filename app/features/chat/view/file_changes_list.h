#pragma once

// The file rows of a file-changes card, painted by one widget: each row the changed file's path
// in at most two lines (the folder part muted) and its added and removed lines at the right.
// A reply of a thousand files lays out one widget and paints only the rows in view, where row
// widgets would cost the window a layout pass over a thousand of them.

#include <QWidget>
#include <functional>
#include <vector>

#include "app/features/chat/view/file_changes_model.h"

namespace halvex {

class FileChangesList : public QWidget {
  Q_OBJECT

 public:
  explicit FileChangesList(QWidget* parent = nullptr);

  // The entries the list can show; the shown rows start empty.
  void setEntries(std::vector<FileChangeEntry> entries);
  // Shows the first COUNT entries (at most all); each is measured once, when first shown.
  void showRows(size_t count);
  int rowCount() const { return static_cast<int>(shown_); }
  const FileChangeEntry& entry(int row) const { return rows_[static_cast<size_t>(row)].entry; }

  // The row under POINT (in the list's coordinates), or -1.
  int rowAt(QPoint point) const;
  QRect rowRect(int row) const;

  // A primary click on a row, and a secondary click (at GLOBAL) when this is set.
  std::function<void(int row)> onTap;
  std::function<void(int row, QPoint global)> onMenu;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  struct Row {
    FileChangeEntry entry;
    QString folder;
    QString name;
    int textWidth = -1;  // the whole path on one line; -1 until measured
    int countsWidth = 0;
  };

  void measure(Row& row) const;
  void remeasure();
  int rowHeight(const Row& row, int width) const;
  // The row tops for WIDTH, with the list's height at the end; kept for the last width asked.
  const std::vector<int>& tops(int width) const;
  void setHovered(int row);
  void paintRow(QPainter& painter, const Row& row, const QRect& place) const;

  std::vector<Row> rows_;
  size_t shown_ = 0;
  QFont pathFont_;
  QFont countsFont_;
  int lineSpacing_ = 0;
  int countsLineSpacing_ = 0;
  int gap_ = 0;  // the two blanks between the counts
  int hovered_ = -1;
  int pressed_ = -1;
  mutable int topsWidth_ = -1;
  mutable std::vector<int> tops_;
};

}  // namespace halvex
