/*
 * Shows scheduling pickers as popups laid over the whole window. SchedulePopup becomes a
 * full-window child of the anchor's window and places a rounded PopupPanel next to the anchor
 * using placeSchedulePopup. A press outside the panel or Escape closes it with an empty QVariant.
 * The hosted content, ScheduleTimePanel or ScheduleDatePanel, finds its popup through
 * SchedulePopup::of and calls finish with the picked value. schedulePopup wraps all this as one
 * awaitable that yields the value sent with closedWith.
 */
#include "app/features/schedules/schedule_pickers.h"

#include <QGraphicsDropShadowEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/core/theme/app_theme.h"
#include "app/core/widgets/app_icon.h"
#include "app/core/widgets/dialog_result.h"
#include "app/features/schedules/scheduled_task_records.h"

namespace halvex {

namespace {

// A dynamic property that the constructor sets to true on each popup.
constexpr const char* kPopupProperty = "halvexSchedulePopup";

// The raised surface of a popup: rounded, clipped, with its shadow.
class PopupPanel : public QWidget {
 public:
  // The soft shadow is blurred by 16 px, shifted 4 px down and drawn in black at alpha 60.
  explicit PopupPanel(QWidget* parent) : QWidget(parent) {
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(16);
    shadow->setOffset(0, 4);
    shadow->setColor(QColor(0, 0, 0, 60));
    setGraphicsEffect(shadow);
    setAutoFillBackground(false);
  }

 protected:
  // Only the rounded rectangle is filled, in surfaceContainerLow. Auto-fill is off, so the corners
  // outside the 12 px radius stay unpainted.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 12, 12);
    painter.fillPath(path, AppTheme::of(this).colorScheme.surfaceContainerLow());
  }
  // The mask is rebuilt from the same 12 px rounded path on every resize, so child widgets are
  // clipped to the rounded shape at any size.
  void resizeEvent(QResizeEvent*) override {
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 12, 12);
    setMask(QRegion(path.toFillPolygon().toPolygon()));
  }
};

// Zero-pads to two places: 7 gives "07" and 12 stays "12".
QString twoDigits(int value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); }

QToolButton* iconButton(const QString& icon, const QString& tooltip, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setToolTip(tooltip);
  button->setAutoRaise(true);
  button->setFixedSize(28, 28);
  const QColor ink = AppTheme::of(parent).colorScheme.onSurfaceVariant();
  // The icon is rendered at 32 px in the onSurfaceVariant ink and shown at 16 px.
  button->setIcon(QIcon(QPixmap::fromImage(AppIcon::render(icon, ink.rgb(), 32))));
  button->setIconSize(QSize(16, 16));
  return button;
}

}  // namespace

// The popup opens above the anchor when the requested height fits there, or when there is more
// room above than below. Example: anchor top 300 and bottom 330, window height 800, inset 0 and
// requested height 200 give above 288 and below 458. The popup opens above, 200 high, at top 96.
// The right edge is aligned with the anchor unless that pushes left under 8. The result is then
// clamped to keep an 8 px margin, and the height never drops below 0.
SchedulePopupPlacement placeSchedulePopup(const QRectF& anchor, const QSizeF& requested, const QSizeF& window,
                                          double bottomInset) {
  const double width = std::min(requested.width(), window.width() - 16);
  const double above = anchor.top() - 12;
  const double below = window.height() - bottomInset - 8 - anchor.bottom() - 4;
  const bool opensAbove = requested.height() <= above || above > below;
  const double height = std::max(0.0, std::min(requested.height(), opensAbove ? above : below));
  double left = anchor.right() - width;
  if (left < 8) left = anchor.left();
  left = std::max(8.0, std::min(left, window.width() - width - 8));
  const double top = opensAbove ? anchor.top() - height - 4 : anchor.bottom() + 4;
  return {QRectF(left, top, width, height), opensAbove};
}

// The popup covers the anchor's window, and the content is reparented into the panel. The event
// filter on the window keeps the panel placed after resizes. Taking focus lets Escape reach
// keyPressEvent.
SchedulePopup::SchedulePopup(QWidget* anchor, QSizeF requested, QWidget* content)
    : QWidget(anchor->window()), anchor_(anchor), requested_(requested), panel_(new PopupPanel(this)) {
  setProperty(kPopupProperty, true);
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::StrongFocus);
  auto* layout = new QVBoxLayout(panel_);
  layout->setContentsMargins(0, 0, 0, 0);
  content->setParent(panel_);
  layout->addWidget(content);
  parentWidget()->installEventFilter(this);
  place();
  show();
  raise();
  setFocus();
}

void SchedulePopup::place() {
  QWidget* window = parentWidget();
  setGeometry(window->rect());
  QRectF anchorRect;
  // Without an anchor the anchor rect stays empty at the window's origin.
  if (anchor_) anchorRect = QRectF(anchor_->mapTo(window, QPoint(0, 0)), QSizeF(anchor_->size()));
  const SchedulePopupPlacement placement = placeSchedulePopup(anchorRect, requested_, QSizeF(window->size()));
  panel_->setGeometry(placement.rect.toRect());
}

bool SchedulePopup::eventFilter(QObject* watched, QEvent* event) {
  // The popup follows resizes of its window, and the event is passed on unconsumed.
  if (watched == parentWidget() && event->type() == QEvent::Resize) place();
  return QWidget::eventFilter(watched, event);
}

void SchedulePopup::mousePressEvent(QMouseEvent* event) {
  // The barrier: a press outside the panel closes the popup without a value.
  if (!panel_->geometry().contains(event->position().toPoint())) finish(QVariant());
}

void SchedulePopup::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    finish(QVariant());
    return;
  }
  // Every key other than Escape goes to the default handling.
  QWidget::keyPressEvent(event);
}

// finished_ makes sure only the first close emits closedWith. A later outside press or button
// click does nothing. Deletion is deferred until control returns to the event loop.
void SchedulePopup::finish(QVariant value) {
  if (finished_) return;
  finished_ = true;
  hide();
  emit closedWith(value);
  deleteLater();
}

SchedulePopup* SchedulePopup::of(QWidget* content) {
  // The walk starts at the content widget itself, so a popup passed in is returned directly. It
  // yields null when the widget is not inside any popup.
  for (QWidget* widget = content; widget; widget = widget->parentWidget()) {
    if (auto* popup = qobject_cast<SchedulePopup*>(widget)) return popup;
  }
  return nullptr;
}

SchedulePopup* SchedulePopup::openIn(QWidget* window) {
  if (!window) return nullptr;
  // Only direct children of the window are checked, and the first visible one wins.
  for (auto* popup : window->findChildren<SchedulePopup*>(Qt::FindDirectChildrenOnly)) {
    if (popup->isVisible()) return popup;
  }
  return nullptr;
}

QCoro::Task<QVariant> schedulePopup(QWidget* anchor, double width, double height, QWidget* content) {
  auto* popup = new SchedulePopup(anchor, QSizeF(width, height), content);
  // firstValue is attached right after the constructor has shown the popup, before any user input
  // can reach finish. A dismissal resolves to an empty QVariant.
  auto closing = firstValue(popup, &SchedulePopup::closedWith);
  co_return co_await std::move(closing);
}

// ---- time picker ----

ScheduleTimePanel::ScheduleTimePanel(int hour, int minute, QWidget* parent)
    : QWidget(parent), hour_(hour), minute_(minute) {
  // The two lists hold 24 hours and 60 minutes. A row index equals its value, so a click stores
  // the row directly. Confirm finishes the popup with QTime(hour_, minute_).
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(8, 8, 8, 8);
  auto* lists = new QHBoxLayout;
  hours_ = this->column(24, hour, this);
  minutes_ = this->column(60, minute, this);
  lists->addWidget(hours_);
  lists->addWidget(minutes_);
  column->addLayout(lists, 1);
  connect(hours_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { hour_ = hours_->row(item); });
  connect(minutes_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { minute_ = minutes_->row(item); });
  auto* row = new QHBoxLayout;
  row->addStretch();
  auto* confirm = new QPushButton(QStringLiteral("确定"), this);
  confirm->setFlat(true);
  confirm_ = confirm;
  connect(confirm, &QPushButton::clicked, this, [this] {
    if (SchedulePopup* popup = SchedulePopup::of(this)) popup->finish(QTime(hour_, minute_));
  });
  row->addWidget(confirm);
  column->addLayout(row);
}

// Scrolls so the chosen entry sits three entries below the top. Value 10 scrolls by 7 entry
// heights, and values 0 to 3 stay at the top.
int ScheduleTimePanel::startOffset(int value) { return std::max(0, (value - 3) * kEntryHeight); }

QListWidget* ScheduleTimePanel::column(int count, int chosen, QWidget* parent) {
  auto* list = new QListWidget(parent);
  list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list->setFrameShape(QFrame::NoFrame);
  list->setUniformItemSizes(true);
  for (int value = 0; value < count; ++value) {
    auto* item = new QListWidgetItem(twoDigits(value), list);
    item->setSizeHint(QSize(0, kEntryHeight));
    item->setTextAlignment(Qt::AlignCenter);
  }
  // The chosen entry is the list's selection, so it stays highlighted as the user taps another.
  list->setCurrentRow(chosen);
  return list;
}

// Scrolling is applied on each show, once the lists are sized. hour_ and minute_ are used, so a
// reshow restores the last clicked values.
void ScheduleTimePanel::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  hours_->verticalScrollBar()->setValue(startOffset(hour_));
  minutes_->verticalScrollBar()->setValue(startOffset(minute_));
}

// ---- date picker ----

ScheduleDatePanel::ScheduleDatePanel(QDate selected, QDate firstSelectable, bool twoMonths, bool longTerm,
                                     QWidget* parent)
    : QWidget(parent), selected_(selected), firstSelectable_(firstSelectable), first_(selected.year(), selected.month(), 1) {
  // first_ is the first day of the selected month, and page index i shows first_ plus i months.
  // Each page has four paging buttons and a 6 by 7 grid of day cells. Six rows always suffice,
  // since at most six leading blanks plus 31 days fill 37 of the 42 cells.
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(12, 10, 12, 10);
  auto* pagesRow = new QHBoxLayout;
  pagesRow->setSpacing(16);
  const QStringList weekdays{QStringLiteral("一"), QStringLiteral("二"), QStringLiteral("三"), QStringLiteral("四"),
                             QStringLiteral("五"), QStringLiteral("六"), QStringLiteral("日")};
  const ColorScheme& scheme = AppTheme::of(this).colorScheme;
  for (int index = 0; index < (twoMonths ? 2 : 1); ++index) {
    Page page;
    auto* pageColumn = new QVBoxLayout;
    pageColumn->setSpacing(2);
    auto* heading = new QHBoxLayout;
    // Tooltip texts paired with month steps: a year is 12 months. pagingButton finds buttons by
    // these texts.
    const std::pair<const char*, int> back[] = {{"上一年", -12}, {"上个月", -1}};
    const std::pair<const char*, int> forward[] = {{"下个月", 1}, {"下一年", 12}};
    const auto addPaging = [&](const char* tooltip, int months, const char* icon) {
      QToolButton* button = iconButton(QString::fromUtf8(icon), QString::fromUtf8(tooltip), this);
      connect(button, &QToolButton::clicked, this, [this, months] { this->page(months); });
      heading->addWidget(button);
      page.paging.push_back(button);
    };
    addPaging(back[0].first, back[0].second, "chevrons-left");
    addPaging(back[1].first, back[1].second, "chevron-left");
    page.heading = new QLabel(this);
    page.heading->setAlignment(Qt::AlignCenter);
    QFont bold = page.heading->font();
    bold.setBold(true);
    page.heading->setFont(bold);
    heading->addWidget(page.heading, 1);
    addPaging(forward[0].first, forward[0].second, "chevron-right");
    addPaging(forward[1].first, forward[1].second, "chevrons-right");
    pageColumn->addLayout(heading);
    auto* grid = new QGridLayout;
    grid->setSpacing(0);
    for (int c = 0; c < 7; ++c) {
      auto* label = new QLabel(weekdays[c], this);
      label->setAlignment(Qt::AlignCenter);
      QPalette palette = label->palette();
      palette.setColor(QPalette::WindowText, scheme.onSurfaceVariant());
      label->setPalette(palette);
      grid->addWidget(label, 0, c);
    }
    for (int r = 0; r < 6; ++r) {
      for (int c = 0; c < 7; ++c) {
        auto* cell = new QToolButton(this);
        cell->setAutoRaise(true);
        cell->setFixedHeight(30);
        cell->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // The day is recomputed from first_ at click time, so the connection stays valid after
        // paging. Blank cells and days before firstSelectable_ are ignored.
        connect(cell, &QToolButton::clicked, this, [this, index, r, c] {
          const auto day = dayInCell(first_.addMonths(index), r, c);
          if (!day || *day < firstSelectable_) return;
          if (SchedulePopup* popup = SchedulePopup::of(this)) popup->finish(scheduled_tasks::date(*day));
        });
        grid->addWidget(cell, r + 1, c);
        page.cells.push_back(cell);
      }
    }
    pageColumn->addLayout(grid);
    pagesRow->addLayout(pageColumn, 1);
    pages_.push_back(std::move(page));
  }
  column->addLayout(pagesRow);
  if (longTerm) {
    auto* row = new QHBoxLayout;
    row->addStretch();
    auto* button = new QPushButton(QStringLiteral("长期有效"), this);
    button->setFlat(true);
    connect(button, &QPushButton::clicked, this, [this] {
      // "长期有效" finishes with an empty QString. A caller can tell this apart from a dismissal,
      // which gives an empty QVariant.
      if (SchedulePopup* popup = SchedulePopup::of(this)) popup->finish(QString());
    });
    row->addWidget(button);
    longTerm_ = button;
    column->addLayout(row);
  }
  column->addStretch();
  refresh();
}

// Rows start on Monday. For a month whose first day is a Wednesday, lead is 2: cell (0, 2) is day
// 1, and cell (0, 0) computes day -1 and yields none.
std::optional<QDate> ScheduleDatePanel::dayInCell(QDate month, int row, int column) {
  const QDate first(month.year(), month.month(), 1);
  const int lead = first.dayOfWeek() - 1;
  const int day = row * 7 + column - lead + 1;
  if (day < 1 || day > first.daysInMonth()) return std::nullopt;
  return QDate(first.year(), first.month(), day);
}

void ScheduleDatePanel::page(int months) {
  first_ = first_.addMonths(months);
  refresh();
}

QString ScheduleDatePanel::heading(int index) const {
  return index < int(pages_.size()) ? pages_[index].heading->text() : QString();
}

// Yields null for a page that does not exist and for a blank cell.
QToolButton* ScheduleDatePanel::dayButton(int index, int row, int column) const {
  if (index >= int(pages_.size())) return nullptr;
  QToolButton* cell = pages_[index].cells[row * 7 + column];
  return cell->text().isEmpty() ? nullptr : cell;
}

QToolButton* ScheduleDatePanel::pagingButton(int index, const QString& tooltip) const {
  if (index >= int(pages_.size())) return nullptr;
  for (QToolButton* button : pages_[index].paging) {
    if (button->toolTip() == tooltip) return button;
  }
  return nullptr;
}

// Headings read "<year>年 <month>月". Each cell's stylesheet is reset unless it holds selected_, so
// the primary-colour circle only marks the selected day on whichever page shows it.
void ScheduleDatePanel::refresh() {
  const ColorScheme& scheme = AppTheme::of(this).colorScheme;
  for (int index = 0; index < int(pages_.size()); ++index) {
    const QDate month = first_.addMonths(index);
    Page& page = pages_[index];
    page.heading->setText(QStringLiteral("%1年 %2月").arg(month.year()).arg(month.month()));
    for (int r = 0; r < 6; ++r) {
      for (int c = 0; c < 7; ++c) {
        QToolButton* cell = page.cells[r * 7 + c];
        const auto day = dayInCell(month, r, c);
        cell->setText(day ? QString::number(day->day()) : QString());
        const bool selectable = day && *day >= firstSelectable_;
        cell->setEnabled(selectable);
        const bool selected = day && *day == selected_;
        cell->setStyleSheet(selected ? QStringLiteral("QToolButton { background: %1; color: %2; border-radius: 15px; }")
                                           .arg(scheme.primary().name(), scheme.onPrimary().name())
                                     : QString());
      }
    }
  }
}

}  // namespace halvex
