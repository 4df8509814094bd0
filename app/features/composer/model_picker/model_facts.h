#pragma once

// ModelFacts: the facts panel of one model in the chooser: its name and description, the
// interface status, the reasoning effort and (when the chooser can change it) the context window.
// The effort row and the context row open a submenu of their options.

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "app/core/api/json.h"
#include "app/core/widgets/hover_tracker.h"
#include "app/session/workspace_state.h"

namespace halvex {

struct ModelFactsInputs {
  Json model = Json::object();
  std::optional<ReasoningEffort> effort;  // the user's earlier choice for this model
  std::optional<qint64> contextTokens;    // the window remembered for the visible conversation
  std::function<void(qint64 tokens)> onContext;         // null: no context row
  std::function<void(ReasoningEffort effort)> onEffort;  // null: the effort row is static
};

class FactsSettingRow;
class FactsSubmenu;

class ModelFacts : public QWidget {
  Q_OBJECT

 public:
  static constexpr double kPadding = 14;

  // SUBMENU_HOST is where submenus are placed (they may overlap neighbours); null: the window.
  explicit ModelFacts(ModelFactsInputs inputs, QWidget* submenuHost = nullptr, QWidget* parent = nullptr);
  ~ModelFacts() override;

  QString modelId() const;
  std::optional<ReasoningEffort> effort() const { return effort_; }
  // The texts the rows show on their right ("请选择" when there is no value).
  QString statusText() const;
  QString effortText() const;
  std::optional<QString> contextText() const;
  bool hasContextRow() const { return contextRow_ != nullptr; }

  // What the rows' submenus do when an option is picked.
  void chooseEffort(ReasoningEffort effort);
  void chooseContext(qint64 tokens);

  // The open submenu (at most one), or null; the rows open theirs with openEffortMenu and
  // openContextMenu as a tap or the pointer entering them does.
  FactsSubmenu* openSubmenu() const { return submenu_.data(); }
  void openEffortMenu();
  void openContextMenu();
  void closeSubmenu();
  void setSubmenuPrefersLeft(bool left) { submenuPrefersLeft_ = left; }

  QSize sizeHint() const override;
  int heightForWidth(int width) const override;
  bool hasHeightForWidth() const override { return true; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  double headerHeight(double width) const;
  void layoutRows();
  void refreshRows();
  void openMenu(FactsSettingRow* row, QString title, QStringList labels, int current,
                std::function<void(int)> choose);

  ModelFactsInputs inputs_;
  QPointer<QWidget> submenuHost_;
  std::optional<ReasoningEffort> effort_;
  FactsSettingRow* statusRow_;
  FactsSettingRow* effortRow_;
  FactsSettingRow* contextRow_ = nullptr;
  QPointer<FactsSubmenu> submenu_;
  QPointer<FactsSettingRow> submenuRow_;
  bool submenuPrefersLeft_ = false;
};

// One row of the panel: the label on the left, the value on the right, and a chevron when the
// row can be changed.
class FactsSettingRow : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kHeight = 32;

  FactsSettingRow(QString label, QWidget* parent = nullptr);
  void setValue(QString text, QColor color = {});
  void setTip(QString tip);
  void setAction(std::function<void()> open);
  const QString& label() const { return label_; }
  const QString& value() const { return value_; }
  bool canChange() const { return static_cast<bool>(open_); }

  QSize sizeHint() const override { return QSize(200, kHeight); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool event(QEvent* event) override;

 private:
  QString label_;
  QString value_;
  QColor valueColor_;
  QString tip_;
  std::function<void()> open_;
  void openOnEntering();
  // Pointing at a row with choices opens them, as a menu's submenu does.
  const HoverTracker* hover_ =
      new HoverTracker(this, [this](bool hovered) { if (hovered) openOnEntering(); });
};

// The options of one setting row: a heading, then one item per option, the current one checked.
class FactsSubmenu : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kItemHeight = 30;
  static constexpr int kHeadingHeight = 30;
  static constexpr int kWidth = 196;
  static constexpr int kPadding = 6;

  FactsSubmenu(QString title, QStringList labels, int current, std::function<void(int)> choose,
               QWidget* parent = nullptr);
  const QString& title() const { return title_; }
  const QStringList& labels() const { return labels_; }
  int current() const { return current_; }
  // The top of option INDEX inside the submenu.
  int itemTop(int index) const { return kPadding + kHeadingHeight + index * kItemHeight; }
  void pick(int index);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  int itemAt(const QPoint& point) const;

  QString title_;
  QStringList labels_;
  int current_;
  int hovered_ = -1;
  std::function<void(int)> choose_;
};

}  // namespace halvex
