// The application menu's entries and their enabled states, the shortcut shown on each, and the
// switched-off shortcut names read from the preferences.

#include <gtest/gtest.h>

#include <QKeyEvent>

#include "app/shell/workspace_menu.h"
#include "app/core/widgets/workspace_shortcuts.h"

namespace halvex {
namespace {

// Searches the sections in order and returns the first non-divider entry whose label matches. If
// nothing matches it records a non-fatal failure and returns a placeholder, so the test keeps
// running and the caller's field checks then fail against the placeholder's defaults.
const MenuEntry& entry(const QList<MenuSection>& menus, const QString& label) {
  for (const MenuSection& section : menus) {
    for (const MenuEntry& item : section.entries) {
      if (!item.divider && item.label == label) return item;
    }
  }
  // Static, so the reference returned for a missing entry stays valid after the call returns.
  static const MenuEntry missing{.label = QStringLiteral("<missing>")};
  ADD_FAILURE() << "no entry " << label.toStdString();
  return missing;
}

// Conditions under which every editing entry is expected to be enabled: a valid selection that is
// not collapsed, undo and redo available, and a non-empty composer. The other fields keep their
// defaults, and the tests below switch `chatSection` and `canEditDraft` off from those defaults.
MenuConditions editableWithSelection() {
  MenuConditions conditions;
  conditions.selectionValid = true;
  conditions.selectionCollapsed = false;
  conditions.canUndo = true;
  conditions.canRedo = true;
  conditions.composerEmpty = false;
  return conditions;
}

// Uses default conditions. Settings and "新建窗口" carry an empty shortcut string rather than a key.
TEST(WorkspaceMenu, FourMenusInOrderWithTheirEntries) {
  const QList<MenuSection> menus = workspaceMenus(MenuConditions{});
  ASSERT_EQ(menus.size(), 4);
  EXPECT_EQ(menus[0].label, QStringLiteral("文件"));
  EXPECT_EQ(menus[1].label, QStringLiteral("编辑"));
  EXPECT_EQ(menus[2].label, QStringLiteral("视图"));
  EXPECT_EQ(menus[3].label, QStringLiteral("帮助"));
  QStringList edit;
  // Flattens the Edit menu into labels, with "-" for each divider, so the order and the divider
  // positions are checked by one string comparison.
  for (const MenuEntry& item : menus[1].entries) edit << (item.divider ? QStringLiteral("-") : item.label);
  EXPECT_EQ(edit.join(' '), QStringLiteral("撤销 重做 - 剪切 复制 粘贴 全选 - 设置"));
  EXPECT_EQ(entry(menus, QStringLiteral("新建任务")).shortcut, QStringLiteral("Ctrl+N"));
  EXPECT_EQ(entry(menus, QStringLiteral("剪切")).shortcut, QStringLiteral("Ctrl+X"));
  EXPECT_EQ(entry(menus, QStringLiteral("全选")).shortcut, QStringLiteral("Ctrl+A"));
  EXPECT_EQ(entry(menus, QStringLiteral("设置")).shortcut, QString());
  EXPECT_EQ(entry(menus, QStringLiteral("新建窗口")).shortcut, QString());
}

// With `chatSection` false, each non-divider entry of the second menu must be enabled exactly when
// its label is "设置".
TEST(WorkspaceMenu, OutsideTheChatSectionOnlySettingsOfTheEditMenuIsEnabled) {
  MenuConditions conditions = editableWithSelection();
  conditions.chatSection = false;
  const QList<MenuSection> menus = workspaceMenus(conditions);
  for (const MenuEntry& item : menus[1].entries) {
    if (item.divider) continue;
    EXPECT_EQ(item.enabled, item.label == QStringLiteral("设置")) << item.label.toStdString();
  }
}

TEST(WorkspaceMenu, EditingEntriesFollowTheDraft) {
  QList<MenuSection> menus = workspaceMenus(editableWithSelection());
  for (const QString& label : {QStringLiteral("撤销"), QStringLiteral("重做"), QStringLiteral("剪切"),
                              QStringLiteral("复制"), QStringLiteral("粘贴"), QStringLiteral("全选")}) {
    EXPECT_TRUE(entry(menus, label).enabled) << label.toStdString();
  }

  // A collapsed selection turns off cut and copy, and an empty composer turns off select-all,
  // while paste stays on. Undo follows `canUndo`.
  MenuConditions collapsed = editableWithSelection();
  collapsed.selectionCollapsed = true;
  collapsed.composerEmpty = true;
  collapsed.canUndo = false;
  menus = workspaceMenus(collapsed);
  EXPECT_FALSE(entry(menus, QStringLiteral("剪切")).enabled);
  EXPECT_FALSE(entry(menus, QStringLiteral("复制")).enabled);
  EXPECT_TRUE(entry(menus, QStringLiteral("粘贴")).enabled);
  EXPECT_FALSE(entry(menus, QStringLiteral("全选")).enabled);
  EXPECT_FALSE(entry(menus, QStringLiteral("撤销")).enabled);

  // The draft cannot be edited while an operation runs. Paste and "新建任务" go off, but "新建窗口" stays
  // enabled.
  MenuConditions blocked = editableWithSelection();
  blocked.canEditDraft = false;  // an operation other than streaming runs
  blocked.operationRunning = true;
  menus = workspaceMenus(blocked);
  EXPECT_FALSE(entry(menus, QStringLiteral("粘贴")).enabled);
  EXPECT_FALSE(entry(menus, QStringLiteral("新建任务")).enabled);
  EXPECT_TRUE(entry(menus, QStringLiteral("新建窗口")).enabled);

  // Only `readingFiles` is set here. That alone is enough to turn off "新建任务".
  MenuConditions reading;
  reading.readingFiles = true;
  EXPECT_FALSE(entry(workspaceMenus(reading), QStringLiteral("新建任务")).enabled);
}

// Names in `disabledKeys` match entries by label. They only blank the shortcut text, and each
// named entry stays enabled. Entries not named, such as "剪切", keep their keys.
TEST(WorkspaceMenu, SwitchedOffShortcutsShowNoKeyButTheEntriesStillWork) {
  MenuConditions conditions = editableWithSelection();
  conditions.disabledKeys = {QStringLiteral("复制"), QStringLiteral("新建任务")};
  const QList<MenuSection> menus = workspaceMenus(conditions);
  EXPECT_EQ(entry(menus, QStringLiteral("复制")).shortcut, QString());
  EXPECT_TRUE(entry(menus, QStringLiteral("复制")).enabled);
  EXPECT_EQ(entry(menus, QStringLiteral("新建任务")).shortcut, QString());
  EXPECT_TRUE(entry(menus, QStringLiteral("新建任务")).enabled);
  EXPECT_EQ(entry(menus, QStringLiteral("剪切")).shortcut, QStringLiteral("Ctrl+X"));
}

// The first View entry is the sidebar toggle. Its label reads "隐藏侧栏" under default conditions and
// "显示侧栏" once `sidebarShown` is false.
TEST(WorkspaceMenu, SidebarEntryFollowsTheSidebar) {
  MenuConditions conditions;
  EXPECT_EQ(workspaceMenus(conditions)[2].entries[0].label, QStringLiteral("隐藏侧栏"));
  conditions.sidebarShown = false;
  EXPECT_EQ(workspaceMenus(conditions)[2].entries[0].label, QStringLiteral("显示侧栏"));
}

// A given version is appended to the product name, and no version at all falls back to 0.1.66. An
// empty string is different from no version and yields the unavailable text.
TEST(WorkspaceMenu, AboutTextNamesTheInstalledVersion) {
  EXPECT_EQ(aboutText(QStringLiteral("0.2.3")), QStringLiteral("Halvex 0.2.3"));
  EXPECT_EQ(aboutText(std::nullopt), QStringLiteral("Halvex 0.1.66"));
  EXPECT_EQ(aboutText(QString()), QStringLiteral("版本信息不可用"));
}

// A missing key gives an empty set. For a list, only its string elements are kept, so the 3 is
// dropped. A value that is not a list gives an empty set.
TEST(DisabledShortcuts, AreTheTextsOfTheStoredList) {
  Preferences preferences;
  EXPECT_TRUE(disabledShortcutNames(preferences).isEmpty());
  preferences[QStringLiteral("disabledKeys")] = Json::array({"复制", 3, "全选"});
  EXPECT_EQ(disabledShortcutNames(preferences), (QSet<QString>{QStringLiteral("复制"), QStringLiteral("全选")}));
  preferences[QStringLiteral("disabledKeys")] = "复制";  // not a list
  EXPECT_TRUE(disabledShortcutNames(preferences).isEmpty());
}

// Ctrl must be the only modifier, though the keypad flag is ignored. Ctrl+Shift or no modifier
// gives null. An auto-repeated press still matches.
TEST(DisabledShortcuts, KeyEventsMatchOnlyCtrlAloneIgnoringNumLock) {
  const QKeyEvent ctrlC(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier);
  const QKeyEvent keypad(QEvent::KeyPress, Qt::Key_N, Qt::ControlModifier | Qt::KeypadModifier);
  const QKeyEvent shifted(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
  const QKeyEvent plain(QEvent::KeyPress, Qt::Key_C, Qt::NoModifier);
  // The empty text and the `true` for auto-repeat make this event a held-down Ctrl+Comma.
  const QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Comma, Qt::ControlModifier, QString(), true);
  ASSERT_NE(shortcutOfKeyEvent(&ctrlC), nullptr);
  EXPECT_EQ(shortcutOfKeyEvent(&ctrlC)->name, QStringLiteral("复制"));
  EXPECT_EQ(shortcutOfKeyEvent(&keypad)->name, QStringLiteral("新建任务"));
  EXPECT_EQ(shortcutOfKeyEvent(&shifted), nullptr);
  EXPECT_EQ(shortcutOfKeyEvent(&plain), nullptr);
  EXPECT_EQ(shortcutOfKeyEvent(&repeat)->name, QStringLiteral("打开设置"));
}

}  // namespace
}  // namespace halvex
