#pragma once

// RecentTaskList: the recent-task rows of the sidebar, one list view painting light rows through
// a delegate (the list stays fast with thousands of conversations). A row shows the running or
// unread mark, the title and, at its end, the more button with the relative time (the dots while
// hovered or while its menu is open). On desktop a mouse drag spans a box that selects the
// selectable rows under it for a batch operation; while rows are selected, clicks go to the
// selection instead of opening tasks. The view only reports intents; the sidebar acts on them.

#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QSet>
#include <QStyledItemDelegate>
#include <QTimer>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app/shell/sidebar/recent_task_model.h"



namespace halvex {

class RecentTaskList;

class RecentTaskDelegate : public QStyledItemDelegate {
 public:
  explicit RecentTaskDelegate(RecentTaskList* list);
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  void paintGroupRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;
  RecentTaskList* list_;
};

class RecentTaskList : public QListView {
  Q_OBJECT

 public:
  static constexpr QRgb kUnreadBlue = 0xFF3679D7;
  static constexpr int kGroupIndent = 24;

  explicit RecentTaskList(RecentTaskModel* model, QWidget* parent = nullptr);

  RecentTaskModel* taskModel() const { return model_; }
  // Whether the workspace is occupied (taps and menus do nothing then).
  std::function<bool()> occupied;
  // Whether the row of ID may join a batch selection (not while it runs); none: no box selection.
  std::function<bool(const QString& id)> canSelect;

  const QString& hoveredId() const { return hoveredId_; }
  void setMenuOpenId(const QString& id);
  const QString& menuOpenId() const { return menuOpenId_; }
  // The group heading under the pointer, and the one whose menu is open (its dots show then).
  const QString& hoveredGroup() const { return hoveredGroup_; }
  void setGroupMenuOpen(const QString& label);
  const QString& groupMenuOpen() const { return groupMenuOpen_; }
  // The batch selection, in list order of the shown rows.
  QStringList selectedIds() const;
  bool inSelectionMode() const { return !selection_.isEmpty() || boxAnchor_.has_value(); }
  bool isBoxSelected(const QString& id) const { return selection_.contains(id); }
  void clearBatchSelection();
  // Drops selected ids that are gone or no longer selectable (after a list change).
  void pruneSelection();
  // The more button's rectangle inside ROW_RECT.
  QRect moreButtonRect(const QRect& rowRect) const;
  int rowHeight() const;
  // Shows a line editor over the row of ID and answers the edited text, or none when the user
  // leaves it (Escape, focus elsewhere) or the row is gone.
  QCoro::Task<std::optional<QString>> editTitle(QString id, QString title, int maxLength);
  // Repaints the rows (marks and times are read while painting).
  void refreshMarks();

 signals:
  void rowActivated(int row);
  void moreRequested(int row, QPoint globalAnchor);
  // A tap on a group heading (folds or unfolds it), or on its dots button.
  void groupToggled(const QString& label);
  void groupMenuRequested(const QString& label, QPoint globalAnchor);
  void selectionMenuRequested(QPoint globalPos);
  void hoveredChanged(const QString& id);
  void batchSelectionChanged();
  void titleEditFinished(QString title);  // a null text: left without a change

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void setHovered(const QString& id);
  void setHoveredGroup(const QString& label);
  void updateBox(QPoint viewportPoint);
  void endBox();
  void autoScrollTick();
  // While tasks are selected, a left press anywhere outside the list (and outside a menu) clears
  // the selection: the application's presses are watched only then.
  void watchOutsidePresses();
  void finishEdit(const QString& title);
  bool isOccupied() const { return occupied && occupied(); }

  RecentTaskModel* model_;
  QString hoveredId_;
  QString menuOpenId_;
  QString hoveredGroup_;
  QString groupMenuOpen_;
  QSet<QString> selection_;
  QObject* pressWatcher_ = nullptr;  // the application's filter while tasks are selected
  std::optional<QPoint> panStart_;        // viewport coordinates of the press
  std::optional<QPoint> boxAnchor_;       // content coordinates
  std::optional<QPoint> boxPoint_;        // viewport coordinates
  QTimer autoScroll_;
  QTimer spinner_;
  QPointer<QLineEdit> editor_;
  QString editingId_;
};

}  // namespace halvex
