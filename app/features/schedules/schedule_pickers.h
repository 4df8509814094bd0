#pragma once

// The small popups of the scheduled-task editor, opened right next to the field that was pressed:
// `schedulePopup` (placement over the window, a transparent barrier that closes it without a
// value), the time picker `ScheduleTimePanel` (hour and minute columns) and the date picker
// `ScheduleDatePanel` (month pages with year and month paging, an earliest day that can be
// chosen and an optional "长期有效").

#include <QDate>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QVariant>
#include <QWidget>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

class QAbstractButton;
class QLabel;
class QListWidget;
class QToolButton;

namespace halvex {

// Where a popup of REQUESTED size stands beside ANCHOR in a window of WINDOW size whose lowest
// BOTTOM_INSET pixels are covered (an on-screen keyboard).
struct SchedulePopupPlacement {
  QRectF rect;
  bool above = false;
};
SchedulePopupPlacement placeSchedulePopup(const QRectF& anchor, const QSizeF& requested, const QSizeF& window,
                                          double bottomInset = 0);

// The layer of one open popup: covers the window, holds the raised panel with the content.
class SchedulePopup : public QWidget {
  Q_OBJECT

 public:
  SchedulePopup(QWidget* anchor, QSizeF requested, QWidget* content);
  QWidget* panel() const { return panel_; }
  // Closes the popup with VALUE (an invalid value: nothing chosen); once only.
  void finish(QVariant value);
  static SchedulePopup* of(QWidget* content);  // the popup CONTENT lies in, or null
  // The popup open in WINDOW's layer, or null.
  static SchedulePopup* openIn(QWidget* window);

 signals:
  void closedWith(QVariant value);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void place();

  QPointer<QWidget> anchor_;
  QSizeF requested_;
  QWidget* panel_;
  bool finished_ = false;
};

// Shows CONTENT next to ANCHOR, WIDTH × HEIGHT at most, and answers the value it closed with, or
// an invalid value when the user tapped outside.
QCoro::Task<QVariant> schedulePopup(QWidget* anchor, double width, double height, QWidget* content);

// Hours 00–23 and minutes 00–59 in two columns of 32-high entries; "确定" closes with the time.
class ScheduleTimePanel : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kEntryHeight = 32;

  ScheduleTimePanel(int hour, int minute, QWidget* parent = nullptr);
  int hour() const { return hour_; }
  int minute() const { return minute_; }
  // The scroll positions the columns start at: (value − 3) × 32, never below 0.
  static int startOffset(int value);
  QListWidget* hours() const { return hours_; }
  QListWidget* minutes() const { return minutes_; }
  QAbstractButton* confirmButton() const { return confirm_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QListWidget* column(int count, int chosen, QWidget* parent);

  int hour_;
  int minute_;
  QListWidget* hours_;
  QListWidget* minutes_;
  QAbstractButton* confirm_;
};

// Month pages of six rows of seven days, Monday first. A day closes the popup with its
// YYYY-MM-DD text; "长期有效" with an empty text.
class ScheduleDatePanel : public QWidget {
  Q_OBJECT

 public:
  ScheduleDatePanel(QDate selected, QDate firstSelectable, bool twoMonths, bool longTerm, QWidget* parent = nullptr);

  // The day in row ROW and column COLUMN (from 0) of the page of MONTH (any day of it), or none.
  static std::optional<QDate> dayInCell(QDate month, int row, int column);

  QDate firstMonth() const { return first_; }
  // Moves the pages by MONTHS (−12, −1, 1, 12).
  void page(int months);
  // The heading of page INDEX ("2026年 3月"), its day cell (null when blank or absent).
  QString heading(int index) const;
  QToolButton* dayButton(int index, int row, int column) const;
  // The paging button with TOOLTIP on page INDEX.
  QToolButton* pagingButton(int index, const QString& tooltip) const;
  QAbstractButton* longTermButton() const { return longTerm_; }

 private:
  struct Page {
    QLabel* heading = nullptr;
    std::vector<QToolButton*> paging;
    std::vector<QToolButton*> cells;  // 42, row by row
  };
  void refresh();

  QDate selected_;
  QDate firstSelectable_;
  QDate first_;
  std::vector<Page> pages_;
  QAbstractButton* longTerm_ = nullptr;
};

}  // namespace halvex
