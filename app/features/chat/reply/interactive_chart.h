#pragma once

// A "halvex-chart" code block as a small bar chart: one horizontal bar per labelled value,
// sortable by value, with the exact value of a tapped row shown below it.

#include <QString>
#include <QWidget>
#include <optional>
#include <utility>
#include <vector>

class QLabel;

namespace halvex {

class StyledButton;

struct ChartData {
  QString title;
  std::vector<std::pair<QString, double>> values;  // in the order of the block

  static constexpr int kMaxTextLength = 16000;
  static constexpr int kMaxValues = 48;
  // The chart of a block's whole text (with its final line feed), or none when the text is not
  // a JSON object with a string title and 1 to 48 finite numbers under values.
  static std::optional<ChartData> parse(const QString& text);
};

class InteractiveChart : public QWidget {
  Q_OBJECT

 public:
  explicit InteractiveChart(ChartData data, QWidget* parent = nullptr);

  const ChartData& data() const { return data_; }
  bool isSorted() const { return sorted_; }
  void setSorted(bool sorted);
  const std::optional<QString>& selectedLabel() const { return selected_; }
  // Selects the row of LABEL, or clears the selection when it is the selected one.
  void tapRow(const QString& label);
  // The rows in display order.
  std::vector<std::pair<QString, double>> displayRows() const;
  // The bar of VALUE inside a bar area of WIDTH: its left edge and width (width 0: no bar).
  std::pair<double, double> barSpan(double value, double width) const;
  QRect rowRect(int row) const;
  StyledButton* sortButton() const { return sortButton_; }
  QLabel* detailLabel() const { return detail_; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;

 private:
  int headerHeight() const;
  int rowHeight() const;
  int rowAt(const QPoint& point) const;
  void restyle();
  void place();

  ChartData data_;
  double scale_ = 0;
  bool negativeLane_ = false;
  bool sorted_ = false;
  std::optional<QString> selected_;
  int hoveredRow_ = -1;
  int pressedRow_ = -1;
  StyledButton* sortButton_;
  QLabel* detail_;
};

// Registers the chart view for "halvex-chart" blocks of the reply markdown.
void registerReplyCharts();

}  // namespace halvex
