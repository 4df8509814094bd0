// The workspace sidebar and its recent-task rows: relative times, marks, the row menu, the
// inline search, box selection and renaming in place, on the offscreen platform.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>

#include "app/features/composer/name_dialog.h"
#include "app/session/conversation_history.h"
#include "app/session/conversation_list.h"
#include "app/session/conversation_operations.h"
#include "app/session/task_groups.h"
#include "app/core/platform/desktop_motion.h"
#include "app/shell/sidebar/recent_task_list.h"
#include "app/shell/sidebar/sidebar_parts.h"
#include "app/shell/sidebar/recent_task_model.h"
#include "app/shell/sidebar/recent_task_time.h"
#include "app/shell/sidebar/workspace_sidebar.h"
#include "tests/support/scripted_workspace_state.h"
#include "tests/support/workspace_state_fixture.h"

namespace halvex::testing {
namespace {

using namespace std::chrono_literals;

// Worked cases: up to 59 seconds, and any time in the future (-3600 is an hour ahead), read "刚刚".
// 61 minutes rounds down to "1小时前" and 86399 seconds to "23小时前". Days count up to 29, and at 30
// days the text becomes the month and day. A missing moment gives an empty text.
TEST(RecentTaskTime, TextsFollowTheAgeTable) {
  const QDateTime now = QDateTime::fromString(QStringLiteral("2026-12-15T12:00:00Z"), Qt::ISODate);
  const QDateTime thirtyDays = now.addDays(-30);
  // The expected date is built from local time, because the text uses the local calendar date.
  // This keeps the case valid in any time zone.
  const QString monthDay = QString::number(thirtyDays.toLocalTime().date().month()) + QStringLiteral("月") +
                           QString::number(thirtyDays.toLocalTime().date().day()) + QStringLiteral("日");
  const struct {
    qint64 secondsAgo;
    QString text;
  } cases[] = {
      {0, QStringLiteral("刚刚")},         {59, QStringLiteral("刚刚")},          {-3600, QStringLiteral("刚刚")},
      {60, QStringLiteral("1分钟前")},     {59 * 60 + 59, QStringLiteral("59分钟前")}, {61 * 60, QStringLiteral("1小时前")},
      {86399, QStringLiteral("23小时前")}, {86400, QStringLiteral("1天前")},     {29 * 86400, QStringLiteral("29天前")},
      {30 * 86400, monthDay},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(recentTaskTime(now.addSecs(-c.secondsAgo), now), c.text) << c.secondsAgo;
  }
  EXPECT_EQ(recentTaskTime(std::nullopt, now), QString());
}

// updated_at is preferred and may carry fractional seconds. If it cannot be read, created_at is
// used instead, and its +08:00 offset turns midnight into 16:00 UTC on the previous day. A
// non-string value or no time field gives no moment.
TEST(RecentTaskTime, UpdatedAtWinsAndAnUnreadableValueFallsBack) {
  const Json both{{"updated_at", "2026-12-15T11:00:00.250Z"}, {"created_at", "2026-01-01T00:00:00Z"}};
  EXPECT_EQ(recentTaskMoment(both)->toUTC().time().hour(), 11);
  const Json broken{{"updated_at", "gestern"}, {"created_at", "2026-01-01T00:00:00+08:00"}};
  EXPECT_EQ(recentTaskMoment(broken)->toUTC(), QDateTime::fromString(QStringLiteral("2025-12-31T16:00:00Z"), Qt::ISODate));
  EXPECT_FALSE(recentTaskMoment(Json{{"updated_at", 5}}));
  EXPECT_FALSE(recentTaskMoment(Json{{"title", "x"}}));
}

// setTasks matches rows by id. Re-sending the same two ids with one changed title emits a single
// dataChanged for row 1 and no model reset.
TEST(RecentTaskModel, AChangedRecordUpdatesItsRowWithoutAReset) {
  RecentTaskModel model;
  model.setTasks({Json{{"id", "a"}, {"title", "Alpha"}}, Json{{"id", "b"}, {"title", "Beta"}}});
  QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
  QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
  model.setTasks({Json{{"id", "a"}, {"title", "Alpha"}}, Json{{"id", "b"}, {"title", "Beta 2"}}});
  EXPECT_EQ(resets.count(), 0);
  ASSERT_EQ(changes.count(), 1);
  EXPECT_EQ(changes.at(0).at(0).toModelIndex().row(), 1);
  EXPECT_EQ(model.data(model.index(1), RecentTaskModel::TitleRole).toString(), QStringLiteral("Beta 2"));

  // Filtering is by title in any case; a rename that leaves the filter drops the row.
  model.setFilter(QStringLiteral("  BETA "));
  EXPECT_EQ(model.rowCount(), 1);
  EXPECT_EQ(model.idAt(0), QStringLiteral("b"));
  model.setTasks({Json{{"id", "a"}, {"title", "Alpha"}}, Json{{"id", "b"}, {"title", "Gamma"}}});
  EXPECT_EQ(model.rowCount(), 0);
  model.setFilter(QString());
  EXPECT_EQ(model.rowCount(), 2);
}

// A screen state that hands the sidebar the real workspace state.
class SidebarScreen : public ScriptedWorkspaceState {
 public:
  using ScriptedWorkspaceState::ScriptedWorkspaceState;
  // The workspace is filled in after construction. Until then, visibleConversationId returns an
  // empty string instead of dereferencing null.
  WorkspaceState* workspace = nullptr;
  WorkspaceState* workspaceState() const override { return workspace; }
  QString visibleConversationId() const override { return workspace ? workspace->visibleConversation : QString(); }
};

// Each test gets a started, signed-in workspace with three tasks. c1 is pinned and updated now, c2
// has only created_at, and c3 has no time. The sidebar shows them through a screen that follows
// the state.
class SidebarTest : public WorkspaceStateTest {
 protected:
  void SetUp() override {
    storeToken();
    scriptAccount();
    state = startedState();
    const QString now = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    state->conversations().replaceTasks({
        Json{{"id", "c1"}, {"title", "置顶的任务"}, {"pinned", true}, {"updated_at", now.toStdString()}},
        Json{{"id", "c2"}, {"title", "有新回复的任务"}, {"created_at", "2026-01-02T03:04:05Z"}},
        Json{{"id", "c3"}, {"title", "运行中的任务"}},
    });
    screen = std::make_unique<SidebarScreen>(&api);
    screen->workspace = state.get();
    screen->followChanges(*state, nullptr);
    operations = &ConversationOperations::of(*state);
    // The predicate reads the fixture's running set, so a test can change that set and then emit
    // changed to update the running marks.
    operations->taskRunning = [this](const QString& id) { return running.contains(id); };
    sidebar = std::make_unique<WorkspaceSidebar>(*screen, false);
    sidebar->resize(260, 600);
    sidebar->show();
    // Requests made while the sidebar starts are cleared, so later request checks see only what
    // the test itself caused.
    service.clearRequests();
  }
  void TearDown() override {
    // The sidebar goes first because it holds a reference to the screen, and the screen reads the
    // state. The state therefore goes after both, before the base fixture's teardown.
    sidebar.reset();
    screen.reset();
    state.reset();
    WorkspaceStateTest::TearDown();
  }

  RecentTaskModel& model() { return *sidebar->taskModel(); }
  bool role(int row, int which) { return model().data(model().index(row), which).toBool(); }
  // Separators are skipped and disabled actions get "(off)" appended, so one string list checks
  // both the labels and which entries are enabled.
  QStringList entries(QMenu* menu) {
    QStringList texts;
    for (QAction* action : menu->actions()) {
      if (!action->isSeparator()) texts << action->text() + (action->isEnabled() ? QString() : QStringLiteral("(off)"));
    }
    return texts;
  }

  std::unique_ptr<WorkspaceState> state;
  std::unique_ptr<SidebarScreen> screen;
  std::unique_ptr<WorkspaceSidebar> sidebar;
  ConversationOperations* operations = nullptr;
  std::set<QString> running;
};

// All three tasks are marked unread, c1 is visible and c3 is running. c1's time is now, so it
// reads "刚刚", and c3 has no time, so its text is empty.
TEST_F(SidebarTest, RowsShowSelectionUnreadAndRunningMarks) {
  state->visibleConversation = QStringLiteral("c1");
  for (const char* id : {"c1", "c2", "c3"}) state->conversations().markUnread(QString::fromLatin1(id));
  running = {QStringLiteral("c3")};
  emit state->changed();

  ASSERT_EQ(model().rowCount(), 3);
  EXPECT_TRUE(role(0, RecentTaskModel::SelectedRole));
  EXPECT_FALSE(role(0, RecentTaskModel::UnreadRole));  // the one being looked at
  EXPECT_TRUE(role(1, RecentTaskModel::UnreadRole));
  EXPECT_FALSE(role(1, RecentTaskModel::SelectedRole));
  EXPECT_TRUE(role(2, RecentTaskModel::RunningRole));
  EXPECT_TRUE(role(0, RecentTaskModel::PinnedRole));
  EXPECT_EQ(model().data(model().index(0), RecentTaskModel::TimeRole).toString(), QStringLiteral("刚刚"));
  EXPECT_EQ(model().data(model().index(2), RecentTaskModel::TimeRole).toString(), QString());

  // Outside the chat section nothing is selected and the visible one counts as unread again.
  screen->navigation().setSection(WorkspaceSection::Skills);
  EXPECT_FALSE(role(0, RecentTaskModel::SelectedRole));
  EXPECT_TRUE(role(0, RecentTaskModel::UnreadRole));
}

// The message load is delayed by 300 ms, so the selection is still loading when the marks are
// read. The loading conversation is already shown selected before visibleConversation changes to
// it.
TEST_F(SidebarTest, TheLoadingConversationIsShownSelected) {
  service.on("GET", "/api/v1/conversations/c2/messages").data(Json::array()).delay(300ms);
  state->visibleConversation = QStringLiteral("c1");
  auto selection = state->history().selectConversation(state->conversations().tasks()[1]);
  ASSERT_TRUE(state->history().loadingConversation);
  EXPECT_TRUE(role(1, RecentTaskModel::SelectedRole));
  EXPECT_FALSE(role(0, RecentTaskModel::SelectedRole));
  runTask(std::move(selection));
  EXPECT_EQ(state->visibleConversation, QStringLiteral("c2"));
}

TEST_F(SidebarTest, ANewMessageMovesItsConversationToTheTop) {
  ConversationList& list = state->conversations();
  // The new record carries only an id and a time, yet the row keeps its earlier title. It also
  // moves above the pinned c1.
  list.placeConversationFirst(Json{{"id", "c3"}, {"updated_at", QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString()}});
  emit state->changed();
  ASSERT_EQ(model().rowCount(), 3);
  EXPECT_EQ(model().idAt(0), QStringLiteral("c3"));
  EXPECT_EQ(model().data(model().index(0), RecentTaskModel::TitleRole).toString(), QStringLiteral("运行中的任务"));
  EXPECT_EQ(model().data(model().index(0), RecentTaskModel::TimeRole).toString(), QStringLiteral("刚刚"));
  EXPECT_EQ(model().idAt(1), QStringLiteral("c1"));
}

// The menu changes with the record. A pinned task offers "取消置顶", a task with a project folder gets
// "打开文件夹", and a running task has delete disabled. menuOpenId names the row whose menu is open.
TEST_F(SidebarTest, TheRowMenuFollowsTheRecord) {
  running = {QStringLiteral("c3")};
  state->projectFolders[QStringLiteral("c2")] = QStringLiteral("/home/u/project");
  QMenu* pinned = sidebar->openTaskMenu(0, QPoint(200, 100));
  ASSERT_NE(pinned, nullptr);
  EXPECT_EQ(entries(pinned), (QStringList{"取消置顶", "重命名", "分享任务", "分组", "删除任务"}));
  EXPECT_EQ(sidebar->taskList()->menuOpenId(), QStringLiteral("c1"));
  pinned->close();
  // Events must be processed before menuOpenId is cleared after the menu closes.
  QCoreApplication::processEvents();
  EXPECT_EQ(sidebar->taskList()->menuOpenId(), QString());

  QMenu* withFolder = sidebar->openTaskMenu(1, QPoint(200, 100));
  EXPECT_EQ(entries(withFolder), (QStringList{"置顶", "重命名", "分享任务", "分组", "打开文件夹", "删除任务"}));
  withFolder->close();
  QCoreApplication::processEvents();

  QMenu* runningMenu = sidebar->openTaskMenu(2, QPoint(200, 100));
  EXPECT_EQ(entries(runningMenu), (QStringList{"置顶", "重命名", "分享任务", "分组", "删除任务(off)"}));
  runningMenu->close();
  QCoreApplication::processEvents();
}

// The rows as the list shows them: "#label" a group heading, "-" its empty line, "=" the ungrouped
// heading, ">id" an indented task, "id" a task.
QStringList shownRows(RecentTaskModel& model) {
  QStringList rows;
  for (int row = 0; row < model.rowCount(); ++row) {
    switch (model.kindAt(row)) {
      case RecentTaskModel::RowKind::GroupHeading: rows << QStringLiteral("#") + model.groupAt(row); break;
      case RecentTaskModel::RowKind::GroupEmpty: rows << QStringLiteral("-"); break;
      case RecentTaskModel::RowKind::UngroupedHeading: rows << QStringLiteral("="); break;
      case RecentTaskModel::RowKind::Task:
        // ">" marks a task row whose IndentedRole is true; here those are the tasks under a group
        // heading.
        rows << (model.data(model.index(row), RecentTaskModel::IndentedRole).toBool() ? QStringLiteral(">") : QString()) +
                    model.idAt(row);
        break;
    }
  }
  return rows;
}

class SidebarGroupsTest : public SidebarTest {
 protected:
  // Two groups are created and c2 is put into "工作". Emitting changed makes the sidebar rebuild
  // into the grouped layout.
  void SetUp() override {
    SidebarTest::SetUp();
    TaskGroups& groups = state->groups();
    runTask(groups.ensureGroup(QStringLiteral("工作"), std::nullopt, state->destination));
    runTask(groups.ensureGroup(QStringLiteral("生活"), std::nullopt, state->destination));
    runTask(groups.selectGroup(QStringLiteral("工作"), false, std::nullopt, QStringLiteral("c2")));
    emit state->changed();
  }
  // Opens the row menu and returns the submenu of its "分组" action. It returns null when no menu
  // opens or the entry is missing.
  QMenu* groupSubmenu(int row) {
    QMenu* menu = sidebar->openTaskMenu(row, QPoint(200, 100));
    if (!menu) return nullptr;
    for (QAction* action : menu->actions()) {
      if (action->text() == QStringLiteral("分组")) return action->menu();
    }
    return nullptr;
  }
};

TEST_F(SidebarGroupsTest, TasksStandUnderTheirGroupsAndTheRestUnderUngrouped) {
  EXPECT_EQ(shownRows(model()), (QStringList{"#工作", ">c2", "#生活", "-", "=", "c1", "c3"}));
  bool headerSaysGroups = false;
  // In the grouped layout the list header reads "分组".
  for (QLabel* label : sidebar->findChildren<QLabel*>()) headerSaysGroups |= label->text() == QStringLiteral("分组");
  EXPECT_TRUE(headerSaysGroups);

  // A tap on a heading folds the group; another unfolds it.
  RecentTaskList* list = sidebar->taskList();
  const QRect heading = list->visualRect(model().index(0));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, heading.center() - QPoint(60, 0));
  EXPECT_EQ(shownRows(model()), (QStringList{"#工作", "#生活", "-", "=", "c1", "c3"}));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, heading.center() - QPoint(60, 0));
  EXPECT_EQ(shownRows(model()).mid(0, 2), (QStringList{"#工作", ">c2"}));

  // The search matches titles and group labels, opens every group and drops groups without a match.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, heading.center() - QPoint(60, 0));
  auto* search = sidebar->findChild<QLineEdit*>(QStringLiteral("recentTaskSearch"));
  search->setText(QStringLiteral("工作"));
  EXPECT_EQ(shownRows(model()), (QStringList{"#工作", ">c2"}));
  search->setText(QStringLiteral("运行中"));
  // Only c3 matches, so no group heading is shown and only the ungrouped heading remains.
  EXPECT_EQ(shownRows(model()), (QStringList{"=", "c3"}));
  search->setText(QStringLiteral("生活"));
  // A group whose label matches is shown even with no matching task, and it keeps its empty line.
  EXPECT_EQ(shownRows(model()), (QStringList{"#生活", "-"}));
}

TEST_F(SidebarGroupsTest, TheRowsGroupSubmenuMovesTheTaskAndRevealsItsGroup) {
  QMenu* grouped = groupSubmenu(model().rowOf(QStringLiteral("c2")));
  ASSERT_NE(grouped, nullptr);
  // A grouped task's submenu ends with "移出分组". An ungrouped task's submenu has no such entry. Each
  // group action's data is true only for the task's current group.
  EXPECT_EQ(entries(grouped), (QStringList{"工作", "生活", "新建分组", "移出分组"}));
  EXPECT_TRUE(grouped->actions()[0]->data().toBool());  // the check mark on its own group
  EXPECT_FALSE(grouped->actions()[1]->data().toBool());
  // openMenu returns the menu that is open now. Each menu is closed and its events handled before
  // the next one is opened.
  sidebar->openMenu()->close();
  QCoreApplication::processEvents();

  QMenu* ungrouped = groupSubmenu(model().rowOf(QStringLiteral("c1")));
  ASSERT_NE(ungrouped, nullptr);
  EXPECT_EQ(entries(ungrouped), (QStringList{"工作", "生活", "新建分组"}));
  // Fold "生活" and search: putting c1 there unfolds the group and ends the search.
  sidebar->openMenu()->close();
  QCoreApplication::processEvents();
  RecentTaskList* list = sidebar->taskList();
  // The heading's row is found from the shown rows, because its index depends on the layout.
  const int lifeRow = shownRows(model()).indexOf(QStringLiteral("#生活"));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(model().index(lifeRow)).center() - QPoint(60, 0));
  ungrouped = groupSubmenu(model().rowOf(QStringLiteral("c1")));
  ASSERT_NE(ungrouped, nullptr);
  // The second action is "生活". The test waits first for the stored assignment and then for the
  // rebuilt rows, since each can arrive after the other.
  ungrouped->actions()[1]->trigger();
  ASSERT_TRUE(spinUntil([&] { return state->groups().taskGroupName(QStringLiteral("c1")) == QStringLiteral("生活"); }, 5s));
  ASSERT_TRUE(spinUntil([&] { return shownRows(model()).contains(QStringLiteral(">c1")); }, 5s));
  EXPECT_EQ(shownRows(model()), (QStringList{"#工作", ">c2", "#生活", ">c1", "=", "c3"}));

  if (sidebar->openMenu()) sidebar->openMenu()->close();
  QCoreApplication::processEvents();
  QMenu* again = groupSubmenu(model().rowOf(QStringLiteral("c1")));
  ASSERT_NE(again, nullptr);
  // The last action is "移出分组", which exists only because c1 now has a group.
  again->actions().back()->trigger();  // 移出分组
  ASSERT_TRUE(spinUntil([&] { return !state->groups().taskGroupName(QStringLiteral("c1")); }, 5s));
}

TEST_F(SidebarGroupsTest, DeletingAGroupFromItsHeadingAsksFirstAndReturnsItsTasks) {
  int asked = 0;
  bool answer = false;
  // The confirmation prompt is replaced, which counts the calls and returns the chosen answer. The
  // first answer is false, which cancels the deletion.
  state->groups().prompts.confirmDeletion = [&](QString title, QString text) -> QCoro::Task<bool> {
    ++asked;
    EXPECT_EQ(title, QStringLiteral("删除分组"));
    EXPECT_EQ(text, QStringLiteral("删除“工作”？组内对话将回到最近任务，关联的本地文件将保留。"));
    co_return answer;
  };
  QMenu* menu = sidebar->openGroupMenu(QStringLiteral("工作"), QPoint(200, 100));
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(entries(menu), (QStringList{"重命名", "删除分组"}));
  // Delete is a button inside the group menu and is found by its object name, not among the
  // actions.
  auto* remove = menu->findChild<QAbstractButton*>(QStringLiteral("recentTaskGroupDelete"));
  ASSERT_NE(remove, nullptr);
  remove->click();
  ASSERT_TRUE(spinUntil([&] { return asked == 1; }, 5s));
  EXPECT_EQ(state->groups().groupNames().size(), 2u);  // cancelled

  answer = true;
  menu = sidebar->openGroupMenu(QStringLiteral("工作"), QPoint(200, 100));
  menu->findChild<QAbstractButton*>(QStringLiteral("recentTaskGroupDelete"))->click();
  ASSERT_TRUE(spinUntil([&] { return state->groups().groupNames().size() == 1u; }, 5s));
  emit state->changed();
  // With "工作" deleted, c2 returns to the ungrouped rows next to c1 and c3.
  EXPECT_EQ(shownRows(model()), (QStringList{"#生活", "-", "=", "c1", "c2", "c3"}));
}

TEST_F(SidebarGroupsTest, WithoutANameDialogCreatingAGroupSaysSo) {
  QStringList notices;
  WorkspaceScreens screens;
  screens.showNotice = [&](const QString& text) { notices << text; };
  state->setScreens(std::move(screens));
  // Without a name prompt, "新建分组" only reports the problem through showNotice and creates no
  // group.
  state->groups().prompts.askName = {};
  QMenu* submenu = groupSubmenu(model().rowOf(QStringLiteral("c1")));
  ASSERT_NE(submenu, nullptr);
  submenu->actions()[2]->trigger();  // 新建分组
  ASSERT_TRUE(spinUntil([&] { return !notices.isEmpty(); }, 5s));
  EXPECT_EQ(notices, QStringList{QStringLiteral("分组名称输入暂不可用")});
  EXPECT_EQ(state->groups().groupNames().size(), 2u);
}

TEST_F(SidebarTest, AnOccupiedWorkspaceIgnoresRowsAndMenus) {
  service.on("GET", "/api/v1/conversations/c2/messages").data(Json::array());
  // While the screen reports it is running, opening a row menu returns null and a row click loads
  // nothing. The 100 ms spin with a predicate that is never true just lets any request surface.
  screen->running = true;
  EXPECT_EQ(sidebar->openTaskMenu(1, QPoint(200, 100)), nullptr);
  RecentTaskList* list = sidebar->taskList();
  const QRect row = list->visualRect(model().index(1));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.center() - QPoint(60, 0));
  spinUntil([] { return false; }, 100ms);
  EXPECT_TRUE(service.requests("GET", "/api/v1/conversations/c2/messages").empty());

  screen->running = false;
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.center() - QPoint(60, 0));
  ASSERT_TRUE(spinUntil([&] { return state->visibleConversation == QStringLiteral("c2"); }, 5s));
  // Once the screen is idle, the same click opens c2 and records it as the current visit.
  EXPECT_EQ(screen->navigation().visits().current().conversationId, QStringLiteral("c2"));
}

TEST_F(SidebarTest, TheInlineSearchFiltersByTitle) {
  auto* search = sidebar->findChild<QLineEdit*>(QStringLiteral("recentTaskSearch"));
  ASSERT_NE(search, nullptr);
  search->setText(QStringLiteral("新回复"));
  ASSERT_EQ(model().rowCount(), 1);
  EXPECT_EQ(model().idAt(0), QStringLiteral("c2"));
  search->setText(QStringLiteral("没有这个"));
  EXPECT_EQ(model().rowCount(), 0);
  bool emptyShown = false;
  // When no task matches, the sidebar shows "没有匹配的任务".
  for (QLabel* label : sidebar->findChildren<QLabel*>()) emptyShown |= label->text() == QStringLiteral("没有匹配的任务");
  EXPECT_TRUE(emptyShown);
}

TEST_F(SidebarTest, ABoxDragSelectsTheSelectableRowsUnderIt) {
  running = {QStringLiteral("c3")};
  RecentTaskList* list = sidebar->taskList();
  const QRect first = list->visualRect(model().index(0));
  const QRect last = list->visualRect(model().index(2));
  QWidget* viewport = list->viewport();
  QTest::mousePress(viewport, Qt::LeftButton, {}, first.center() - QPoint(40, 0));
  // The move is sent as a raw QMouseEvent with the left button held, so the list sees it as a drag
  // from the pressed row.
  QMouseEvent move(QEvent::MouseMove, QPointF(last.center() - QPoint(30, 0)), viewport->mapToGlobal(QPointF(last.center())),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(viewport, &move);
  QTest::mouseRelease(viewport, Qt::LeftButton, {}, last.center() - QPoint(30, 0));

  // c3 is running and is left out of the box. The header then shows the count of the two selected
  // rows.
  EXPECT_EQ(list->selectedIds(), (QStringList{"c1", "c2"}));  // the running one stays out
  bool countShown = false;
  for (QLabel* label : sidebar->findChildren<QLabel*>()) countShown |= label->text() == QStringLiteral("已选 2 个任务");
  EXPECT_TRUE(countShown);

  // A click beside the selection clears it and opens nothing.
  QTest::mouseClick(viewport, Qt::LeftButton, {}, last.center() - QPoint(60, 0));
  EXPECT_TRUE(list->selectedIds().isEmpty());

  // So does a left press anywhere outside the list; a right press there keeps it.
  const auto selectAll = [&] {
    QTest::mousePress(viewport, Qt::LeftButton, {}, first.center() - QPoint(40, 0));
    QCoreApplication::sendEvent(viewport, &move);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, last.center() - QPoint(30, 0));
    ASSERT_EQ(list->selectedIds(), (QStringList{"c1", "c2"}));
  };
  QWidget elsewhere;
  elsewhere.resize(100, 100);
  elsewhere.show();
  selectAll();
  // A right press outside the list keeps the selection, while a left press clears it. A click on
  // the header that holds the sync button clears it as well.
  QTest::mousePress(&elsewhere, Qt::RightButton, {}, QPoint(10, 10));
  EXPECT_EQ(list->selectedIds().size(), 2);
  QTest::mousePress(&elsewhere, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_TRUE(list->selectedIds().isEmpty());
  selectAll();
  QTest::mouseClick(sidebar->findChild<QWidget*>(QStringLiteral("recentTaskSync"))->parentWidget(), Qt::LeftButton);
  EXPECT_TRUE(list->selectedIds().isEmpty());
  // (The started workspace's own background loads may still arrive; only a selection matters.)
  for (const auto& request : service.requests()) {
    EXPECT_EQ(request.path.find("/messages"), std::string::npos) << request.path;
  }
}

TEST_F(SidebarTest, TheSyncIconTurnsWhileASyncRunsUnlessTheDesktopAsksForStillness) {
  // The 600 ms delay keeps the sync running long enough to see the button's busy state.
  service.on("GET", "/api/v1/conversations").delay(std::chrono::milliseconds(600)).data(Json{{"items", Json::array()}});
  auto* sync = sidebar->findChild<TurningIconButton*>(QStringLiteral("recentTaskSync"));
  ASSERT_NE(sync, nullptr);
  QWidget* header = sync->parentWidget();
  // The enter event on the header is what makes the sync button visible before it is clicked.
  QEnterEvent enter(QPointF(5, 5), header->mapToGlobal(QPointF(5, 5)), header->mapToGlobal(QPointF(5, 5)));
  QCoreApplication::sendEvent(header, &enter);
  QCoreApplication::processEvents();
  ASSERT_TRUE(sync->isVisible());
  // In both passes the button is disabled and has the syncing tooltip while a sync runs. It turns
  // only when animations are enabled, and it stops once the sync ends.
  for (const bool animations : {true, false}) {
    DesktopMotion::instance().setAnimationsEnabledForTesting(animations);
    EXPECT_FALSE(sync->isTurning());
    sync->click();
    EXPECT_TRUE(spinUntil([&] { return state->recentSyncing; }, std::chrono::seconds(2)));
    EXPECT_FALSE(sync->isEnabled());
    EXPECT_EQ(sync->toolTip(), QStringLiteral("正在同步最近任务"));
    EXPECT_EQ(sync->isTurning(), animations);
    EXPECT_TRUE(spinUntil([&] { return !state->recentSyncing; }, std::chrono::seconds(5)));
    QCoreApplication::processEvents();
    EXPECT_FALSE(sync->isTurning());
  }
  // The animation override is removed so later tests use the desktop's own setting.
  DesktopMotion::instance().setAnimationsEnabledForTesting(std::nullopt);
}

TEST_F(SidebarTest, RenameAsksInTheNameDialog_CancelKeepsTheTitle) {
  service.on("PATCH", "/api/v1/conversations/c2/title").data(nullptr);
  auto rename = operations->renameConversation(state->conversations().tasks()[1]);
  auto* dialog = sidebar->window()->findChild<NameDialog*>();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowTitle(), QStringLiteral("重命名对话"));
  EXPECT_EQ(dialog->field()->text(), QStringLiteral("有新回复的任务"));
  // The title's limit is 120 characters as the user sees them.
  dialog->field()->setText(QString(121, QChar(0x6807)));
  EXPECT_EQ(dialog->field()->text(), QString(120, QChar(0x6807)));
  dialog->field()->setText(QStringLiteral("  改好的标题 "));
  QTest::keyClick(dialog->field(), Qt::Key_Return);
  runTask(std::move(rename));
  const auto sent = service.requests("PATCH", "/api/v1/conversations/c2/title");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].json(), (Json{{"title", "改好的标题"}}));
  EXPECT_EQ(model().data(model().index(1), RecentTaskModel::TitleRole).toString(), QStringLiteral("改好的标题"));

  // Cancelling leaves the title as it was.
  auto again = operations->renameConversation(state->conversations().tasks()[1]);
  NameDialog* second = nullptr;
  // The first dialog may still be alive after closing, so the test waits for a dialog that is
  // visible.
  ASSERT_TRUE(spinUntil([&] {
    for (auto* shown : sidebar->window()->findChildren<NameDialog*>()) {
      if (shown->isVisible()) second = shown;
    }
    return second != nullptr;
  }));
  second->reject();
  runTask(std::move(again));
  // After the rejection, the only PATCH is still the first one.
  EXPECT_EQ(service.requests("PATCH", "/api/v1/conversations/c2/title").size(), 1u);
}

}  // namespace
}  // namespace halvex::testing
