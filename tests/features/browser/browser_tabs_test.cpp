// The browser panel's tabs without views: where previews and addresses go, closing, and the
// agent control.

#include <gtest/gtest.h>

#include "app/core/api/local_failure.h"
#include "app/features/browser/browser_tabs.h"

namespace halvex::browser {
namespace {

TEST(BrowserTabs, APreviewTakesTheUntouchedNewTabAndIsAppendedOtherwise) {
  BrowserTabs tabs;
  // The new panel's one untouched tab is taken by the picture, so there is still one tab.
  tabs.openImage(QStringLiteral("a.png"), QByteArray("png"));
  ASSERT_EQ(tabs.tabs().size(), 1u);
  EXPECT_EQ(tabs.selectedTab().kind, TabKind::Image);
  const int web = tabs.addTab();
  // Once touched, the web tab is kept, and the next picture is appended as a third tab.
  tabs.markTouched(web);
  tabs.openImage(QStringLiteral("b.png"), QByteArray("png"));
  EXPECT_EQ(tabs.tabs().size(), 3u);
  // Pictures always add a tab; an attachment or a file opened again is selected.
  tabs.openImage(QStringLiteral("b.png"), QByteArray("png"));
  EXPECT_EQ(tabs.tabs().size(), 4u);
  const int attachment = tabs.openAttachment(QStringLiteral("att-1"), QStringLiteral("a.txt"));
  tabs.select(web);
  // The same attachment id gives back its existing tab and selects it.
  EXPECT_EQ(tabs.openAttachment(QStringLiteral("att-1"), QStringLiteral("a.txt")), attachment);
  EXPECT_EQ(tabs.selected(), attachment);
}

TEST(BrowserTabs, OpeningAFileAgainSelectsItsTabAndReloadsItWhateverTheCase) {
  BrowserTabs tabs;
  // The file takes the untouched starting tab.
  const int first = tabs.openProjectFile(QStringLiteral("/p/Src/main.py"), ProjectPreviewType::Source);
  const int key = tabs.find(first)->previewKey;
  tabs.addTab();
  // The path is matched without case; the tab is reused and selected, and a new previewKey is what
  // makes it reload.
  EXPECT_EQ(tabs.openProjectFile(QStringLiteral("/p/src/MAIN.py"), ProjectPreviewType::Source), first);
  EXPECT_EQ(tabs.selected(), first);
  EXPECT_NE(tabs.find(first)->previewKey, key);
  // The tab keeps the name from the first opening rather than "MAIN.py".
  EXPECT_EQ(tabs.find(first)->name, QStringLiteral("main.py"));
  EXPECT_EQ(tabs.tabs().size(), 2u);
}

TEST(BrowserTabs, ClosingSelectsTheRightNeighbourOrTheNewLast) {
  BrowserTabs tabs;
  const int a = tabs.selected();
  const int b = tabs.addTab();
  const int c = tabs.addTab();
  tabs.select(b);
  // Closing the selected middle tab selects its right neighbour c.
  EXPECT_EQ(tabs.close(b, true), CloseOutcome::Removed);
  EXPECT_EQ(tabs.selected(), c);
  // With no right neighbour, the tab that is now last, a, is selected.
  EXPECT_EQ(tabs.close(c, true), CloseOutcome::Removed);
  EXPECT_EQ(tabs.selected(), a);
}

TEST(BrowserTabs, ClosingTheOnlyTabCollapsesKeepingAPageAndResettingAPreview) {
  BrowserTabs tabs;
  const int page = tabs.selected();
  tabs.markTouched(page);
  // Collapse means the sidebar closes: the touched page stays as it was rather than being replaced
  // by a fresh tab.
  EXPECT_EQ(tabs.close(page, true), CloseOutcome::Collapse);
  EXPECT_EQ(tabs.selected(), page);
  EXPECT_FALSE(tabs.selectedTab().untouched);

  BrowserTabs pictures;
  pictures.openImage(QStringLiteral("a.png"), QByteArray("png"));
  EXPECT_EQ(pictures.close(pictures.selected(), true), CloseOutcome::Collapse);
  ASSERT_EQ(pictures.tabs().size(), 1u);
  // A picture that was the only tab is replaced by a web tab when the sidebar collapses.
  EXPECT_EQ(pictures.selectedTab().kind, TabKind::Web);

  // Without a sidebar to collapse (a browser window) the last tab gives way to a new one.
  BrowserTabs window;
  const int only = window.selected();
  // With false there is no sidebar, so the tab is removed and a fresh tab with a new id takes its
  // place.
  EXPECT_EQ(window.close(only, false), CloseOutcome::Removed);
  ASSERT_EQ(window.tabs().size(), 1u);
  EXPECT_NE(window.selected(), only);
}

TEST(BrowserTabs, OneRunHoldsThePanelAndItsTabTakesNoWorkspaceAddress) {
  BrowserTabs tabs;
  tabs.openProjectFile(QStringLiteral("/p/a.py"), ProjectPreviewType::Source);
  int stops = 0;
  std::vector<bool> control;
  tabs.beginAgent(QStringLiteral("run-1"), [&] { ++stops; }, [&](bool user) { control.push_back(user); });
  // A file was selected: the run got a new web-page tab.
  ASSERT_EQ(tabs.tabs().size(), 2u);
  const int agentTab = tabs.agent()->tab;
  EXPECT_EQ(tabs.selectedTab().kind, TabKind::Web);
  // A second run while one holds the panel throws LocalFailure and leaves the first run in place.
  EXPECT_THROW(tabs.beginAgent(QStringLiteral("run-2"), {}, {}), LocalFailure);
  EXPECT_EQ(tabs.agent()->run, QStringLiteral("run-1"));
  EXPECT_EQ(tabs.agentBarText(), QStringLiteral("Halvex 正在操作 · 新标签页"));
  // Addresses not meant for the run go to some tab other than the run's.
  EXPECT_NE(tabs.tabForAddress(false), agentTab);

  // toggleUserControl hands back the calls to make; the callback sees true when the user takes
  // over and false when control goes back.
  for (auto& call : tabs.toggleUserControl()) call();
  EXPECT_EQ(tabs.agentBarText(), QStringLiteral("你正在操作网页"));
  for (auto& call : tabs.toggleUserControl()) call();
  EXPECT_EQ(control, (std::vector<bool>{true, false}));

  // Ending with a different run id leaves the agent in place.
  tabs.endAgent(QStringLiteral("run-2"));
  EXPECT_TRUE(tabs.agent());
  // takeControl hands back the stop call; running it stops the run once and clears the agent.
  auto stop = tabs.takeControl();
  stop();
  EXPECT_EQ(stops, 1);
  EXPECT_FALSE(tabs.agent());

  // Without a user-control callback the take-over button stops the run.
  tabs.beginAgent(QStringLiteral("run-3"), [&] { ++stops; }, {});
  for (auto& call : tabs.toggleUserControl()) call();
  EXPECT_EQ(stops, 2);
  EXPECT_FALSE(tabs.agent());
}

}  // namespace
}  // namespace halvex::browser
