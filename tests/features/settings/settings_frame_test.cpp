/*
 * Tests the settings dialog frame. Page search and the page registry are checked on their own; the
 * other tests run on the SettingsTest fixture from settings_fixture.h. Those cover the general
 * page's scroll bar as drawn, narrow and wide layouts with their back rule for Escape and outside
 * clicks, the search field across the rebuilds it triggers, and changes run through ScriptedHost.
 * ScriptedHost's hold and refuse flags keep a change busy or make it fail. SettingsState::close
 * then shows that a late result leaves the closed screen alone.
 */
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QApplication>

#include "app/core/async/detached.h"
#include "app/core/widgets/compact_switch.h"
#include "app/features/settings/settings_pages.h"
#include "tests/features/settings/settings_fixture.h"

namespace halvex::testing {
namespace {

// Page names only, so whole result lists compare with EXPECT_EQ.
QStringList names(const QList<SettingsPageInfo>& pages) {
  QStringList found;
  for (const SettingsPageInfo& page : pages) found << page.name;
  return found;
}

TEST(SettingsPageSearch, MatchesNamesKeywordsAndTheGeneralRows) {
  struct Case {
    const char* query;
    QStringList expected;
  };
  const QStringList all = names(availableSettingsPages());
  // Blank or empty queries list every page, and matching ignores surrounding spaces and letter
  // case. A keyword such as "开机" finds 通用 although it is not part of that page's name.
  const Case cases[] = {
      {"   ", all},
      {"", all},
      {"MCP", {}},
      {"halvex", {QStringLiteral("关于")}},
      {"HALVEX", {QStringLiteral("关于")}},
      {"开机", {QStringLiteral("通用")}},
      {" 深色 ", {QStringLiteral("外观")}},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(names(matchingSettingsPages(QString::fromUtf8(test.query))), test.expected) << test.query;
  }
}

TEST(SettingsPageRegistry, ARegisteredPageIsShownAndAnUnknownOneShowsHelp) {
  // The builder gets the dialog and the parent to put its widget under, and returns that widget as
  // the page.
  registerSettingsPage(QStringLiteral("MCP 连接器"), [](SettingsDialog&, QWidget* parent) {
    auto* page = new QLabel(QStringLiteral("mcp page"), parent);
    page->setObjectName(QStringLiteral("mcpPage"));
    return page;
  });
  QWidget window;
  // A bare context without api or host is enough, because the registered page needs neither.
  SettingsContext context;
  context.initialPage = QStringLiteral("MCP 连接器");
  SettingsDialog dialog(context, &window);
  dialog.resize(900, 640);
  dialog.rebuildNow();
  EXPECT_EQ(dialog.pageContent()->objectName(), QStringLiteral("mcpPage"));
  // The page is reached only by opening on it: no sidebar row is selected and search never lists it.
  for (QPushButton* row : dialog.findChildren<QPushButton*>(QStringLiteral("settingsSidebarRow"))) {
    EXPECT_FALSE(row->isChecked()) << row->accessibleName().toStdString();
  }
  // An unknown page name makes the rebuilt page offer help in the browser.
  dialog.state().select(QStringLiteral("没有这一页"));
  dialog.rebuildNow();
  EXPECT_NE(named<QPushButton>(&dialog, QStringLiteral("在浏览器中打开帮助")), nullptr);
}


TEST_F(SettingsTest, TheGeneralPageOpensAtItsTopAndItsScrollBarSaysSo) {
  window.show();
  auto dialog = std::make_unique<SettingsDialog>(context(), &window);
  dialog->resize(900, 660);
  // open() here rather than the fixture's open helper, which would rebuild at once; the page must
  // arrive on its own.
  dialog->open();
  // The page comes a turn after the frame has painted.
  QPointer<QScrollArea> scroll;
  ASSERT_TRUE(spinUntil([&] {
    scroll = dialog->findChild<QScrollArea*>(QStringLiteral("settingsPageScroll"));
    return scroll && dialog->pageContent() && scroll->verticalScrollBar()->maximum() > 0;  // taller than the dialog
  }, std::chrono::seconds(10)));
  // Extra time so the scroll area has been laid out and painted before the bar is grabbed.
  settle(std::chrono::milliseconds(100));
  QScrollBar* bar = scroll->verticalScrollBar();
  EXPECT_EQ(bar->value(), 0);
  // At the top the handle fills the bar's upper part and the rest is empty track: the handle
  // must be the part that stands out from the dialog, not the track below it.
  const QImage picture = dialog->grab(QRect(bar->mapTo(dialog.get(), QPoint(0, 0)), bar->size())).toImage();
  // The middle column is sampled at a tenth of the bar's height for the handle and at 19/20 for
  // the track. On a 600-pixel bar that is y=60 and y=570. The background comes from x=4, halfway
  // down the dialog.
  const int x = picture.width() / 2;
  const int handle = qGray(picture.pixel(x, picture.height() / 10));
  const int track = qGray(picture.pixel(x, picture.height() * 19 / 20));
  const int background = qGray(dialog->grab(QRect(4, dialog->height() / 2, 1, 1)).toImage().pixel(0, 0));
  // The handle must be at least 30 grey levels darker than the track, and the track within 8 of
  // the dialog.
  EXPECT_LT(handle, track - 30);
  EXPECT_NEAR(track, background, 8);
}

TEST_F(SettingsTest, NarrowDialogShowsTheListForGeneralAndBackLeadsToIt) {
  auto general = open(QStringLiteral("通用"), 500);
  // At 500 wide the dialog is narrow and opens on 通用 as the list of 8 categories.
  EXPECT_FALSE(general->isWide());
  EXPECT_TRUE(general->state().showingCategories);
  EXPECT_EQ(general->findChildren<QPushButton*>(QStringLiteral("settingsCategoryRow")).size(), 8);
  general->reject();  // Escape on the list closes
  EXPECT_FALSE(general->isVisible());

  auto appearance = open(QStringLiteral("外观"), 500);
  EXPECT_FALSE(appearance->state().showingCategories);
  EXPECT_NE(named<QPushButton>(appearance.get(), QStringLiteral("返回设置")), nullptr);
  appearance->reject();  // Escape on a page goes back to the list
  EXPECT_TRUE(appearance->isVisible());
  EXPECT_TRUE(appearance->state().showingCategories);
  EXPECT_EQ(appearance->state().page, QStringLiteral("外观"));

  // Widening keeps the page; Escape then closes.
  appearance->resize(900, 640);
  settle();
  // Once wide, the sidebar is back while the page stays 外观.
  EXPECT_FALSE(appearance->findChildren<QWidget*>(QStringLiteral("settingsSidebar")).isEmpty());
  appearance->reject();
  EXPECT_FALSE(appearance->isVisible());
}

// A click outside is a close request like Escape: wide, it closes the settings; narrow on a
// page, it goes back to the list first.
TEST_F(SettingsTest, AClickOutsideFollowsTheBackRule) {
  window.show();
  // One run wide and one narrow; whether the narrow branch runs depends on dialog->isWide(), not
  // on the width itself.
  for (const int width : {1200, 560}) {
    window.resize(width, 800);
    bool closed = false;
    // Context and flag go in as parameters rather than captures, so they live in the coroutine
    // frame after the temporary lambda is gone.
    startDetached([](QWidget* over, SettingsContext context, bool* done) -> QCoro::Task<> {
      co_await showSettingsDialog(over, std::move(context));
      *done = true;
    }(&window, context(QStringLiteral("外观")), &closed), QStringLiteral("show the settings"));
    settle();
    auto* dialog = window.findChild<SettingsDialog*>();
    ASSERT_NE(dialog, nullptr);
    QWidget* outside = window.findChild<QWidget*>(QStringLiteral("dialogBarrier"));
    ASSERT_NE(outside, nullptr) << width;
    // Narrow on a page, the first outside click only returns to the list; the second one, below,
    // closes.
    if (!dialog->isWide()) {
      QTest::mouseClick(outside, Qt::LeftButton, {}, QPoint(3, 3));
      settle();
      EXPECT_FALSE(closed);
      EXPECT_TRUE(dialog->state().showingCategories);
    }
    QTest::mouseClick(outside, Qt::LeftButton, {}, QPoint(3, 3));
    EXPECT_TRUE(spinUntil([&] { return closed; }, std::chrono::seconds(2))) << width;
    // The closed dialog and its barrier go before the next one opens.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(spinUntil([&] { return !window.findChild<SettingsDialog*>() && !window.findChild<QWidget*>(QStringLiteral("dialogBarrier")); }));
  }
}

TEST_F(SettingsTest, SearchFieldFiltersTheSidebarAndSaysWhenNothingMatches) {
  auto dialog = open();
  dialog->searchField()->setText(QStringLiteral("MCP"));
  settle();
  EXPECT_TRUE(dialog->findChildren<QPushButton*>(QStringLiteral("settingsSidebarRow")).isEmpty());
  EXPECT_FALSE(dialog->findChildren<QLabel*>(QStringLiteral("settingsEmpty")).isEmpty());
  dialog->searchField()->setText(QStringLiteral("开机"));
  settle();
  const auto rows = dialog->findChildren<QPushButton*>(QStringLiteral("settingsSidebarRow"));
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows.front()->accessibleName(), QStringLiteral("通用"));
  // The field survives the rebuilds it causes.
  EXPECT_EQ(dialog->searchField()->text(), QStringLiteral("开机"));
}

// Typed as a person types: each key goes to whatever has the focus once the last one was handled.
TEST_F(SettingsTest, TypingInTheSearchKeepsTheFocusInTheFieldAcrossItsRebuilds) {
  // The window must be shown and the dialog active, or the key clicks would not follow the real
  // focus.
  window.show();
  auto dialog = open();
  ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
  dialog->searchField()->setFocus(Qt::MouseFocusReason);
  // Each key is sent only after checking that the search field still has the focus, which fails as
  // soon as a rebuild takes the focus away.
  const auto press = [&](auto key) {
    QWidget* focused = QApplication::focusWidget();
    ASSERT_EQ(focused, dialog->searchField()) << "the field lost the focus at " << dialog->searchField()->text().toStdString();
    QTest::keyClick(focused, key);
    settle();
  };
  for (const char key : {'M', 'C', 'P'}) press(key);
  EXPECT_EQ(dialog->searchField()->text(), QStringLiteral("MCP"));
  EXPECT_FALSE(dialog->findChildren<QLabel*>(QStringLiteral("settingsEmpty")).isEmpty());
  // Three backspaces clear "MCP" before the next word is typed.
  for (int times = 0; times < 3; ++times) press(Qt::Key_Backspace);
  EXPECT_TRUE(dialog->searchField()->text().isEmpty());
  for (const char key : {'h', 'a', 'l', 'v', 'e', 'x'}) press(key);
  const auto rows = dialog->findChildren<QPushButton*>(QStringLiteral("settingsSidebarRow"));
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows.front()->accessibleName(), QStringLiteral("关于"));
}

TEST_F(SettingsTest, ASecondChangeWhileOneRunsIsRefusedAndAFailureShowsUntilAnotherPage) {
  auto dialog = open();
  // With hold set, the awake change stays running. With refuse set, it then fails.
  host.hold = true;
  host.refuse = true;
  named<CompactSwitch>(dialog.get(), QStringLiteral("运行时防止系统休眠"))->click();
  settle();
  EXPECT_TRUE(dialog->state().busy);
  // Every switch is off-limits while the change runs.
  CompactSwitch* notify = named<CompactSwitch>(dialog.get(), QStringLiteral("桌面通知"));
  EXPECT_FALSE(notify->isEnabled());
  // A second change while one runs is refused, which is why "notify" is never stored below.
  runTask(dialog->state().setToggle(QStringLiteral("notify"), true));
  host.hold = false;
  // Waits for the held change to end and the page to rebuild.
  idle(*dialog);
  EXPECT_FALSE(dialog->state().busy);
  EXPECT_EQ(dialog->state().error, QStringLiteral("设置失败，请检查系统权限后重试"));
  // The host refused, so nothing was stored and the switch falls back to off.
  EXPECT_FALSE(stored(QStringLiteral("awake")).has_value());
  EXPECT_FALSE(stored(QStringLiteral("notify")).has_value());
  EXPECT_FALSE(dialog->findChildren<QLabel*>(QStringLiteral("settingsError")).isEmpty());
  EXPECT_FALSE(named<CompactSwitch>(dialog.get(), QStringLiteral("运行时防止系统休眠"))->value());

  // Selecting another page clears the error.
  dialog->state().select(QStringLiteral("外观"));
  EXPECT_TRUE(dialog->state().error.isEmpty());
}

TEST_F(SettingsTest, AResultAfterTheScreenClosedChangesNothing) {
  auto dialog = open();
  host.hold = true;
  SettingsState& state = dialog->state();
  // The awake change starts and then waits inside the host.
  startDetached(state.setToggle(QStringLiteral("awake"), true));
  settle();
  int rebuilds = 0;
  // Connected only after the change is under way, so only rebuilds from its late result are
  // counted.
  QObject::connect(&state, &SettingsState::changed, [&rebuilds] { ++rebuilds; });
  dialog->done(QDialog::Rejected);
  // The screen is closed before the host is released, so the result arrives after close.
  state.close();
  host.hold = false;
  settle(std::chrono::milliseconds(60));
  EXPECT_EQ(rebuilds, 0);
  EXPECT_TRUE(state.error.isEmpty());
  // The held call is the only one the host ever saw.
  EXPECT_EQ(host.calls, std::vector<QString>{QStringLiteral("awake on")});
}

}  // namespace
}  // namespace halvex::testing
