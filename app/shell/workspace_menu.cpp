/*
 * Builds the application menu as plain data from a MenuConditions snapshot, with no widget
 * involved. The menu bar calls workspaceMenus each time a panel opens and turns the returned
 * sections into actions. The helper item fills one entry and asks shownShortcut for its key text,
 * and divider makes a separator entry. aboutText forms the about dialog's text from the installed
 * version or the built-in one.
 */
#include "app/shell/workspace_menu.h"

#include "app/core/widgets/workspace_shortcuts.h"

namespace halvex {

namespace {

MenuEntry item(const QString& label, MenuCommand command, bool enabled, const QSet<QString>& disabled,
               std::optional<QString> keyText = std::nullopt) {
  MenuEntry entry;
  entry.label = label;
  entry.command = command;
  entry.enabled = enabled;
  // The key shown depends on the label, any explicit key text and the set of shortcut names the
  // user has turned off; an empty result leaves the entry with no key.
  entry.shortcut = shownShortcut(label, keyText, disabled);
  return entry;
}

MenuEntry divider() {
  MenuEntry entry;
  entry.divider = true;
  entry.enabled = false;
  return entry;
}

}  // namespace

QList<MenuSection> workspaceMenus(const MenuConditions& c) {
  const QSet<QString>& off = c.disabledKeys;
  // Editing entries need both an editable draft and the chat section; for example, with
  // canEditDraft true but another section shown, Undo, Redo, Paste and SelectAll all come out
  // disabled.
  const bool editable = c.canEditDraft && c.chatSection;
  // Cut and Copy also need a valid selection that is not collapsed to a caret.
  const bool hasSelection = editable && c.selectionValid && !c.selectionCollapsed;
  // NewTask is offered only while neither an operation nor a file read is running.
  const bool idle = !c.operationRunning && !c.readingFiles;
  // Only the entries of the shortcut table show a key; the others have none to show.
  return {
      {QStringLiteral("文件"),
       {item(QStringLiteral("新建任务"), MenuCommand::NewTask, idle, off),
        item(QStringLiteral("新建窗口"), MenuCommand::NewWindow, true, off)}},
      {QStringLiteral("编辑"),
       {item(QStringLiteral("撤销"), MenuCommand::Undo, editable && c.canUndo, off),
        item(QStringLiteral("重做"), MenuCommand::Redo, editable && c.canRedo, off), divider(),
        item(QStringLiteral("剪切"), MenuCommand::Cut, hasSelection, off),
        item(QStringLiteral("复制"), MenuCommand::Copy, hasSelection, off),
        item(QStringLiteral("粘贴"), MenuCommand::Paste, editable, off),
        item(QStringLiteral("全选"), MenuCommand::SelectAll, editable && !c.composerEmpty, off), divider(),
        item(QStringLiteral("设置"), MenuCommand::Settings, true, off)}},
      {QStringLiteral("视图"),
       {item(c.sidebarShown ? QStringLiteral("隐藏侧栏") : QStringLiteral("显示侧栏"), MenuCommand::ToggleSidebar, true,
             off)}},
      {QStringLiteral("帮助"),
       {item(QStringLiteral("使用帮助"), MenuCommand::Help, true, off),
        item(QStringLiteral("关于 Halvex"), MenuCommand::About, true, off)}},
  };
}

QString aboutText(const std::optional<QString>& installedVersion) {
  // An absent optional falls back to kBuiltInVersion; only a present but empty string leads to the
  // unavailable text.
  const QString version = installedVersion.value_or(QString::fromLatin1(kBuiltInVersion));
  if (version.isEmpty()) return QStringLiteral("版本信息不可用");
  return QStringLiteral("Halvex ") + version;
}

}  // namespace halvex
