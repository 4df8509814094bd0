// The composer's drop-downs, dialogs and catalogues in a real workspace against the scripted
// service: the permission and task-group buttons, the panel placement, the group panel and the
// name dialog, the full-access dialog, the add menu's catalogues and the "/" skill picker.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QApplication>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include "app/core/api/api_client.h"
#include "app/core/widgets/full_access_dialog.h"
#include "app/core/widgets/styled_button.h"
#include "app/features/composer/composer_add_menu.h"
#include "app/features/composer/composer_catalogs.h"
#include "app/features/composer/composer_desktop_menus.h"
#include "app/features/composer/composer_menu.h"
#include "app/features/composer/composer_skill_picker.h"
#include "app/features/composer/composer_text_field.h"
#include "app/features/composer/composer_view.h"
#include "app/features/composer/group_panel.h"
#include "app/features/composer/name_dialog.h"
#include "app/features/workspace_pages.h"
#include "app/session/draft_editing.h"
#include "app/session/skill_installations.h"
#include "app/session/task_groups.h"
#include "app/shell/workspace_controller.h"
#include "tests/service/test_service.h"
#include "tests/support/coro_test.h"
#include "tests/support/memory_secure_store.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/signed_in_composer.h"

namespace halvex::testing {
namespace {

using namespace std::chrono_literals;

// Fixture starting a signed-in composer and replacing the desktop menus' confirmation and folder
// picker with scripted answers, so tests can count confirmations and choose folders.
class ComposerMenusTest : public SignedInComposerTest {
 protected:
  void start(bool inConversation = true) {
    // The composer is started at 900 by 220.
    startComposer(inConversation, {900, 220});
    // startComposer may fail an assertion and return early. Stopping here keeps menus() from being
    // used on a composer that was never made.
    if (HasFatalFailure()) return;
    // Each confirmation is counted and answered with confirmAnswer, so tests can check that a
    // change asked once or not at all.
    menus()->confirmFullAccess = [this]() -> QCoro::Task<bool> {
      ++confirmations;
      co_return confirmAnswer;
    };
    // An empty pickedFolder plays a cancelled picker.
    menus()->pickFolder = [this]() -> QCoro::Task<std::optional<QString>> { co_return pickedFolder; };
  }

  ComposerDesktopMenus* menus() { return composer->desktopMenus(); }
  // Reads the access flag the ApiClient keeps per account and conversation, for c1 unless another
  // id is given.
  bool localAccess(const char* id = "c1") { return api.hasChatAccess(QStringLiteral("acct-1"), QString::fromUtf8(id)); }
  // Emits changed before refreshing the menus, so labels and enabled states are recomputed from
  // the state as edited.
  void refresh() {
    emit state().changed();
    menus()->refresh();
  }
  // Stores a group with a folder in the current destination, as the folder tests need before
  // picking that folder.
  void storeFolderGroup(const QString& label, const QString& folder) {
    runTask(state().groups().ensureGroup(label, folder, state().destination));
  }

  bool confirmAnswer = true;
  int confirmations = 0;
  std::optional<QString> pickedFolder;
};

// ---- placement ----

TEST(ComposerMenuPlacement, OpensAboveWithRoomElseOnTheRoomierSide) {
  // The expected value reads as: above?, x, width, height, and the edge the panel hangs from. That
  // edge is 5 above the button's top when the panel is above, or 5 below its bottom when it is
  // below.
  struct Case {
    const char* name;
    QSize overlay;
    QRect button;
    ComposerMenuPlacement expected;
  };
  // Worked for "little above": the room below is 800 − (163 + 30) − 13 = 594 and the panel starts
  // at 193 + 5 = 198. Above there is only 163 − 13 = 150.
  const std::vector<Case> cases{
      // 300 above the button: always above.
      {"room above", {1000, 800}, {100, 313, 120, 30}, {true, 100, 208, 300, 308}},
      // 150 above, 600 below: below, as high as the room below.
      {"little above", {1000, 800}, {100, 163, 120, 30}, {false, 100, 208, 594, 198}},
      // 150 above, 100 below: above, since it is not less than below.
      {"little either way", {1000, 306}, {100, 163, 120, 30}, {true, 100, 208, 150, 158}},
      // A narrow overlay shrinks the panel and keeps it 8 from both edges.
      {"narrow", {180, 800}, {150, 400, 120, 30}, {true, 8, 164, 387, 395}},
      // A button near the right edge pulls the panel in.
      {"right edge", {500, 800}, {450, 400, 40, 30}, {true, 284, 208, 387, 395}},
      // Nothing above or below: no room is below zero.
      {"no room", {300, 40}, {10, 5, 40, 30}, {true, 10, 208, 0, 0}},
  };
  // SCOPED_TRACE tags each failure with the case name, since all cases share one EXPECT.
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(placeComposerMenu(test.overlay, test.button, 208), test.expected);
  }
}

// ---- group panel ----

TEST(GroupPanelSearch, IgnoresCaseAndFindsTheQueryAnywhere) {
  const std::vector<QString> groups{QStringLiteral("Alpha 项目"), QStringLiteral("beta"), QStringLiteral("周报 Alpha")};
  struct Case {
    const char* query;
    std::vector<QString> expected;
  };
  // Queries are trimmed (" ta " finds beta) and matched without regard to case. A blank query
  // returns every group, and an unknown one returns none.
  for (const Case& test : {Case{"ALPHA", {groups[0], groups[2]}}, Case{"   ", groups}, Case{" ta ", {groups[1]}},
                           Case{"周报", {groups[2]}}, Case{"gamma", {}}}) {
    SCOPED_TRACE(test.query);
    EXPECT_EQ(matchingGroups(groups, QString::fromUtf8(test.query)), test.expected);
  }
}

// The current group carries the check icon and the others a closed folder. The panel has two
// action rows by default and a third only when onClear is set.
TEST(GroupPanelView, WithoutMatchesStillOffersCreateAndFolder_ClearOnlyWhenGiven) {
  std::vector<QString> chosen;
  GroupPanel::Actions actions;
  actions.onSelect = [&](const QString& name) { chosen.push_back(name); };
  actions.onCreate = [&] { chosen.push_back(QStringLiteral("create")); };
  GroupPanel panel({QStringLiteral("周报"), QStringLiteral("发布")}, QStringLiteral("发布"), actions);
  EXPECT_EQ(panel.actionRows().size(), 2u);
  EXPECT_EQ(panel.groupRow(QStringLiteral("发布"))->iconName(), QStringLiteral("check"));
  EXPECT_EQ(panel.groupRow(QStringLiteral("周报"))->iconName(), QStringLiteral("folder-closed"));
  panel.searchField()->setText(QStringLiteral("没有"));
  EXPECT_TRUE(panel.shownGroups().empty());
  EXPECT_FALSE(panel.emptyLine()->isHidden());
  EXPECT_EQ(panel.emptyLine()->text(), QStringLiteral("未找到匹配的分组"));
  // Row 0 is the create row, and it still calls onCreate while the search shows no groups.
  panel.actionRows()[0]->click();
  EXPECT_EQ(chosen, std::vector<QString>{QStringLiteral("create")});

  actions.onClear = [] {};
  // No groups and no current selection, so the row count depends only on onClear.
  GroupPanel withClear({}, std::nullopt, actions);
  ASSERT_EQ(withClear.actionRows().size(), 3u);
  EXPECT_EQ(withClear.actionRows()[2]->text(), QStringLiteral("清除当前选择"));
}

// ---- name dialog ----

TEST(NameDialogRules, TrimsRefusesBlankAndTakenNames_CaseCounts) {
  // With no folder picker there is no folder button, and the empty field starts with saving
  // disabled.
  NameDialog dialog(newGroupNameOptions({QStringLiteral("周报"), QStringLiteral("ALPHA")}, {}), nullptr);
  EXPECT_EQ(dialog.folderButton(), nullptr);
  EXPECT_FALSE(dialog.saveButton()->isEnabled());
  struct Case {
    const char* typed;
    bool savable;
    bool duplicate;
  };
  // " 周报 " is trimmed and then clashes with an existing name. "alpha" is allowed because ALPHA
  // differs in case. A blank name is neither savable nor a duplicate.
  for (const Case& test : {Case{"   ", false, false}, Case{" 周报 ", false, true}, Case{"alpha", true, false},
                           Case{"  新分组  ", true, false}}) {
    SCOPED_TRACE(test.typed);
    dialog.field()->setText(QString::fromUtf8(test.typed));
    EXPECT_EQ(dialog.saveButton()->isEnabled(), test.savable);
    EXPECT_EQ(dialog.isDuplicate(), test.duplicate);
    EXPECT_EQ(dialog.errorLine()->isHidden(), !test.duplicate);
  }
  // save() on a blank name leaves no result. Return in the field saves the trimmed name, with no
  // folder because no picker was given.
  dialog.field()->setText(QStringLiteral("   "));
  dialog.save();
  EXPECT_FALSE(dialog.result().has_value());
  dialog.field()->setText(QStringLiteral("  新分组  "));
  QTest::keyClick(dialog.field(), Qt::Key_Return);
  ASSERT_TRUE(dialog.result().has_value());
  EXPECT_EQ(dialog.result()->name, QStringLiteral("新分组"));
  EXPECT_FALSE(dialog.result()->folder.has_value());
}

// A rename starts from the current name and accepts it unchanged. Group names stop at 48
// characters and conversation titles at 120, whether typed or set.
TEST(NameDialogRules, LimitsAndUses) {
  const QString long49(49, QLatin1Char('a'));
  NameDialog group(renameGroupOptions(QStringLiteral("周报"), {QStringLiteral("发布")}), nullptr);
  EXPECT_EQ(group.windowTitle(), QStringLiteral("重命名分组"));
  EXPECT_EQ(group.field()->text(), QStringLiteral("周报"));
  EXPECT_TRUE(group.saveButton()->isEnabled());  // its own name is not taken
  group.field()->clear();
  QTest::keyClicks(group.field(), long49);
  EXPECT_EQ(group.field()->text().size(), 48);

  NameDialog title(renameConversationOptions(QStringLiteral("旧标题")), nullptr);
  EXPECT_EQ(title.field()->placeholderText(), QStringLiteral("输入对话标题"));
  title.field()->setText(QString(130, QLatin1Char('b')));
  EXPECT_EQ(title.field()->text().size(), 120);

  // The limit counts characters as the user sees them: 48 emoji (96 UTF-16 units) fit, the
  // 49th is refused, and a family of several code points is one character.
  const QString face = QString::fromUtf8("\U0001F600");
  // The family is three code points joined by two zero-width joiners and counts as one character.
  // With 47 faces it makes exactly 48, so the next face is refused whole and 50 faces are cut to
  // 48.
  const QString family = QString::fromUtf8("\U0001F468\u200D\U0001F469\u200D\U0001F467");
  NameDialog emoji(newGroupNameOptions({}, {}), nullptr);
  emoji.field()->setText(face.repeated(47) + family);
  EXPECT_EQ(emoji.field()->text(), face.repeated(47) + family);
  EXPECT_TRUE(emoji.saveButton()->isEnabled());
  emoji.field()->insert(face);
  EXPECT_EQ(emoji.field()->text(), face.repeated(47) + family);
  emoji.field()->clear();
  emoji.field()->setText(face.repeated(50));
  EXPECT_EQ(emoji.field()->text(), face.repeated(48));
  emoji.save();
  ASSERT_TRUE(emoji.result());
  EXPECT_EQ(emoji.result()->name, face.repeated(48));
}

// The picker result arrives asynchronously after the click, hence spinUntil. The button then shows
// the chosen path, and save carries that path in the result.
TEST(NameDialogRules, AChosenFolderGoesWithTheName) {
  NameDialog dialog(newGroupNameOptions({}, []() -> QCoro::Task<std::optional<QString>> {
                      co_return QStringLiteral("/home/me/项目");
                    }),
                    nullptr);
  dialog.show();
  ASSERT_NE(dialog.folderButton(), nullptr);
  EXPECT_EQ(dialog.folderButton()->text(), QStringLiteral("关联电脑上的文件夹"));
  dialog.folderButton()->click();
  ASSERT_TRUE(spinUntil([&] { return dialog.folder().has_value(); }));
  EXPECT_EQ(dialog.folderButton()->text(), QStringLiteral("/home/me/项目"));
  dialog.field()->setText(QStringLiteral("项目"));
  dialog.saveButton()->click();
  ASSERT_TRUE(dialog.result().has_value());
  EXPECT_EQ(dialog.result()->folder, QStringLiteral("/home/me/项目"));
}

// ---- full-access dialog ----

TEST(FullAccessConfirmation, ConfirmableOnlyWhileTheRiskBoxIsTicked) {
  // Allow follows the risk box both ways, so unticking it disables the button again.
  FullAccessDialog dialog(nullptr);
  EXPECT_FALSE(dialog.allowButton()->isEnabled());
  dialog.riskBox()->setChecked(true);
  EXPECT_TRUE(dialog.allowButton()->isEnabled());
  dialog.riskBox()->setChecked(false);
  EXPECT_FALSE(dialog.allowButton()->isEnabled());
  EXPECT_EQ(dialog.closeButton()->toolTip(), QStringLiteral("关闭"));

  // Closing, cancelling and confirming, through the dialog's own ask.
  for (const int way : {0, 1, 2}) {
    SCOPED_TRACE(way);
    auto asked = FullAccessDialog::ask(nullptr);
    FullAccessDialog* shown = nullptr;
    // The search skips the local dialog above, which is also a top-level FullAccessDialog, and
    // keeps only the visible one that ask opened.
    ASSERT_TRUE(spinUntil([&] {
      for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* candidate = qobject_cast<FullAccessDialog*>(widget); candidate && candidate->isVisible() && candidate != &dialog) {
          shown = candidate;
        }
      }
      return shown != nullptr;
    }));
    if (way == 0) shown->closeButton()->click();
    if (way == 1) shown->cancelButton()->click();
    if (way == 2) {
      shown->riskBox()->setChecked(true);
      shown->allowButton()->click();
    }
    // By now the click has settled the task, so runTask returns its answer without waiting for
    // input.
    EXPECT_EQ(runTask(std::move(asked)), way == 2);
  }
}

// ---- permission button ----

TEST_F(ComposerMenusTest, PermissionLabelFollowsLocalAccessOrTheServiceGrant) {
  // A service grant alone switches the label to full access while the local flag stays off, so the
  // label follows either source.
  start();
  ComposerMenu* button = menus()->permissionButton();
  EXPECT_EQ(button->label(), QStringLiteral("默认权限"));
  EXPECT_FALSE(button->isActive());
  state().remoteDesktopAccess.insert(QStringLiteral("c1"));
  refresh();
  EXPECT_EQ(button->label(), QStringLiteral("完全访问权限"));
  EXPECT_TRUE(button->isActive());
  EXPECT_TRUE(fullDesktopAccess(state()));
  EXPECT_FALSE(localAccess());
}

TEST_F(ComposerMenusTest, SwitchingOffAServiceGrantPostsItForThisComputerThenStoresLocalOff) {
  // The wildcard accepts any device id. The exact id read from the ApiClient below shows the POST
  // went to this computer.
  service.on("POST", "/api/v1/conversations/c1/devices/*/access").data(Json{{"enabled", false}});
  start();
  runTask(api.setChatAccess(QStringLiteral("acct-1"), QStringLiteral("c1"), true));
  state().remoteDesktopAccess.insert(QStringLiteral("c1"));
  // Switching off goes through changeDesktopAccess without any confirmation.
  runTask(changeDesktopAccess(&state(), false, menus()->confirmFullAccess));
  const QString device = runTask(api.desktopDeviceId(QStringLiteral("acct-1")));
  const auto posted = service.requests("POST", "/api/v1/conversations/c1/devices/" + device.toStdString() + "/access");
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].json(), (Json{{"enabled", false}}));
  EXPECT_EQ(confirmations, 0);  // switching off asks nothing
  EXPECT_FALSE(state().remoteDesktopAccess.count(QStringLiteral("c1")));
  EXPECT_FALSE(localAccess());
  EXPECT_FALSE(state().performing);
}

TEST_F(ComposerMenusTest, AFailedWithdrawalKeepsBothGrantsAndSaysWhy) {
  // A 500 answer leaves both grants in place, fills the error line and still clears performing.
  service.on("POST", "/api/v1/conversations/c1/devices/*/access").error(500, "INTERNAL");
  start();
  runTask(api.setChatAccess(QStringLiteral("acct-1"), QStringLiteral("c1"), true));
  state().remoteDesktopAccess.insert(QStringLiteral("c1"));
  runTask(changeDesktopAccess(&state(), false, menus()->confirmFullAccess));
  EXPECT_TRUE(state().remoteDesktopAccess.count(QStringLiteral("c1")));
  EXPECT_TRUE(localAccess());
  EXPECT_FALSE(state().errorLine().isEmpty());
  EXPECT_FALSE(state().performing);
}

TEST_F(ComposerMenusTest, SwitchingOnAsksFirst_AndStoresNothingWhileFilesAreRead) {
  start();
  struct Case {
    const char* name;
    bool confirm;
    bool readingFiles;
    bool stored;
  };
  // Each case asks exactly once. A refusal stores nothing, and a confirmation while files are
  // being read stores nothing either.
  for (const Case& test : {Case{"declined", false, false, false}, Case{"reading files", true, true, false},
                           Case{"confirmed", true, false, true}}) {
    SCOPED_TRACE(test.name);
    confirmAnswer = test.confirm;
    confirmations = 0;
    state().setReadingFiles(test.readingFiles);
    runTask(changeDesktopAccess(&state(), true, menus()->confirmFullAccess));
    // Reading-files is reset after each call so it does not leak into the next case.
    state().setReadingFiles(false);
    EXPECT_EQ(confirmations, 1);
    EXPECT_EQ(localAccess(), test.stored);
  }
  // The new task keeps its choice in memory until it becomes a conversation.
  state().newConversation();
  runTask(changeDesktopAccess(&state(), true, menus()->confirmFullAccess));
  EXPECT_TRUE(state().newTaskFullAccess);
  refresh();
  EXPECT_EQ(menus()->permissionButton()->label(), QStringLiteral("完全访问权限"));
}

// A running operation disables both buttons. Once local full access is on, the permission button
// comes back, which is what leaves switching off possible.
TEST_F(ComposerMenusTest, WhileAnOperationRunsOnlyFullAccessCanBeSwitched_Off) {
  start();
  state().performing = true;
  refresh();
  EXPECT_FALSE(menus()->permissionButton()->isEnabled());
  EXPECT_FALSE(menus()->groupButton()->isEnabled());
  runTask(api.setChatAccess(QStringLiteral("acct-1"), QStringLiteral("c1"), true));
  refresh();
  EXPECT_TRUE(menus()->permissionButton()->isEnabled());
  state().performing = false;
}

TEST_F(ComposerMenusTest, ThePanelRowFlipsAccessAndOpeningOneMenuClosesTheOther) {
  // Starts in the welcome form, so the group and permission buttons work on a new task.
  start(false);
  ComposerMenu* group = menus()->groupButton();
  ComposerMenu* permission = menus()->permissionButton();
  group->press();
  ASSERT_NE(group->panel(), nullptr);
  EXPECT_TRUE(state().groupMenu->isOpen());
  // Pressing the permission button closes the open group panel and clears its panel pointer.
  permission->press();
  EXPECT_FALSE(state().groupMenu->isOpen());
  EXPECT_EQ(group->panel(), nullptr);
  ASSERT_NE(permission->panel(), nullptr);
  auto* row = permission->panel()->findChild<QWidget*>(QStringLiteral("fullAccessRow"));
  ASSERT_NE(row, nullptr);
  // The click lands 10 pixels in, at half height. The panel closes first and the stored access
  // follows asynchronously, hence spinUntil.
  QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(10, row->height() / 2));
  EXPECT_FALSE(state().permissionMenu->isOpen());
  ASSERT_TRUE(spinUntil([&] { return localAccess(); }));
  EXPECT_EQ(confirmations, 1);

  // Escape closes an open panel.
  permission->press();
  ASSERT_NE(permission->panel(), nullptr);
  QTest::keyClick(permission->panel(), Qt::Key_Escape);
  EXPECT_FALSE(state().permissionMenu->isOpen());
}

// At 900 by 600 the permission panel must need no scrolling, and the full-access row must lie
// wholly inside the viewport in both access states.
TEST_F(ComposerMenusTest, ThePermissionPanelShowsItsWrappedExplanationAndTheRowWhole) {
  start(false);
  composer->resize(900, 600);
  ComposerMenu* permission = menus()->permissionButton();
  for (const bool full : {false, true}) {
    SCOPED_TRACE(full);
    state().newTaskFullAccess = full;
    refresh();
    permission->press();
    ComposerMenuPanel* panel = permission->panel();
    ASSERT_NE(panel, nullptr);
    // Processing events lets the new panel lay out before its scroll range and row position are
    // measured.
    QCoreApplication::processEvents();
    auto* scroll = panel->findChild<QScrollArea*>();
    auto* row = panel->findChild<QWidget*>(QStringLiteral("fullAccessRow"));
    ASSERT_NE(scroll, nullptr);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0);
    const QRect shown(row->mapTo(scroll->viewport(), QPoint(0, 0)), row->size());
    EXPECT_TRUE(scroll->viewport()->rect().contains(shown));
    // A second press closes the panel, so the next state starts from a fresh one.
    permission->press();
    ASSERT_EQ(permission->panel(), nullptr);
  }
}

// ---- task-group button ----

TEST_F(ComposerMenusTest, GroupLabelIsTheGroupElseTheFolderNameElseAPrompt) {
  start();
  struct Case {
    const char* name;
    std::optional<QString> folder;
    QString label;
    bool clear;
  };
  // Without a folder the label is the prompt and no clear is offered. With a folder it is the last
  // non-empty path component, for backslash and slash paths with a trailing separator.
  for (const Case& test : {Case{"nothing", std::nullopt, QStringLiteral("选择分组"), false},
                           Case{"backslash folder", QStringLiteral("D:\\work\\报告\\"), QStringLiteral("报告"), true},
                           Case{"slash folder", QStringLiteral("/home/me/site/"), QStringLiteral("site"), true}}) {
    SCOPED_TRACE(test.name);
    if (test.folder) {
      state().projectFolders[QStringLiteral("c1")] = *test.folder;
    } else {
      state().projectFolders.erase(QStringLiteral("c1"));
    }
    EXPECT_EQ(groupButtonLabel(state()), test.label);
    EXPECT_EQ(offersGroupClear(state()), test.clear);
  }
  // A selected group outranks the folder name in the label.
  runTask(state().groups().selectGroup(QStringLiteral("周报"), true));
  EXPECT_EQ(groupButtonLabel(state()), QStringLiteral("周报"));
  EXPECT_EQ(selectedGroup(state()), QStringLiteral("周报"));
}

TEST_F(ComposerMenusTest, AFolderOfAnExistingGroupSelectsIt_AnotherGroupTakesFullAccessAway) {
  // QTemporaryDir gives real folders that exist for the picker's answers.
  QTemporaryDir folder;
  start();
  storeFolderGroup(QStringLiteral("项目"), folder.path());
  runTask(api.setChatAccess(QStringLiteral("acct-1"), QStringLiteral("c1"), true));
  pickedFolder = folder.path();
  // Picking the folder of the stored group 项目 selects that group rather than making another one,
  // and switches off c1's local full access.
  runTask(chooseGroupFolder(&state(), menus()->pickFolder));
  EXPECT_EQ(selectedGroup(state()), QStringLiteral("项目"));
  EXPECT_EQ(state().groups().groupNames().size(), 1u);
  EXPECT_FALSE(localAccess());

  // A folder of no group makes one named after it.
  QTemporaryDir other;
  pickedFolder = other.path();
  // A folder that belongs to no group creates one named after the folder's last component and
  // makes it c1's project root.
  runTask(chooseGroupFolder(&state(), menus()->pickFolder));
  EXPECT_EQ(selectedGroup(state()), QFileInfo(other.path()).fileName());
  EXPECT_EQ(state().groups().projectRootFor(QStringLiteral("c1")), other.path());

  // A cancelled picker changes nothing.
  pickedFolder.reset();
  // An empty answer from the picker leaves the project root as it was.
  runTask(chooseGroupFolder(&state(), menus()->pickFolder));
  EXPECT_EQ(state().groups().projectRootFor(QStringLiteral("c1")), other.path());
}

}  // namespace
}  // namespace halvex::testing
