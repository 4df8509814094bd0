#pragma once

// GroupPanel: the task-group drop-down's content — a search over the user's groups, one row per
// matching group (a check on the chosen one), and the actions to create a group, link a folder
// on this computer and, when offered, clear the choice.

#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

class QLineEdit;
class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace halvex {

class StyledButton;

// The groups whose name holds QUERY (trimmed; letter case ignored), in their order.
std::vector<QString> matchingGroups(const std::vector<QString>& groups, const QString& query);

class GroupPanel : public QWidget {
  Q_OBJECT

 public:
  struct Actions {
    std::function<void(const QString& name)> onSelect;
    std::function<void()> onCreate;
    std::function<void()> onChooseFolder;
    std::function<void()> onClear;  // unset: "清除当前选择" is not offered
  };

  GroupPanel(std::vector<QString> groups, std::optional<QString> selected, Actions actions, QWidget* parent = nullptr);

  QLineEdit* searchField() const { return search_; }
  // The names the list shows now; empty while "未找到匹配的分组" shows.
  std::vector<QString> shownGroups() const { return shown_; }
  QScrollArea* list() const { return list_; }
  QLabel* emptyLine() const { return empty_; }
  // The action rows, top to bottom.
  std::vector<StyledButton*> actionRows() const { return actionRows_; }
  StyledButton* groupRow(const QString& name) const;

 private:
  StyledButton* action(const QString& icon, const QString& label, std::function<void()> onPressed, QWidget* parent);
  void rebuildList();

  std::vector<QString> groups_;
  std::optional<QString> selected_;
  Actions actions_;
  QString query_;
  std::vector<QString> shown_;
  QLineEdit* search_;
  QScrollArea* list_;
  QWidget* rows_;
  QVBoxLayout* rowsLayout_;
  QLabel* empty_;
  std::vector<StyledButton*> actionRows_;
};

}  // namespace halvex
