// The window and the workspace share one navigation: the section the window shows is the one
// the conversation list, the history and a deleted conversation's clean-up see.

#include "app/session/conversation_list.h"
#include "tests/support/offline_controller_fixture.h"

namespace halvex::testing {
namespace {

class SharedNavigationTest : public OfflineControllerTest {
 protected:
  SharedNavigationTest() {
    makeController(QStringLiteral("a"));
    state().performing = false;  // as after the start-up: sections may be chosen
  }
};

TEST_F(SharedNavigationTest, AReplyFinishingWhileAnotherSectionIsShownStaysUnread) {
  controller->selectSection(WorkspaceSection::Skills);
  EXPECT_EQ(state().navigation().section(), WorkspaceSection::Skills);
  EXPECT_FALSE(state().conversations().visibleTaskId());
  state().conversations().markTaskCompleted(QStringLiteral("a"));
  EXPECT_TRUE(state().conversations().isUnread(QStringLiteral("a")));

  controller->selectSection(WorkspaceSection::Chat);  // looked at again: read
  EXPECT_FALSE(state().conversations().isUnread(QStringLiteral("a")));
}

TEST_F(SharedNavigationTest, OpeningAConversationClosesTheAnnouncementsTheWindowShows) {
  controller->navigation().setAnnouncementsOpen(true);
  state().switchDraft(QStringLiteral("b"), {});
  EXPECT_FALSE(controller->navigation().announcementsOpen());
}

TEST_F(SharedNavigationTest, TheWindowsBackListIsTheWorkspacesOwn) {
  controller->selectSection(WorkspaceSection::Image);
  state().recordVisit();  // the same visit again: nothing new
  EXPECT_EQ(state().navigation().visits().visits().size(), 2);
  EXPECT_TRUE(controller->canGoBack());
  state().visibleConversation = QStringLiteral("b");
  state().recordVisit();
  EXPECT_EQ(controller->navigation().visits().current(), (WorkspaceVisit{WorkspaceSection::Image, QStringLiteral("b")}));
}

}  // namespace
}  // namespace halvex::testing
