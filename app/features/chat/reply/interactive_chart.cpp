/*
 * Parses a JSON chart block into a title and ordered label/value pairs, then draws it as a widget
 * with a header holding the title and a sort button, one row per value with label, bar and compact
 * number, and a detail label under the rows. The constructor derives the bar scale from the data
 * once. Taps and hover map a point to a row index in display order. The selected row is kept by
 * label, not by index, so sorting never moves the selection, and place() and heightForWidth() both
 * add the detail label's height while a label is selected.
 */
#include "app/features/chat/reply/interactive_chart.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "app/core/api/json.h"
#include "app/core/api/json_parse.h"
#include "app/core/theme/app_theme.h"
#include "app/core/widgets/styled_button.h"
#include "app/features/chat/markdown/reply_code_block.h"
#include "app/features/chat/message/chat_message_parts.h"
#include "app/features/chat/reply/number_text.h"

namespace halvex {

std::optional<ChartData> ChartData::parse(const QString& text) {
  // The length limit counts UTF-16 units of the QString, before any parsing work is done.
  if (text.size() > kMaxTextLength) return std::nullopt;
  // The ordered parse keeps the values in the order the reply wrote them.
  const Json root = parseJson(text.toStdString()).value_or(Json());
  if (!root.is_object()) return std::nullopt;
  const auto title = root.find("title");
  const auto values = root.find("values");
  if (title == root.end() || !title->is_string() || values == root.end() || !values->is_object()) return std::nullopt;
  ChartData chart;
  chart.title = QString::fromStdString(title->get<std::string>());
  // An empty values object or one with more than kMaxValues members rejects the whole block.
  if (values->size() < 1 || values->size() > static_cast<size_t>(kMaxValues)) return std::nullopt;
  for (auto member = values->begin(); member != values->end(); ++member) {
    // A single non-number or non-finite value (such as a huge exponent read as infinity) rejects
    // the chart instead of skipping the row.
    if (!member->is_number()) return std::nullopt;
    const double value = member->get<double>();
    if (!std::isfinite(value)) return std::nullopt;
    chart.values.emplace_back(QString::fromStdString(member.key()), value);
  }
  return chart;
}

namespace {
constexpr int kRowPadding = 4;
constexpr int kBarHeight = 8;
constexpr int kValueGap = 8;
}  // namespace

InteractiveChart::InteractiveChart(ChartData data, QWidget* parent) : QWidget(parent), data_(std::move(data)) {
  // scale_ ends as the largest absolute value; for values 3 and -6 it is 6, and negativeLane_
  // turns on because a value is negative.
  for (const auto& [label, value] : data_.values) {
    scale_ = std::max(scale_, std::fabs(value));
    if (value < 0) negativeLane_ = true;
  }
  setMouseTracking(true);
  sortButton_ = message_parts::iconButton(QStringLiteral("arrow-down-wide-narrow"), 16, QStringLiteral("按数值排序"),
                                          AppTheme::of(this).colorScheme.onSurface(), true, this);
  // Each click flips the order; setSorted ignores a call that would not change it.
  connect(sortButton_, &QAbstractButton::clicked, this, [this] { setSorted(!sorted_); });
  detail_ = new QLabel(this);
  detail_->setTextFormat(Qt::PlainText);
  detail_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  detail_->hide();
  restyle();
}

void InteractiveChart::setSorted(bool sorted) {
  if (sorted_ == sorted) return;
  sorted_ = sorted;
  sortButton_->setToolTip(sorted_ ? QStringLiteral("恢复原顺序") : QStringLiteral("按数值排序"));
  // The accessible name follows the tooltip, so it names the action the next click performs.
  sortButton_->setAccessibleName(sortButton_->toolTip());
  update();
}

void InteractiveChart::tapRow(const QString& label) {
  // Tapping the selected label again clears the selection. The height changes by the detail label,
  // so geometry is updated as well as the paint.
  if (selected_ == label) selected_.reset();
  else selected_ = label;
  place();
  updateGeometry();
  update();
}

std::vector<std::pair<QString, double>> InteractiveChart::displayRows() const {
  std::vector<std::pair<QString, double>> rows = data_.values;
  // The stable sort puts larger values first and keeps equal values in block order.
  if (sorted_) std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  return rows;
}

std::pair<double, double> InteractiveChart::barSpan(double value, double width) const {
  // With every value zero, scale_ stays 0 and no bar is drawn, which avoids a division by zero.
  if (value == 0 || scale_ == 0) return {0, 0};
  if (!negativeLane_) return {0, width * value / scale_};
  // With any negative value, zero sits mid-area: for values 3 and -6 at width 200, -6 spans 0 to
  // 100 and 3 spans 100 to 150. Without negatives, 3 of scale 6 would span 0 to 100.
  const double half = width / 2;
  if (value < 0) {
    const double length = half * -value / scale_;
    return {half - length, length};
  }
  return {half, half * value / scale_};
}

void InteractiveChart::restyle() {
  const AppTheme& theme = AppTheme::of(this);
  QFont title = theme.font(theme.textTheme.titleMedium);
  setFont(theme.font(theme.textTheme.bodyMedium));
  detail_->setFont(theme.font(theme.textTheme.bodySmall));
  QPalette palette = detail_->palette();
  palette.setColor(QPalette::WindowText, theme.colorScheme.onSurface());
  detail_->setPalette(palette);
  Q_UNUSED(title);
  place();
  updateGeometry();
}

int InteractiveChart::headerHeight() const {
  const AppTheme& theme = AppTheme::of(this);
  // The header is at least 32 pixels so the 32-pixel sort button fits inside it.
  return std::max(32, QFontMetrics(theme.font(theme.textTheme.titleMedium)).height());
}

int InteractiveChart::rowHeight() const { return fontMetrics().height() + 2 * kRowPadding; }

QRect InteractiveChart::rowRect(int row) const { return QRect(0, headerHeight() + row * rowHeight(), width(), rowHeight()); }

int InteractiveChart::rowAt(const QPoint& point) const {
  // The division truncates toward zero, so points just above the first row would give row 0; the
  // header check below sends them to -1.
  const int row = (point.y() - headerHeight()) / std::max(1, rowHeight());
  if (point.y() < headerHeight() || row >= static_cast<int>(data_.values.size())) return -1;
  return row;
}

int InteractiveChart::heightForWidth(int width) const {
  int height = headerHeight() + static_cast<int>(data_.values.size()) * rowHeight();
  // This must match where place() puts the detail label, or the label would be clipped or leave a
  // gap.
  if (selected_) height += detail_->heightForWidth(std::max(1, width)) + kRowPadding;
  return height;
}

QSize InteractiveChart::sizeHint() const { return QSize(360, heightForWidth(360)); }

void InteractiveChart::place() {
  // The button is right-aligned and centred in the header; since headerHeight() is at least 32,
  // its top is never negative.
  sortButton_->setGeometry(width() - 32, (headerHeight() - 32) / 2, 32, 32);
  bool known = false;
  for (const auto& [label, value] : data_.values) {
    if (selected_ && label == *selected_) {
      // The exact value, with its ".0" kept.
      detail_->setText(label + QStringLiteral(" · ") + shortestNumberText(value));
      known = true;
      break;
    }
  }
  // If the selected label is not among the values, the detail label stays hidden.
  detail_->setVisible(known);
  if (known) {
    const int top = headerHeight() + static_cast<int>(data_.values.size()) * rowHeight() + kRowPadding;
    detail_->setGeometry(0, top, width(), detail_->heightForWidth(std::max(1, width())));
  }
}

void InteractiveChart::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
}

bool InteractiveChart::event(QEvent* event) {
  if (event->type() == AppTheme::changeEvent()) {
    restyle();
    update();
  }
  return QWidget::event(event);
}

void InteractiveChart::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const AppTheme& theme = AppTheme::of(this);
  const QColor onSurface = theme.colorScheme.onSurface();
  painter.setPen(onSurface);
  painter.setFont(theme.font(theme.textTheme.titleMedium));
  // The title stops 40 pixels short of the right edge, leaving room for the 32-pixel sort button.
  const QRect titleRect(0, 0, std::max(0, width() - 40), headerHeight());
  painter.drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter,
                   painter.fontMetrics().elidedText(data_.title, Qt::ElideRight, titleRect.width()));
  painter.setFont(font());
  const QFontMetrics metrics = fontMetrics();
  const std::vector<std::pair<QString, double>> rows = displayRows();
  int valueWidth = 0;
  for (const auto& [label, value] : rows) valueWidth = std::max(valueWidth, metrics.horizontalAdvance(compactNumberText(value)));
  // The value column is as wide as the widest compact value. The rest is split 2:3 between labels
  // and bars: width 400 with a 30-pixel value column leaves 362, so labels get 144 and bars 218.
  const int shares = std::max(0, width() - kValueGap - valueWidth);
  const int labelWidth = shares * 2 / 5;
  const int barWidth = shares - labelWidth;
  for (int row = 0; row < static_cast<int>(rows.size()); ++row) {
    const QRect rect = rowRect(row);
    const auto& [label, value] = rows[static_cast<size_t>(row)];
    // Rows are highlighted by display index for hover and by label for selection. The stronger
    // tint shows only when the pressed row is also highlighted.
    if (row == hoveredRow_ || (selected_ && *selected_ == label)) {
      QColor ink = onSurface;
      ink.setAlphaF(row == pressedRow_ ? 0.10 : 0.05);
      painter.fillRect(rect, ink);
    }
    const QRect text = rect.adjusted(0, kRowPadding, 0, -kRowPadding);
    painter.setPen(onSurface);
    painter.drawText(QRect(text.left(), text.top(), labelWidth, text.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     metrics.elidedText(label, Qt::ElideRight, labelWidth));
    const auto [left, length] = barSpan(value, barWidth);
    if (length > 0) {
      painter.fillRect(QRectF(labelWidth + left, rect.center().y() + 1 - kBarHeight / 2.0, length, kBarHeight),
                       theme.colorScheme.primary());
    }
    painter.drawText(QRect(labelWidth + barWidth + kValueGap, text.top(), valueWidth, text.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, compactNumberText(value));
  }
}

void InteractiveChart::mouseMoveEvent(QMouseEvent* event) {
  const int row = rowAt(event->position().toPoint());
  if (row != hoveredRow_) {
    hoveredRow_ = row;
    update();
  }
  setCursor(row >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void InteractiveChart::leaveEvent(QEvent*) {
  hoveredRow_ = -1;
  update();
}

void InteractiveChart::mousePressEvent(QMouseEvent* event) {
  pressedRow_ = event->button() == Qt::LeftButton ? rowAt(event->position().toPoint()) : -1;
  // A press off a row, or with another button, is ignored so it passes on to the parent widget.
  if (pressedRow_ < 0) event->ignore();
  update();
}

void InteractiveChart::mouseReleaseEvent(QMouseEvent* event) {
  const int row = rowAt(event->position().toPoint());
  // A tap needs press and release on the same row. The index is in display order, so it is mapped
  // through displayRows() to the label.
  const bool tapped = row >= 0 && row == pressedRow_;
  pressedRow_ = -1;
  if (tapped) tapRow(displayRows()[static_cast<size_t>(row)].first);
  else event->ignore();
  update();
}

void registerReplyCharts() {
  markdown::setReplyChartFactory([](const QString& source, QWidget* parent) -> QWidget* {
    std::optional<ChartData> chart = ChartData::parse(source);
    // Text that is not a valid chart makes the factory return nullptr instead of a widget.
    if (!chart) return nullptr;
    return new InteractiveChart(std::move(*chart), parent);
  });
}

}  // namespace halvex
