// The visit history and the navigation of the workspace: back and forward between sections and
// conversations, selecting a section, and the touch layouts' back action.

#include <gtest/gtest.h>

#include "app/session/workspace_navigation.h"
#include "tests/support/coro_test.h"
#include "tests/support/scripted_workspace_state.h"

namespace halvex {
namespace {

using testing::runTask;
using testing::ScriptedWorkspaceState;

// Builds a visit to conversation id in the chat section.
WorkspaceVisit chatOf(const QString& id) { return {WorkspaceSection::Chat, id}; }

// A deleted conversation leaves the back list; the position stays on the entry it was on.
TEST(VisitHistory, ForgettingAConversationKeepsThePositionOnWhatRemains) {
  // A new history already holds one entry, so after four records there are five, and moveTo(4)
  // stands on the last. Forgetting "a" removes both the chat and the skills entry that name it,
  // whatever their section. That leaves three entries, with the position still on "c".
  VisitHistory history;
  history.record({WorkspaceSection::Chat, QStringLiteral("a")});
  history.record({WorkspaceSection::Chat, QStringLiteral("b")});
  history.record({WorkspaceSection::Skills, QStringLiteral("a")});
  history.record({WorkspaceSection::Chat, QStringLiteral("c")});
  history.moveTo(4);  // on "c"
  history.forgetConversation(QStringLiteral("a"));
  ASSERT_EQ(history.visits().size(), 3);
  EXPECT_EQ(history.current().conversationId, QStringLiteral("c"));
  history.moveTo(1);  // on "b"
  // Forgetting the entry the position stands on moves the position to the entry before it, here
  // the starting one with no conversation.
  history.forgetConversation(QStringLiteral("b"));
  EXPECT_EQ(history.current().conversationId, QString());  // the entry before it
  // Forgetting "c" leaves only the starting entry, at index 0.
  history.forgetConversation(QStringLiteral("c"));
  ASSERT_EQ(history.visits().size(), 1);
  EXPECT_EQ(history.index(), 0);
}

TEST(VisitHistory, BackAndForwardFollowThePositionAndVisitingDropsTheForwardPart) {
  VisitHistory history;
  // The single starting entry gives nothing to go back or forward to.
  EXPECT_EQ(history.visits().size(), 1);
  EXPECT_FALSE(history.canGoBack(false));
  EXPECT_FALSE(history.canGoForward(false));

  EXPECT_TRUE(history.record(chatOf(QStringLiteral("a"))));
  EXPECT_TRUE(history.canGoBack(false));
  EXPECT_FALSE(history.canGoBack(true));  // not while an operation runs or files are read
  EXPECT_FALSE(history.record(chatOf(QStringLiteral("a"))));  // equal to the present entry
  EXPECT_EQ(history.visits().size(), 2);

  // target(-1) yields the index one step back and is empty when there is none, as at index 0
  // below.
  history.moveTo(*history.target(-1));
  EXPECT_TRUE(history.canGoForward(false));
  EXPECT_FALSE(history.target(-1).has_value());

  // Recording from index 0 drops the forward entry "a", so the count stays two, with "b" in its
  // place.
  history.record(chatOf(QStringLiteral("b")));
  ASSERT_EQ(history.visits().size(), 2);
  EXPECT_EQ(history.visits()[1], chatOf(QStringLiteral("b")));
  EXPECT_EQ(history.index(), 1);
  EXPECT_FALSE(history.canGoForward(false));
}

class WorkspaceNavigation : public ::testing::Test {
 protected:
  ScriptedWorkspaceState state;

  // The shown conversation is set first so that the visit recorded next names it.
  void visitConversation(const QString& id) {
    state.visibleId = id;
    state.recordVisit();
  }
};

TEST_F(WorkspaceNavigation, BackLoadsTheEarlierConversationAndShowsItsSection) {
  // Conversation a gets two scripted empty messages, so loading it installs two rows.
  state.histories[QStringLiteral("a")] = Json::array({Json::object(), Json::object()});
  visitConversation(QStringLiteral("a"));
  state.selectSection(WorkspaceSection::Image);
  visitConversation(QStringLiteral("b"));
  // The visits are (chat, ""), (chat, a), (image, a) and (image, b), at indices 0 to 3.
  ASSERT_EQ(state.navigation().visits().visits().size(), 4);
  state.log.clear();

  runTask(state.navigate(-1));  // (image, a)
  EXPECT_EQ(state.navigation().visits().index(), 2);
  EXPECT_EQ(state.navigation().section(), WorkspaceSection::Image);
  EXPECT_EQ(state.visibleId, QStringLiteral("a"));
  // Going to another conversation fetches its page, switches the draft, installs its two rows and
  // wakes its turn, all seen in the logged calls.
  EXPECT_TRUE(state.log.contains(QStringLiteral("historyPage a")));
  EXPECT_TRUE(state.log.contains(QStringLiteral("switchDraft a")));
  EXPECT_TRUE(state.log.contains(QStringLiteral("installHistory 2")));
  EXPECT_TRUE(state.log.contains(QStringLiteral("wakeVisibleTurn")));
  EXPECT_EQ(state.navigation().visits().visits().size(), 4);  // no new entry

  state.log.clear();
  runTask(state.navigate(-1));  // (chat, a): same conversation, nothing loaded
  EXPECT_EQ(state.navigation().section(), WorkspaceSection::Chat);
  EXPECT_FALSE(state.log.join(' ').contains(QStringLiteral("historyPage")));

  state.log.clear();
  runTask(state.navigate(-1));  // (chat, ""): the new conversation needs no load
  EXPECT_EQ(state.visibleId, QString());
  EXPECT_EQ(state.messages, 0);
  EXPECT_TRUE(state.log.filter(QStringLiteral("historyPage")).isEmpty());
  EXPECT_TRUE(state.log.contains(QStringLiteral("installHistory 0")));
}

TEST_F(WorkspaceNavigation, FailingLoadLeavesThePositionAndReportsOnTheErrorLine) {
  // The visits are the start, "gone" and "b". "gone" has no scripted history, so going back to it
  // fails.
  visitConversation(QStringLiteral("gone"));
  visitConversation(QStringLiteral("b"));
  runTask(state.navigate(-1));
  EXPECT_EQ(state.navigation().visits().index(), 2);
  EXPECT_EQ(state.visibleId, QStringLiteral("b"));
  EXPECT_EQ(state.error, QStringLiteral("操作失败，请检查网络与本机安全存储后重试"));
  // The failed navigation does not leave an operation running.
  EXPECT_FALSE(state.operationRunning());
}

TEST_F(WorkspaceNavigation, NothingMovesWhileBusyOrOutsideTheHistory) {
  visitConversation(QStringLiteral("a"));
  // While files are being read, no step back is taken and the position stays at 1.
  state.reading = true;
  runTask(state.navigate(-1));
  EXPECT_EQ(state.navigation().visits().index(), 1);
  state.reading = false;
  // At the last entry there is no forward target, so nothing moves or loads.
  runTask(state.navigate(1));
  EXPECT_EQ(state.navigation().visits().index(), 1);
  EXPECT_TRUE(state.log.filter(QStringLiteral("historyPage")).isEmpty());
}

TEST_F(WorkspaceNavigation, SelectSectionIsIgnoredDuringAnOperation) {
  // While an operation runs, the section stays chat and no visit is recorded.
  state.running = true;
  state.selectSection(WorkspaceSection::Skills);
  EXPECT_EQ(state.navigation().section(), WorkspaceSection::Chat);
  EXPECT_EQ(state.navigation().visits().visits().size(), 1);
}

TEST_F(WorkspaceNavigation, LeavingChatClosesTheCallAndTheSearchAndRecordsTheVisit) {
  state.voiceCall = true;
  state.searchOpen = true;
  state.navigation().setAnnouncementsOpen(true);
  // Leaving chat closes the voice call, the search and the announcements, then records the skills
  // section as the current visit.
  state.selectSection(WorkspaceSection::Skills);
  EXPECT_FALSE(state.voiceCall);
  EXPECT_FALSE(state.searchOpen);
  EXPECT_FALSE(state.navigation().announcementsOpen());
  EXPECT_EQ(state.navigation().section(), WorkspaceSection::Skills);
  EXPECT_EQ(state.navigation().visits().current().section, WorkspaceSection::Skills);

  state.voiceCall = true;
  state.selectSection(WorkspaceSection::Chat);  // the call goes on in chat
  EXPECT_TRUE(state.voiceCall);
}

TEST_F(WorkspaceNavigation, OutsidePagesCloseTheRightPane) {
  // Each of these three sections closes an open right pane; the image section leaves it open.
  for (const WorkspaceSection section : {WorkspaceSection::Materials, WorkspaceSection::Schedules,
                                         WorkspaceSection::Remote}) {
    state.rightPaneOpen = true;
    state.selectSection(section);
    EXPECT_FALSE(state.rightPaneOpen);
  }
  state.rightPaneOpen = true;
  state.selectSection(WorkspaceSection::Image);
  EXPECT_TRUE(state.rightPaneOpen);
}

TEST_F(WorkspaceNavigation, MobileBackClosesTheDrawerThenChatThenStepsBack) {
  bool drawerOpen = true;
  // Reports whether the drawer was open and then closes it, so the first back press only closes
  // the drawer.
  state.closeDrawer = [&] {
    const bool was = drawerOpen;
    drawerOpen = false;
    return was;
  };
  state.navigation().setSection(WorkspaceSection::Skills);  // shown without a recorded visit
  state.backFromMobileSection();
  EXPECT_FALSE(drawerOpen);
  EXPECT_EQ(state.navigation().section(), WorkspaceSection::Skills);

  state.backFromMobileSection();  // no earlier visit: the chat section
  EXPECT_EQ(state.navigation().section(), WorkspaceSection::Chat);

  // These two selections record visits, so back now steps to image through navigation. That step
  // completes asynchronously, hence the spin.
  state.selectSection(WorkspaceSection::Image);
  state.selectSection(WorkspaceSection::Skills);
  state.backFromMobileSection();
  EXPECT_TRUE(testing::spinUntil([&] { return state.navigation().section() == WorkspaceSection::Image; }));
}

TEST_F(WorkspaceNavigation, ScrollToLatestFollowsAgainAndJumpsAfterTheFrame) {
  state.followLatest = false;
  state.latestButtonShown = true;
  // Following again hides the latest button and jumps at once, then once more after the next
  // frame.
  state.scrollToLatest(true);
  EXPECT_TRUE(state.followLatest);
  EXPECT_FALSE(state.latestButtonShown);
  EXPECT_EQ(state.log.count(QStringLiteral("jumpHistoryToEnd")), 1);
  EXPECT_TRUE(testing::spinUntil([&] { return state.log.count(QStringLiteral("jumpHistoryToEnd")) == 2; }));

  state.log.clear();
  state.followLatest = false;
  state.scrollToLatest();
  // With following off, no jump is logged even after pending events have run.
  QCoreApplication::processEvents();
  EXPECT_TRUE(state.log.isEmpty());  // not following: no jump
}

}  // namespace
}  // namespace halvex
