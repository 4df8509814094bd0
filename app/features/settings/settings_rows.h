#pragma once

// The parts every settings page is built of: a row with a label and a control, a switch row
// bound to a boolean preference, a drop-down choice, a titled panel of rows, and the one-line
// path text of a folder row.

#include <QLabel>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QFrame;
class QPushButton;

namespace halvex {

class SettingsState;

// A page's content: its sections stacked top to bottom, without margins.
QWidget* settingsPageColumn(QWidget* parent);
// A row at least 52 high: the label (and under it the detail, or the path text) on the left, the
// control on the right.
QWidget* settingsLine(const QString& label, QWidget* control, const std::optional<QString>& detail = std::nullopt,
                      bool isPath = false);
// A row with a switch showing the boolean preference KEY (INITIAL when absent); a change runs the
// state's setToggle. No action while the state is busy.
QWidget* settingsToggle(SettingsState& state, const QString& key, const QString& label, bool initial = false);
// The rows under TITLE (none: untitled) in one rounded panel.
QWidget* settingsSection(const std::optional<QString>& title, const QList<QWidget*>& rows);
// A flat text button ("更改", "清除", "编辑"); outlined draws a border.
QPushButton* settingsTextButton(const QString& text, bool enabled, bool outlined = false);
// A small icon-only button with a tooltip.
QPushButton* settingsIconButton(const QString& icon, const QString& tooltip, bool enabled,
                                std::optional<QColor> tint = std::nullopt);

// The drop-down choice: the selected option's label and a chevron; pressing opens a menu of
// every option below it, the selected one checked.
struct ChoiceOption {
  QString value;
  QString label;
};
class SettingsChoice : public QWidget {
  Q_OBJECT

 public:
  using Leading = std::function<QWidget*(const QString& value, QWidget* parent)>;
  SettingsChoice(std::vector<ChoiceOption> options, QString selected, std::function<void(const QString&)> onSelected,
                 int width = 128, Leading leading = {}, QWidget* parent = nullptr);

  bool isMenuOpen() const { return menu_ != nullptr; }
  QWidget* menu() const { return menu_; }
  // Presses the menu row of VALUE (as a click on it would).
  void choose(const QString& value);
  void toggleMenu();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void openMenu();

  std::vector<ChoiceOption> options_;
  QString selected_;
  std::function<void(const QString&)> onSelected_;
  Leading leading_;
  QPointer<QFrame> menu_;
  QLabel* text_ = nullptr;
  class AppIcon* chevron_ = nullptr;
};

// The one-line path of a folder row: shortened in the middle when it does not fit, with the full
// path as tooltip and under "复制完整路径" in its context menu.
class DirectoryPathLabel : public QLabel {
  Q_OBJECT

 public:
  explicit DirectoryPathLabel(QString path, QWidget* parent = nullptr);
  const QString& fullPath() const { return path_; }
  // The path as shown in WIDTH pixels of FONT: whole, or cut between the first and last separator.
  static QString shownText(const QString& path, const QFontMetrics& metrics, int width);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  QSize minimumSizeHint() const override { return QSize(40, QLabel::minimumSizeHint().height()); }

 private:
  QString path_;
};

// The colours of the settings screen at CONTEXT, as style-sheet values.
struct SettingsColors {
  QString text, secondary, panel, border, error, hover, selected, scrollHandle;
};
SettingsColors settingsColors(const QWidget* context);

}  // namespace halvex
