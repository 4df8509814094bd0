#pragma once

// The entries of the workspace's application menu ("文件", "编辑", "视图", "帮助") and when each
// is enabled, apart from any widget. The menu bar builds its panels from this at each opening.

#include <QList>
#include <QSet>
#include <QString>
#include <optional>

namespace halvex {

enum class MenuCommand { NewTask, NewWindow, Undo, Redo, Cut, Copy, Paste, SelectAll, Settings, ToggleSidebar, Help, About };

struct MenuConditions {
  bool operationRunning = false;
  bool readingFiles = false;
  bool canEditDraft = true;
  bool chatSection = true;
  bool selectionValid = false;
  bool selectionCollapsed = true;
  bool canUndo = false;
  bool canRedo = false;
  bool composerEmpty = true;
  bool sidebarShown = true;
  QSet<QString> disabledKeys;
};

struct MenuEntry {
  bool divider = false;
  QString label;
  MenuCommand command = MenuCommand::NewTask;
  bool enabled = true;
  QString shortcut;  // "Ctrl+X", or empty
};

struct MenuSection {
  QString label;
  QList<MenuEntry> entries;
};

QList<MenuSection> workspaceMenus(const MenuConditions& conditions);

// The about text: "Halvex " and the installed version (the built-in "0.1.66" without an update
// state), or "版本信息不可用" when that version is empty.
QString aboutText(const std::optional<QString>& installedVersion);
inline constexpr const char* kBuiltInVersion = "0.1.66";

}  // namespace halvex
