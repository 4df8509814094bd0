#pragma once

// The composer's two drop-downs of local work for the visible conversation: the permission
// button (full access to this computer on or off) and the task-group button (the conversation's
// group and with it its project folder). The rules are plain functions of the workspace state;
// ComposerDesktopMenus builds the two buttons and keeps them in step with the state.

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

class QWidget;

namespace halvex {

class ComposerMenu;
class WorkspaceState;

// Full access of the visible conversation: its own local grant, or the service's grant for this
// computer.
bool fullDesktopAccess(const WorkspaceState& state);
// The visible conversation's group label: a saved conversation's group, else the new task's
// chosen group while it still exists.
std::optional<QString> selectedGroup(const WorkspaceState& state);
// The group button's label: the group, else the project folder's last name, else "选择分组".
QString groupButtonLabel(const WorkspaceState& state);
// "清除当前选择" is offered while the conversation has a group or a project folder.
bool offersGroupClear(const WorkspaceState& state);

// Switches the visible conversation's full access to VALUE. Switching on asks CONFIRM first and
// stores only local access; switching off first withdraws a service grant for this computer, and
// keeps local access as it was when that fails. Dropped when the account or the visible
// conversation changed meanwhile.
QCoro::Task<> changeDesktopAccess(QPointer<WorkspaceState> state, bool value,
                                  std::function<QCoro::Task<bool>()> confirm);
// "选择本地文件夹": the folder PICK answers becomes the conversation's group (an existing group
// linked to that folder, else a new one named after it).
QCoro::Task<> chooseGroupFolder(QPointer<WorkspaceState> state, std::function<QCoro::Task<std::optional<QString>>()> pick);

class ComposerDesktopMenus : public QObject {
  Q_OBJECT

 public:
  // HOVER_BACKGROUND: the buttons get a hover background (in the conversation's toolbar).
  ComposerDesktopMenus(WorkspaceState& state, bool hoverBackground, QWidget* parent);

  ComposerMenu* permissionButton() const { return permission_; }
  ComposerMenu* groupButton() const { return group_; }
  // Shows the state as it now is.
  void refresh();

  // The dialogs the buttons open; the real ones by default (tests replace them).
  std::function<QCoro::Task<bool>()> confirmFullAccess;
  std::function<QCoro::Task<std::optional<QString>>()> pickFolder;

 private:
  QWidget* buildPermissionPanel(std::function<void()> close);
  QWidget* buildGroupPanel(std::function<void()> close);

  QPointer<WorkspaceState> state_;
  ComposerMenu* permission_;
  ComposerMenu* group_;
};

}  // namespace halvex
