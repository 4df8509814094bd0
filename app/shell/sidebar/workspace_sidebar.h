#pragma once

// WorkspaceSidebar: the left column of the workspace: the title, the section rows, the recent
// tasks (header with sync, actions and collapse; the inline search; the rows with their menus
// and the batch selection) and the account row. It keeps no workspace state: it reads the
// screen state and the workspace state on every change and sends every action to them or to the
// conversation operations.

#include <QMenu>
#include <QPointer>
#include <QWidget>
#include <QSet>
#include <functional>

#include "app/session/task_groups.h"
#include "app/shell/sidebar/recent_task_model.h"

#include "app/session/workspace_section.h"

class QLabel;
class QLineEdit;

class QStackedWidget;

namespace halvex {

class AccountMenu;
struct AccountMenuFields;
class ConversationOperations;
class RecentTaskList;
class RecentTaskModel;
class SidebarUpdateLine;
class StyledButton;
class TurningIconButton;
class WorkspaceScreenState;
class WorkspaceState;
class SidebarSectionRow;

class WorkspaceSidebar : public QWidget {
  Q_OBJECT

 public:
  WorkspaceSidebar(WorkspaceScreenState& screen, bool drawer, QWidget* parent = nullptr);
  ~WorkspaceSidebar() override;

  RecentTaskList* taskList() const { return list_; }
  RecentTaskModel* taskModel() const { return model_; }
  // The row menu of the task in ROW; opened by the more button (tests open it directly).
  QMenu* openTaskMenu(int row, QPoint globalAnchor);
  QMenu* openMenu() const { return menu_; }
  AccountMenu* accountMenu() const { return accountRow_; }
  // The menu of the group heading LABEL ("重命名", "删除分组").
  QMenu* openGroupMenu(const QString& label, QPoint globalAnchor);
  // Re-reads every value from the states (done on each of their changes).
  void refresh();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool occupied() const;
  void installPrompts();
  // The model takes the conversation list's entries; only when they changed, not per repaint.
  void showTasks();
  void onSection(WorkspaceSection section);
  void onRowActivated(int row);
  void openActionsMenu();
  void openSelectionMenu(QPoint globalPos);
  void toggleSearch();
  void setExpanded(bool expanded);
  void closeDrawerIfShown();
  RecentTaskModel::Grouping grouping(bool signedIn) const;
  AccountMenuFields accountFields();
  void revealRequestedGroup();
  void addGroupSubmenu(QMenu* menu, const QString& id);

  QPointer<WorkspaceScreenState> screen_;
  QPointer<WorkspaceState> state_;
  QPointer<ConversationOperations> operations_;
  bool drawer_;
  bool expanded_ = true;
  bool searchOpen_ = false;
  bool headerHovered_ = false;
  bool deleting_ = false;
  QSet<QString> collapsedGroups_;
  TaskGroups::Reveal revealed_;

  QLabel* version_ = nullptr;
  SidebarUpdateLine* updateLine_ = nullptr;
  std::vector<SidebarSectionRow*> sectionRows_;
  QWidget* historyHeader_ = nullptr;
  QLabel* historyLabel_ = nullptr;
  TurningIconButton* syncButton_ = nullptr;
  StyledButton* actionsButton_ = nullptr;
  StyledButton* collapseButton_ = nullptr;
  QLineEdit* search_ = nullptr;
  QStackedWidget* listArea_ = nullptr;
  QLabel* emptyText_ = nullptr;
  RecentTaskModel* model_ = nullptr;
  RecentTaskList* list_ = nullptr;
  StyledButton* signIn_ = nullptr;
  AccountMenu* accountRow_ = nullptr;
  QPointer<QMenu> menu_;
};

// Registers the sidebar's builder with the workspace window's page builders.
void installWorkspaceSidebar();

}  // namespace halvex
