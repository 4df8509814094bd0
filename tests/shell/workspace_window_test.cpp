// The workspace window on the offscreen platform: its layouts by width, the sidebar and right
// pane with their widths and persistence, the sections' pages, the menu bar, the window-wide
// keys with their switches, the dialogs, the call view and start-up screen, and the touch layout
// (reached by forcing a touch theme).

#include <gtest/gtest.h>

#include <QPointer>

#include <QClipboard>
#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QVBoxLayout>

#include "app/features/composer/text_edit_draft.h"
#include "app/core/api/api_client.h"
#include "app/core/theme/app_theme.h"
#include "app/core/theme/halvex_style.h"
#include "app/core/widgets/app_notice.h"
#include "app/core/widgets/desktop_caption.h"
#include "app/core/widgets/mobile_drawer.h"
#include "app/core/widgets/styled_button.h"
#include "app/core/widgets/workspace_backdrop.h"
#include "app/features/chat/conversation_search_bar.h"
#include "app/features/settings/halvex_help.h"
#include "app/session/draft_editing.h"
#include "app/shell/workspace_caption_row.h"
#include "app/shell/workspace_home.h"
#include "app/shell/workspace_layout.h"
#include "app/shell/workspace_main_panel.h"
#include "app/shell/workspace_menu.h"
#include "app/shell/workspace_menu_bar.h"
#include "app/session/workspace_navigation.h"
#include "app/features/workspace_pages.h"
#include "app/session/workspace_screen_state.h"
#include "app/session/workspace_section.h"
#include "app/core/widgets/workspace_shortcuts.h"
#include "app/shell/workspace_window.h"
#include "tests/support/coro_test.h"
#include "tests/support/memory_secure_store.h"
#include "tests/support/scripted_workspace_state.h"

namespace halvex {
namespace {

using testing::runTask;
using testing::ScriptedWorkspaceState;
using testing::spinUntil;

// Builds the theme each test installs on its host: the given platform, the style's colours, and
// animations switched off. Passing Android here is how the touch layout is reached.
AppTheme themeFor(TargetPlatform platform) {
  AppTheme theme;
  theme.platform = platform;
  theme.colorScheme = HalvexStyle::colors();
  theme.disableAnimations = true;
  return theme;
}

// Registers builders for the duration of a test and takes them away after.
class RegisteredPages {
 public:
  // Copies the registry of page builders on construction and writes the copy back on destruction.
  // Builders a test assigns through `pages->` therefore last only for that test.
  RegisteredPages() : saved_(WorkspacePageBuilders::registered()) {}
  ~RegisteredPages() { WorkspacePageBuilders::registered() = saved_; }
  // Both operators reach the live registry, not the saved copy, so assignments through them change
  // what the window is built from.
  WorkspacePageBuilders& operator*() { return WorkspacePageBuilders::registered(); }
  WorkspacePageBuilders* operator->() { return &WorkspacePageBuilders::registered(); }

 private:
  WorkspacePageBuilders saved_;
};

// A bare widget with an object name, so a test can use findChild to learn which builder produced a
// page and whether it is visible.
QWidget* namedPage(const QString& name, QWidget* parent) {
  auto* page = new QWidget(parent);
  page->setObjectName(name);
  return page;
}

// Members are built in declaration order: the store, then the api that uses it, then the state
// over the api, then the saved builders. Destruction runs in reverse, so the host and the window
// it owns go before the builders are restored and before the state and api the window points at.
class WorkspaceWindowTest : public ::testing::Test {
 protected:
  // Shared with the api in the constructor; its `log` grows by one entry per stored write, which
  // the drag test counts.
  std::shared_ptr<testing::MemorySecureStore> store = std::make_shared<testing::MemorySecureStore>();
  ApiClient api{QUrl(QStringLiteral("http://127.0.0.1:9"))};
  // Takes the api's address, so it has to be declared after `api`.
  ScriptedWorkspaceState state{&api};
  RegisteredPages pages;
  // Owns the window through Qt parenting. Resetting it deletes the window and everything parented
  // under it.
  std::unique_ptr<QWidget> host;
  // Not owned here; it points into `host` and is only valid between `open` and the host's reset.
  WorkspaceWindow* window = nullptr;

  WorkspaceWindowTest() { api.setSecureStore(store); }

  // Builds a fresh host with the theme for `platform`, then a zero-margin column so the window
  // takes the host's full size. A 600-wide host gives a 600-wide window. Any earlier host is
  // replaced, which deletes its window.
  void open(int width, int height = 700, TargetPlatform platform = TargetPlatform::Windows) {
    host = std::make_unique<QWidget>();
    AppTheme::install(host.get(), themeFor(platform));
    auto* column = new QVBoxLayout(host.get());
    column->setContentsMargins(0, 0, 0, 0);
    window = new WorkspaceWindow(&state, host.get());
    column->addWidget(window);
    host->resize(width, height);
    host->show();
    // A failed exposure ends `open` early through gtest's fatal assertion. The event pass after it
    // lets the first layout settle before the test reads any geometry.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
    QCoreApplication::processEvents();
  }

  // Resizes the host, not the window; the event pass lets the window relayout before the next
  // check.
  void resize(int width, int height = 700) {
    host->resize(width, height);
    QCoreApplication::processEvents();
  }

  // Runs the api's coroutine to completion. A preference set before `open` is therefore already
  // stored when the window first reads it.
  void setPreference(const QString& name, Json value) { runTask(api.setPreference(name, std::move(value))); }

  WorkspaceMainPanel* panel() const { return window->mainPanel(); }

  // Presses at the strip's centre, sends one move `dx` pixels sideways, then releases at the moved
  // point. A positive `dx` moves right.
  void drag(QWidget* strip, int dx) {
    const QPoint start = strip->rect().center();
    QTest::mousePress(strip, Qt::LeftButton, {}, start);
    // Built by hand so the move carries the held left button in its buttons field, as a real drag
    // does. The global position is mapped from the same local point.
    QMouseEvent move(QEvent::MouseMove, QPointF(start + QPoint(dx, 0)), strip->mapToGlobal(QPointF(start + QPoint(dx, 0))),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(strip, &move);
    QTest::mouseRelease(strip, Qt::LeftButton, {}, start + QPoint(dx, 0));
  }
};

TEST_F(WorkspaceWindowTest, WideWindowShowsTheSidebarAtItsStoredWidthWithinTheLimits) {
  // 500 is above the limit. The next check expects it clamped to 360.
  setPreference(QStringLiteral("sidebarWidth"), 500);
  // 1000 wide takes the wide layout, with the sidebar docked.
  open(1000);
  EXPECT_TRUE(window->isWide());
  EXPECT_TRUE(window->sidebarHost()->isVisible());
  EXPECT_EQ(window->sidebarHost()->width(), 360);
  EXPECT_EQ(window->sidebarStrip()->objectName(), QStringLiteral("sidebar-resize"));
  EXPECT_EQ(window->sidebarStrip()->cursor().shape(), Qt::SizeHorCursor);
  EXPECT_EQ(window->sidebarStrip()->width(), 8);
  EXPECT_EQ(panel()->x(), 360);  // no inset beside the sidebar
  // 1000 − 360 sidebar − 6 = 634: the panel starts right at the sidebar and leaves 6 pixels on its
  // right.
  EXPECT_EQ(panel()->width(), 1000 - 360 - 6);

  StyledButton* navigation = window->captionRow()->navigationButton();
  EXPECT_EQ(navigation->toolTip(), QStringLiteral("隐藏侧栏"));
  EXPECT_EQ(navigation->iconName(), QStringLiteral("panel-left"));
  // The caption's navigation button toggles `state.sidebarOpen` in the wide layout; the tooltip
  // and icon follow the new state.
  QTest::mouseClick(navigation, Qt::LeftButton);
  EXPECT_FALSE(state.sidebarOpen);
  EXPECT_FALSE(window->sidebarHost()->isVisible());
  EXPECT_EQ(navigation->toolTip(), QStringLiteral("显示侧栏"));
  EXPECT_EQ(navigation->iconName(), QStringLiteral("panel-left-dashed"));
  // With the sidebar hidden, the panel gets the 6-pixel inset on its left as well.
  EXPECT_EQ(panel()->x(), 6);
}

TEST_F(WorkspaceWindowTest, DraggingTheSidebarEdgeClampsAndWritesTheWidthOnceAtTheEnd) {
  open(1000);
  // With no stored preference, the sidebar starts at 260.
  EXPECT_EQ(window->sidebarWidth(), 260);
  // Counts store writes from here on, so the check below can show that the drag wrote exactly
  // once.
  const size_t writesBefore = store->log.size();
  drag(window->sidebarStrip(), 40);
  // 260 + 40 = 300, within the limits, so the drag width is taken as is.
  EXPECT_EQ(state.sidebarDragWidth, 300);
  EXPECT_EQ(window->sidebarHost()->width(), 300);
  // The preference write completes asynchronously, so the test waits for it before reading the
  // value back.
  ASSERT_TRUE(spinUntil([&] { return api.preference(QStringLiteral("sidebarWidth")).has_value(); }));
  EXPECT_EQ(api.preference(QStringLiteral("sidebarWidth"))->get<double>(), 300);
  // However many move events the drag produced, the width is written to the store only once.
  EXPECT_EQ(store->log.size() - writesBefore, 1u);

  drag(window->sidebarStrip(), 500);  // past the maximum
  // 300 + 500 = 800, clamped to the 360 maximum.
  EXPECT_EQ(state.sidebarDragWidth, 360);

  // The drag width of this run survives a narrower window and comes back with the wide one.
  resize(899);
  // At 899 the layout is narrow and the docked sidebar is hidden.
  EXPECT_FALSE(window->sidebarHost()->isVisible());
  resize(1000);
  // Back at 1000, the sidebar returns at 360, the clamped drag width, rather than at the 300
  // stored before the second drag.
  EXPECT_EQ(window->sidebarHost()->width(), 360);
}

TEST_F(WorkspaceWindowTest, NarrowWindowOpensTheSidebarAsADrawerOverAScrim) {
  // Counts only builds asked for in drawer form, so the check after opening shows the drawer built
  // its own sidebar exactly once.
  int drawerBuilds = 0;
  pages->sidebar = [&](WorkspaceScreenState&, bool drawer, QWidget* parent) {
    drawerBuilds += drawer ? 1 : 0;
    return namedPage(drawer ? QStringLiteral("drawerSidebar") : QStringLiteral("sidebar"), parent);
  };
  open(899);
  EXPECT_FALSE(window->isWide());
  EXPECT_FALSE(window->sidebarHost()->isVisible());
  StyledButton* navigation = window->captionRow()->navigationButton();
  EXPECT_EQ(navigation->toolTip(), QStringLiteral("打开导航"));
  // In the narrow layout the navigation button is 30×30, and its tooltip offers to open navigation
  // instead of toggling the sidebar.
  EXPECT_EQ(navigation->size(), QSize(30, 30));
  // With no docked sidebar, the panel sits at the 6-pixel inset.
  EXPECT_EQ(panel()->x(), 6);

  QTest::mouseClick(navigation, Qt::LeftButton);
  EXPECT_TRUE(window->isDrawerOpen());
  EXPECT_TRUE(window->drawer()->isVisible());
  // The drawer opens 310 wide over the panel.
  EXPECT_EQ(window->drawer()->width(), 310);
  EXPECT_EQ(drawerBuilds, 1);
  EXPECT_NE(window->drawer()->findChild<QWidget*>(QStringLiteral("drawerSidebar")), nullptr);
  QWidget* scrim = window->findChild<QWidget*>(QStringLiteral("workspaceDrawerScrim"));
  ASSERT_NE(scrim, nullptr);
  EXPECT_TRUE(scrim->isVisible());
  // Clicks 10 pixels from the scrim's right edge, well clear of the 310-wide drawer on the left. A
  // click on the scrim closes the drawer.
  QTest::mouseClick(scrim, Qt::LeftButton, {}, QPoint(scrim->width() - 10, 100));
  EXPECT_FALSE(window->isDrawerOpen());
  EXPECT_FALSE(window->drawer()->isVisible());
}

TEST_F(WorkspaceWindowTest, TheTouchDrawerGoesWithItsWindow_AndNeverCoversTheDesktopLayout) {
  // Each pass builds a new host for the platform and drops it at the end, so both a desktop theme
  // and a touch theme are checked.
  for (const TargetPlatform platform : {TargetPlatform::Windows, TargetPlatform::Android}) {
    open(1100, 700, platform);
    // A QPointer turns null when its widget is deleted. That is how the check after `host.reset()`
    // sees whether the drawer went with the window.
    QPointer<QWidget> drawer;
    // Searches every widget of the application, not just the window's children, so the drawer is
    // found wherever it is parented.
    for (QWidget* widget : QApplication::allWidgets()) {
      if (widget->objectName() == QStringLiteral("workspaceTouchDrawer")) drawer = widget;
    }
    ASSERT_TRUE(drawer);
    if (platform == TargetPlatform::Windows) {
      // Under the desktop theme the touch drawer exists but is not shown within the host.
      EXPECT_FALSE(drawer->isVisibleTo(host.get()));
    }
    // Deletes the host and the window. The next pass's `open` makes a new host.
    host.reset();
    EXPECT_FALSE(drawer) << "the touch drawer outlived its window";
  }
}

TEST_F(WorkspaceWindowTest, MenuBarTurnsCompactBelow630) {
  open(1000);
  WorkspaceMenuBar* bar = window->menuBar();
  EXPECT_FALSE(bar->isCompact());
  // Wide enough for the full bar: four menu buttons of 52×28.
  ASSERT_EQ(bar->menuButtons().size(), 4);
  EXPECT_EQ(bar->menuButtons()[0]->size(), QSize(52, 28));
  EXPECT_TRUE(window->captionRow()->divider()->isVisible());

  resize(600);
  // The zero-margin column in `open` makes the window's width the host's.
  EXPECT_EQ(window->width(), 600);
  EXPECT_TRUE(bar->isCompact());
  ASSERT_NE(bar->compactButton(), nullptr);
  EXPECT_EQ(bar->compactButton()->toolTip(), QStringLiteral("应用菜单"));
  EXPECT_EQ(bar->compactButton()->iconName(), QStringLiteral("dots"));
  EXPECT_FALSE(window->captionRow()->divider()->isVisible());
  // In compact form the caption divider is hidden and the menu box is 40 high.
  EXPECT_EQ(window->captionRow()->menuBox()->height(), 40);

  // An empty name opens the compact panel. Its actions are the four submenus, and no single menu
  // counts as open.
  bar->openPanel(QString());
  ASSERT_NE(bar->panel(), nullptr);
  QStringList submenus;
  for (QAction* action : bar->panel()->actions()) submenus << action->text();
  EXPECT_EQ(submenus.join(' '), QStringLiteral("文件 编辑 视图 帮助"));
  EXPECT_TRUE(bar->openMenu().isEmpty());
  bar->panel()->close();
}

TEST_F(WorkspaceWindowTest, OpenMenuIsHighlightedUntilItsPanelCloses) {
  open(1000);
  WorkspaceMenuBar* bar = window->menuBar();
  // Opening a menu by name checks its button; the edit menu's button is at index 1.
  bar->openPanel(QStringLiteral("编辑"));
  EXPECT_EQ(bar->openMenu(), QStringLiteral("编辑"));
  EXPECT_TRUE(bar->menuButtons()[1]->isChecked());
  QStringList entries;
  // Separators are written as "-" so the expected string records where the menu is split into
  // groups.
  for (QAction* action : bar->panel()->actions()) entries << (action->isSeparator() ? QStringLiteral("-") : action->text());
  EXPECT_EQ(entries.join('|'), QStringLiteral("撤销|重做|-|剪切\tCtrl+X|复制\tCtrl+C|粘贴\tCtrl+V|全选\tCtrl+A|-|设置"));
  bar->panel()->close();
  // Closing the panel clears the open menu name and unchecks its button.
  EXPECT_TRUE(bar->openMenu().isEmpty());
  EXPECT_FALSE(bar->menuButtons()[1]->isChecked());
}

TEST_F(WorkspaceWindowTest, RightPaneDocksBesideTheChatPageAndResizesFromItsEdge) {
  // 260 sidebar + 1000 panel + 6 inset = 1266, the width opened below.
  setPreference(QStringLiteral("sidebarWidth"), 260);
  open(1266);  // panel 1000
  ASSERT_EQ(panel()->width(), 1000);
  EXPECT_EQ(panel()->rightPane(), nullptr);
  ASSERT_TRUE(panel()->paneButton()->isVisible());
  // The pane button builds the pane on first use and opens it. The sidebar view stays Home.
  QTest::mouseClick(panel()->paneButton(), Qt::LeftButton);
  EXPECT_TRUE(state.rightPaneOpen);
  EXPECT_TRUE(state.rightPaneBuilt);
  EXPECT_EQ(state.sidebarView, SidebarView::Home);
  ASSERT_NE(panel()->rightPane(), nullptr);
  EXPECT_TRUE(window->isPaneDocked());
  // A 1000-wide panel docks the pane at the default 470. The pane widget itself is 4 narrower, at
  // 466.
  EXPECT_EQ(window->paneWidth(), 470);
  EXPECT_EQ(panel()->rightPane()->width(), 466);
  EXPECT_FALSE(panel()->paneButton()->isVisible());
  // The chat page keeps 1000 − 470 − 2 = 528 beside the docked pane.
  EXPECT_EQ(panel()->page(WorkspaceSection::Chat)->width(), 1000 - 470 - 2);
  EXPECT_TRUE(panel()->page(WorkspaceSection::Chat)->isVisible());
  EXPECT_EQ(panel()->paneStrip()->objectName(), QStringLiteral("browser-pane-resize"));

  // The strip is on the pane's left edge, so a move of −50 widens 470 to 520.
  drag(panel()->paneStrip(), -50);  // leftwards widens
  EXPECT_EQ(state.browserPaneDragWidth, 520);
  // As with the sidebar, the stored write is asynchronous, so the test waits before reading the
  // value back.
  ASSERT_TRUE(spinUntil([&] { return api.preference(QStringLiteral("browserPaneWidth")).has_value(); }));
  EXPECT_EQ(api.preference(QStringLiteral("browserPaneWidth"))->get<double>(), 520);
  drag(panel()->paneStrip(), -500);
  // 520 + 500 = 1020, clamped to the 640 maximum.
  EXPECT_EQ(state.browserPaneDragWidth, 640);

  // Hidden, the pane is kept.
  QWidget* pane = panel()->rightPane();
  // Closing through the state only hides the pane. The same widget pointer comes back, so the pane
  // keeps its contents.
  state.rightPaneOpen = false;
  state.notifyChanged();
  EXPECT_EQ(panel()->rightPane(), pane);
  EXPECT_FALSE(pane->isVisible());
}

TEST_F(WorkspaceWindowTest, NarrowPanelCoversThePageWithTheRightPane) {
  pages->browserPanel = [](WorkspaceScreenState&, QWidget* parent) { return namedPage(QStringLiteral("browser"), parent); };
  pages->rightPanePage = [](WorkspaceScreenState&, QWidget* parent) { return namedPage(QStringLiteral("paneHome"), parent); };
  // In the narrow layout the panel takes 712 − 6 − 6 = 700.
  open(712);  // panel 700
  ASSERT_EQ(panel()->width(), 700);
  panel()->openRightPane();
  EXPECT_FALSE(window->isPaneDocked());
  // A 700-wide panel is too narrow to dock, so the pane covers the panel's full rectangle. The
  // chat page, the resize strip and the notice are all hidden.
  EXPECT_EQ(panel()->rightPane()->geometry(), panel()->rect());
  EXPECT_FALSE(panel()->page(WorkspaceSection::Chat)->isVisible());
  EXPECT_FALSE(panel()->paneStrip()->isVisible());
  EXPECT_FALSE(panel()->notice()->isVisible());
  // With the sidebar view at Home, the pane shows its home page, not the browser.
  EXPECT_TRUE(panel()->rightPane()->findChild<QWidget*>(QStringLiteral("paneHome"))->isVisible());
  EXPECT_FALSE(panel()->rightPane()->findChild<QWidget*>(QStringLiteral("browser"))->isVisible());

  // Switching the sidebar view to Browser and notifying swaps the pane to the browser page.
  state.sidebarView = SidebarView::Browser;
  state.notifyChanged();
  EXPECT_TRUE(panel()->rightPane()->findChild<QWidget*>(QStringLiteral("browser"))->isVisible());

  // A wider panel docks it again at once.
  resize(1000);
  // At 1000 the panel is 1000 − 260 − 6 = 734 wide, which is enough to dock the pane again.
  EXPECT_TRUE(window->isPaneDocked());
  EXPECT_TRUE(panel()->page(WorkspaceSection::Chat)->isVisible());
}

TEST_F(WorkspaceWindowTest, EachSectionShowsItsPageAndOutsidePagesExistOnlyWhileShown) {
  pages->imageWorkspace = [](WorkspaceScreenState&, QWidget* parent) { return namedPage(QStringLiteral("image"), parent); };
  pages->projectMaterials = [](WorkspaceScreenState&, QWidget* parent) { return namedPage(QStringLiteral("materials"), parent); };
  open(1000);
  EXPECT_EQ(panel()->page(WorkspaceSection::Image)->objectName(), QStringLiteral("image"));
  // The image page is built at start-up and stays in place, hidden until its section is chosen.
  EXPECT_FALSE(panel()->page(WorkspaceSection::Image)->isVisible());  // always there, hidden

  // Without a token the materials section gets no page and no header.
  state.selectSection(WorkspaceSection::Materials);  // signed out: no page
  EXPECT_EQ(panel()->page(WorkspaceSection::Materials), nullptr);
  EXPECT_FALSE(panel()->isHeaderShown());

  // Setting a token and running one event pass is enough for the window to build the materials
  // page and show it.
  api.setToken(QStringLiteral("token"));
  QCoreApplication::processEvents();
  ASSERT_NE(panel()->page(WorkspaceSection::Materials), nullptr);
  EXPECT_TRUE(panel()->page(WorkspaceSection::Materials)->isVisible());

  state.selectSection(WorkspaceSection::Image);
  // Leaving the section removes that page. The test waits because the removal may land on a later
  // event pass.
  EXPECT_TRUE(spinUntil([&] { return panel()->page(WorkspaceSection::Materials) == nullptr; }));
  EXPECT_TRUE(panel()->page(WorkspaceSection::Image)->isVisible());
  EXPECT_TRUE(panel()->notice()->isVisible());
  // The image section shows the notice with this fixed text.
  EXPECT_EQ(panel()->notice()->text(), QStringLiteral("AI 生成内容仅供参考，重要信息请核实后使用。"));

  state.selectSection(WorkspaceSection::Schedules);
  EXPECT_FALSE(panel()->notice()->isVisible());
  EXPECT_FALSE(panel()->isHeaderShown());
  state.selectSection(WorkspaceSection::Skills);
  // In the wide layout these sections show no header; the touch test below covers the header on
  // narrow windows.
  EXPECT_FALSE(panel()->isHeaderShown());  // wide layout
  EXPECT_TRUE(panel()->notice()->isVisible());
}

TEST_F(WorkspaceWindowTest, HeaderOffersSearchWithMessagesAndShowsTheHeadingAt44) {
  pages->conversationHeading = [](WorkspaceScreenState&, QWidget* parent) {
    return namedPage(QStringLiteral("heading"), parent);
  };
  open(1000);
  // With no messages the search button is hidden and the header is 56 high.
  EXPECT_FALSE(panel()->searchButton()->isVisible());
  EXPECT_EQ(panel()->header()->height(), 56);

  // With messages and a heading, the search button appears and the header drops to 44, holding the
  // heading page.
  state.messages = 3;
  state.heading = true;
  state.notifyChanged();
  EXPECT_TRUE(panel()->searchButton()->isVisible());
  EXPECT_EQ(panel()->header()->height(), 44);
  EXPECT_TRUE(panel()->header()->findChild<QWidget*>(QStringLiteral("heading"))->isVisible());

  QTest::mouseClick(panel()->searchButton(), Qt::LeftButton);
  ASSERT_NE(panel()->searchBar(), nullptr);
  EXPECT_TRUE(panel()->searchBar()->isVisible());
  QTest::keyClicks(panel()->searchBar()->field(), QStringLiteral("ab"));
  // Typing "ab" into the search field makes the state log a search move for that text.
  EXPECT_TRUE(state.log.contains(QStringLiteral("moveSearch 0 ab")));

  // The error holds markup. The check below expects the error line to keep its plain-text format,
  // so the markup is not rendered.
  state.error = QStringLiteral("<b>连接失败</b>");
  state.notifyChanged();
  EXPECT_TRUE(panel()->errorLine()->isVisible());
  EXPECT_EQ(panel()->errorLine()->textFormat(), Qt::PlainText);
}

TEST_F(WorkspaceWindowTest, BackAndForwardButtonsFollowTheHistory) {
  // An empty history for "a" lets the window visit that conversation without any messages.
  state.histories[QStringLiteral("a")] = Json::array();
  open(1000);
  StyledButton* back = window->captionRow()->backButton();
  StyledButton* forward = window->captionRow()->forwardButton();
  EXPECT_EQ(back->toolTip(), QStringLiteral("返回"));
  EXPECT_EQ(forward->toolTip(), QStringLiteral("前进"));
  EXPECT_FALSE(back->isEnabled());
  EXPECT_FALSE(forward->isEnabled());

  state.visibleId = QStringLiteral("a");
  // Selecting Chat with "a" visible records a visit, which enables the back button.
  state.selectSection(WorkspaceSection::Chat);
  EXPECT_TRUE(back->isEnabled());
  QTest::mouseClick(back, Qt::LeftButton);
  // The wait needs both the visit index and the end of the running operation, since going back
  // runs asynchronously.
  ASSERT_TRUE(spinUntil([&] { return state.navigation().visits().index() == 0 && !state.operationRunning(); }));
  EXPECT_TRUE(forward->isEnabled());
  EXPECT_FALSE(back->isEnabled());
  QTest::mouseClick(forward, Qt::LeftButton);
  ASSERT_TRUE(spinUntil([&] { return state.navigation().visits().index() == 1 && !state.operationRunning(); }));
  // Going forward returns to the visit index 1, and "a" is visible again.
  EXPECT_EQ(state.visibleId, QStringLiteral("a"));
}

class KeyBindingsTest : public WorkspaceWindowTest {
 protected:
  QPlainTextEdit* composer = nullptr;
  TextEditDraft* draft = nullptr;
  QLineEdit* otherField = nullptr;

  // Writes the switched-off key names as the disabled-keys preference before `open`, so they apply
  // from the first keypress. The chat page is a composer and one other line edit.
  void openWithFields(const QStringList& disabled) {
    if (!disabled.isEmpty()) {
      Json names = Json::array();
      for (const QString& name : disabled) names.push_back(name.toStdString());
      setPreference(QStringLiteral("disabledKeys"), names);
    }
    pages->chatView = [this](WorkspaceScreenState&, bool, double, QWidget* parent) {
      auto* page = new QWidget(parent);
      auto* column = new QVBoxLayout(page);
      composer = new QPlainTextEdit(page);
      // Marks the composer as owning paste. The paste test expects it to keep pasting even when
      // the paste key is switched off.
      WorkspaceKeyBindings::markOwnsPaste(composer);
      otherField = new QLineEdit(page);
      column->addWidget(composer);
      column->addWidget(otherField);
      draft = new TextEditDraft(composer);
      // Hands the draft to the state. The menu commands and the quote tests act on this draft.
      state.draft = draft;
      return page;
    };
    open(1000);
  }
};

TEST_F(KeyBindingsTest, SwitchedOffCopyDoesNothingInTheComposerWhileTheMenuEntryStillCopies) {
  openWithFields({QStringLiteral("复制")});
  QGuiApplication::clipboard()->setText(QStringLiteral("before"));
  // The text "hello" with a selection from 0 to 5, covering the whole word.
  draft->setValue({QStringLiteral("hello"), {0, 5}});
  composer->setFocus();
  QTest::keyClick(composer, Qt::Key_C, Qt::ControlModifier);
  // With copy switched off, Ctrl+C leaves the clipboard as it was.
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));

  // The menu's copy entry is not affected by the switch and copies the selection.
  window->runMenuCommand(MenuCommand::Copy);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("hello"));

  // Cut, still on, is the field's own.
  QTest::keyClick(composer, Qt::Key_X, Qt::ControlModifier);
  // Ctrl+X still acts, because only copy was switched off. The full selection is cut, leaving the
  // composer empty.
  EXPECT_EQ(composer->toPlainText(), QString());
}

TEST_F(KeyBindingsTest, SwitchedOffPasteStillPastesInTheComposerButNotInOtherFields) {
  openWithFields({QStringLiteral("粘贴")});
  QGuiApplication::clipboard()->setText(QStringLiteral("clip"));
  composer->setFocus();
  QTest::keyClick(composer, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(composer->toPlainText(), QStringLiteral("clip"));
  otherField->setFocus();
  QTest::keyClick(otherField, Qt::Key_V, Qt::ControlModifier);
  // In a field that does not own paste, a switched-off paste does nothing.
  EXPECT_EQ(otherField->text(), QString());
}

TEST_F(KeyBindingsTest, NewTaskAndSettingsKeysWorkWhereverTheFocusIsUnlessSwitchedOff) {
  openWithFields({});
  otherField->setFocus();
  QTest::keyClick(otherField, Qt::Key_N, Qt::ControlModifier);
  // Ctrl+comma is sent to the window itself, while Ctrl+N comes from the other field. Both reach
  // the window-wide handler.
  QTest::keyClick(window, Qt::Key_Comma, Qt::ControlModifier);
  EXPECT_EQ(state.log.count(QStringLiteral("newConversation")), 1);
  EXPECT_EQ(state.log.count(QStringLiteral("showSettings 通用")), 1);

  // While an operation runs, Ctrl+N starts no new conversation.
  state.running = true;  // a running operation holds the new task back
  QTest::keyClick(otherField, Qt::Key_N, Qt::ControlModifier);
  EXPECT_EQ(state.log.count(QStringLiteral("newConversation")), 1);
  state.running = false;

  // Changing the preference after `open` takes effect on the next keypress, with no reopening.
  setPreference(QStringLiteral("disabledKeys"), Json::array({"新建任务"}));
  QTest::keyClick(otherField, Qt::Key_N, Qt::ControlModifier);
  EXPECT_EQ(state.log.count(QStringLiteral("newConversation")), 1);
  window->runMenuCommand(MenuCommand::NewTask);  // the entry still works
  EXPECT_EQ(state.log.count(QStringLiteral("newConversation")), 2);
}

TEST_F(KeyBindingsTest, MenuPasteOverTheLimitAndOutsideChatLeavesTheComposer) {
  openWithFields({});
  // The caret sits at the end of 7990 characters. Pasting 20 more would make 8010, past the
  // 8000-character draft limit.
  draft->setValue({QString(7990, QLatin1Char('x')), DraftSelection::collapsed(7990)});
  QGuiApplication::clipboard()->setText(QString(20, QLatin1Char('y')));
  // The paste is refused and the draft keeps its length of 7990.
  EXPECT_FALSE(window->editClipboard(QStringLiteral("粘贴")));
  EXPECT_EQ(composer->toPlainText().size(), 7990);

  QGuiApplication::clipboard()->setText(QStringLiteral("ok"));
  state.navigation().setSection(WorkspaceSection::Image);
  // Outside the chat section the menu paste is refused.
  EXPECT_FALSE(window->editClipboard(QStringLiteral("粘贴")));
  state.navigation().setSection(WorkspaceSection::Chat);
  state.running = true;  // an operation other than streaming
  // A running operation refuses it too, unless that operation is the reply streaming.
  EXPECT_FALSE(window->editClipboard(QStringLiteral("粘贴")));
  state.isStreaming = true;  // while the reply streams the draft stays editable
  EXPECT_TRUE(window->editClipboard(QStringLiteral("粘贴")));
  // An accepted paste leaves the focus in the composer.
  EXPECT_TRUE(composer->hasFocus());
}

TEST_F(KeyBindingsTest, SelectAllAndQuoteWorkOnTheComposer) {
  openWithFields({});
  draft->setValue({QStringLiteral("abc"), DraftSelection::collapsed(0)});
  // Select all on "abc" selects from 0 to 3.
  window->runMenuCommand(MenuCommand::SelectAll);
  EXPECT_EQ(draft->value().selection, (DraftSelection{0, 3}));

  state.navigation().setSection(WorkspaceSection::Image);
  state.rightPaneOpen = true;
  state.rightPaneExpanded = true;
  // The quote is appended on its own line: "abc" + "\n" + "quoted" + "\n" = 3 + 1 + 6 + 1 = 11
  // characters, with the caret collapsed at 11.
  window->quoteIntoComposer(QStringLiteral("quoted"));
  EXPECT_EQ(draft->value().text, QStringLiteral("abc\nquoted\n"));
  EXPECT_EQ(draft->value().selection, DraftSelection::collapsed(11));
  // Quoting switches back to Chat and collapses the expanded pane.
  EXPECT_EQ(state.navigation().section(), WorkspaceSection::Chat);
  EXPECT_FALSE(state.rightPaneExpanded);
  EXPECT_TRUE(state.rightPaneOpen);  // the panel is wide enough to keep it docked

  draft->setValue({QString(7995, QLatin1Char('x')), DraftSelection::collapsed(0)});
  // 7995 characters plus a 10-character quote and its newlines go past 8000. The draft is left
  // unchanged and a notice is shown instead.
  window->quoteIntoComposer(QStringLiteral("0123456789"));
  EXPECT_EQ(draft->value().text.size(), 7995);
  ASSERT_NE(AppNotice::current(window), nullptr);
  EXPECT_EQ(AppNotice::current(window)->message(), QStringLiteral("草稿最多可输入 8000 字"));
}

TEST_F(WorkspaceWindowTest, AboutShowsTheVersionInADialogThatCompletesWhenClosed) {
  state.version = QStringLiteral("0.3.1");
  open(1000);
  bool done = false;
  // The coroutine sets `done` only once the dialog's awaited result comes back. The check before
  // the click shows the dialog stays open until then.
  auto shown = [&]() -> QCoro::Task<> {
    co_await window->showInformation(QStringLiteral("关于 Halvex"), aboutText(state.installedVersion()));
    done = true;
  };
  auto task = shown();
  QDialog* dialog = nullptr;
  // The dialog appears asynchronously. The loop keeps the found dialog for the checks after it.
  ASSERT_TRUE(spinUntil([&] { return (dialog = window->findChild<QDialog*>()) && dialog->isVisible(); }));
  QStringList texts;
  for (QLabel* label : dialog->findChildren<QLabel*>()) texts << label->text();
  EXPECT_TRUE(texts.contains(QStringLiteral("关于 Halvex")));
  // The expected label is the product name followed by the version set on the state.
  EXPECT_TRUE(texts.contains(QStringLiteral("Halvex 0.3.1")));
  auto* close = dialog->findChild<StyledButton*>();
  ASSERT_NE(close, nullptr);
  EXPECT_EQ(close->text(), QStringLiteral("关闭"));
  EXPECT_FALSE(done);
  // Clicking the dialog's close button completes the awaited call, and the coroutine then sets
  // `done`.
  QTest::mouseClick(close, Qt::LeftButton);
  EXPECT_TRUE(spinUntil([&] { return done; }));
}

// The menu's "使用帮助" opens the help page on the service's public web address without any
// address of the test's own; one the desktop cannot open says so.
TEST_F(WorkspaceWindowTest, HelpOpensTheDefaultHelpPage_AndSaysWhenItCannot) {
  open(1000);
  QList<QUrl> opened;
  bool opens = true;
  // Replaces the desktop opener with one that records each address it is given and reports
  // `opens`. The previous opener is kept and put back at the end.
  ExternalOpener previous = setExternalOpener([&](const QUrl& address) {
    opened << address;
    return opens;
  });
  window->runMenuCommand(MenuCommand::Help);
  EXPECT_EQ(opened, QList<QUrl>{QUrl(QStringLiteral("https://api.halvex.com/help"))});
  // A successful open shows no notice.
  EXPECT_EQ(AppNotice::current(window), nullptr);

  // When the opener reports failure, the window shows a notice saying the help page could not be
  // opened.
  opens = false;
  window->showHelp();
  ASSERT_NE(AppNotice::current(window), nullptr);
  EXPECT_EQ(AppNotice::current(window)->message(), QStringLiteral("无法打开帮助页面"));

  // A local-file address is set as the help page. The check after the call expects it never to
  // reach the opener.
  setHelpPageAddress(QUrl(QStringLiteral("file:///etc/passwd")));  // never handed to the desktop
  opened.clear();
  window->showHelp();
  EXPECT_TRUE(opened.isEmpty());
  // An empty address restores the default help page.
  setHelpPageAddress(QUrl());
  EXPECT_EQ(helpPageAddress(), QUrl(QStringLiteral("https://api.halvex.com/help")));
  setExternalOpener(std::move(previous));
}

// The menu's "关于 Halvex" is the information dialog, not the settings' about page.
TEST_F(WorkspaceWindowTest, AboutFromTheMenuShowsTheInformationDialog) {
  state.version = QStringLiteral("0.3.1");
  open(1000);
  // The About menu command opens the named information dialog and does not log a switch to the
  // settings' about page.
  window->runMenuCommand(MenuCommand::About);
  QDialog* dialog = nullptr;
  ASSERT_TRUE(spinUntil([&] { return (dialog = window->findChild<QDialog*>(QStringLiteral("workspaceInformationDialog"))) &&
                                     dialog->isVisible(); }));
  QStringList texts;
  for (QLabel* label : dialog->findChildren<QLabel*>()) texts << label->text();
  EXPECT_TRUE(texts.contains(QStringLiteral("关于 Halvex")));
  EXPECT_TRUE(texts.contains(QStringLiteral("Halvex 0.3.1")));
  EXPECT_FALSE(state.log.contains(QStringLiteral("showSettings 关于")));
  // Rejecting closes the dialog before the test ends.
  dialog->reject();
}

TEST_F(WorkspaceWindowTest, CallViewHidesTheWorkspaceAndMinimisingReturnsWithTheCallGoingOn) {
  pages->voiceCallScreen = [](WorkspaceScreenState&, QWidget* parent) { return namedPage(QStringLiteral("call"), parent); };
  open(1000);
  // An active call with its screen shown replaces the backdrop with the call view.
  state.voiceCall = true;
  state.callScreenShown = true;
  state.notifyChanged();
  ASSERT_NE(window->callView(), nullptr);
  EXPECT_TRUE(window->callView()->isVisible());
  EXPECT_FALSE(window->backdrop()->isVisible());

  // Hiding the call screen brings the backdrop back while the call itself goes on.
  state.callScreenShown = false;  // minimise
  state.notifyChanged();
  EXPECT_FALSE(window->callView()->isVisible());
  EXPECT_TRUE(window->backdrop()->isVisible());
  EXPECT_TRUE(state.hasVoiceCall());
}

TEST_F(WorkspaceWindowTest, StartUpShowsTheWelcomeUntilTheRestoreEnds) {
  // While a restore runs, the welcome view stands in for the backdrop. Ending the restore and
  // notifying swaps them back.
  state.restoringNow = true;
  open(1000);
  ASSERT_NE(window->welcomeView(), nullptr);
  EXPECT_TRUE(window->welcomeView()->isVisible());
  EXPECT_FALSE(window->backdrop()->isVisible());
  state.restoringNow = false;
  state.notifyChanged();
  EXPECT_FALSE(window->welcomeView()->isVisible());
  EXPECT_TRUE(window->backdrop()->isVisible());
}

TEST_F(WorkspaceWindowTest, FullScreenReturnsToTheStateBeforeIt) {
  open(1000);
  // Maximised first, so the check after full screen shows that exact state coming back.
  host->showMaximized();
  QCoreApplication::processEvents();
  window->setFullScreen(true);
  // Window-state changes can take several event passes, hence the waits.
  EXPECT_TRUE(spinUntil([&] { return host->isFullScreen(); }));
  window->setFullScreen(false);
  EXPECT_TRUE(spinUntil([&] { return host->isMaximized() && !host->isFullScreen(); }));
}

TEST_F(WorkspaceWindowTest, TouchLayoutUsesTheMobileDrawerAndTitles) {
  // Names the sidebar by the form it was built in, so the test can see the touch drawer holds the
  // drawer form.
  pages->sidebar = [](WorkspaceScreenState&, bool drawer, QWidget* parent) {
    return namedPage(drawer ? QStringLiteral("drawerSidebar") : QStringLiteral("sidebar"), parent);
  };
  // The Android theme gives the touch layout at 800 wide, with a 48-high caption and a menu icon
  // on the navigation button.
  open(800, 700, TargetPlatform::Android);
  EXPECT_TRUE(window->isTouch());
  ASSERT_NE(window->mobileDrawer(), nullptr);
  EXPECT_EQ(window->captionRow()->height(), 48);
  StyledButton* navigation = window->captionRow()->navigationButton();
  EXPECT_EQ(navigation->iconName(), QStringLiteral("menu"));
  // The navigation button is 46×46 in the chat section and 38×38 in others, as the check after
  // selecting Skills shows.
  EXPECT_EQ(navigation->size(), QSize(46, 46));  // chat section
  // On touch the header floats and shows a title, which is the product name in chat.
  EXPECT_TRUE(panel()->isHeaderFloating());
  EXPECT_EQ(panel()->headerTitle()->text(), QStringLiteral("Halvex"));
  EXPECT_NE(window->mobileDrawer()->drawer()->findChild<QWidget*>(QStringLiteral("drawerSidebar")), nullptr);

  QTest::mouseClick(navigation, Qt::LeftButton);
  // The drawer animates its fraction from 0 to 1, so the test waits for it to reach 1.0.
  EXPECT_TRUE(spinUntil([&] { return window->mobileDrawer()->fraction() == 1.0; }));
  // The comment says going back closes an open drawer first. The wait after it expects the
  // fraction to reach 0.0.
  state.backFromMobileSection();  // closes the drawer first
  EXPECT_TRUE(spinUntil([&] { return window->mobileDrawer()->fraction() == 0.0; }));

  state.selectSection(WorkspaceSection::Skills);
  EXPECT_EQ(navigation->size(), QSize(38, 38));
  EXPECT_EQ(panel()->headerTitle()->text(), QStringLiteral("技能·专家·连接器"));
  // At 800 on touch, the Skills section shows a header with its own title.
  EXPECT_TRUE(panel()->isHeaderShown());  // shown on a touch narrow window that is no phone

  resize(600);  // phone width
  // At 600 the header and the notice are hidden for Skills.
  EXPECT_FALSE(panel()->isHeaderShown());
  EXPECT_FALSE(panel()->notice()->isVisible());

  state.selectSection(WorkspaceSection::Remote);
  // At the same 600 width, the Remote section still shows its header with its own title.
  EXPECT_TRUE(panel()->isHeaderShown());
  EXPECT_EQ(panel()->headerTitle()->text(), QStringLiteral("远程设备"));
}

}  // namespace
}  // namespace halvex
