// The search's whole-conversation load: every message fetched at once and merged under the rows
// already loaded, so that a word only the oldest message holds is found.

#include "app/features/chat/view/chat_view.h"
#include "app/session/conversation_history.h"
#include "tests/support/workspace_state_fixture.h"

namespace halvex::testing {
namespace {

Json message(int index, const std::string& content) {
  return Json{{"id", "m" + std::to_string(index)}, {"role", index % 2 ? "assistant" : "user"}, {"content", content}};
}

class WholeHistoryTest : public WorkspaceStateTest {
 protected:
  // Signs in, shows conversation c1 and installs indices 80 to 129, fifty rows, as the loaded
  // newest page. Row m129 carries text that differs from the service's copy of it.
  std::unique_ptr<WorkspaceState> shownWithNewestPage() {
    storeToken();
    scriptAccount();
    auto state = startedState();
    state->visibleConversation = QStringLiteral("c1");
    std::vector<Json> newest;
    // Index 129 is odd, so its row is from the assistant, with id "m129".
    for (int index = 80; index < 130; ++index) newest.push_back(message(index, index == 129 ? "已在本机修改" : "第 " + std::to_string(index) + " 条"));
    state->installHistory(newest);
    return state;
  }
};

TEST_F(WholeHistoryTest, OldestMessageIsSearchedAfterTheWholeLoad) {
  Json all = Json::array();
  for (int index = 0; index < 130; ++index) all.push_back(message(index, index == 0 ? "最早的 Needle 在这里" : "第 " + std::to_string(index) + " 条"));
  // The service answers with the whole conversation, 130 rows. Only row 0 holds the word searched
  // for, and in a different case from the query.
  service.on("GET", "/api/v1/conversations/c1/messages").data(all);
  auto state = shownWithNewestPage();
  ASSERT_TRUE(state->history().historyAnchor);
  // Before the load the history still has an older page to fetch, and the fifty loaded rows hold
  // no hit.
  EXPECT_TRUE(conversationHits(state->history().messages(), nullptr, false, QStringLiteral("needle")).empty());

  // The callback answers whether the search still wants the rows. It answers true here, so the
  // merged 130 rows are installed and the load reports success.
  EXPECT_TRUE(runTask(state->history().loadWholeHistory([] { return true; })));
  ASSERT_EQ(state->history().messages().size(), 130u);
  EXPECT_EQ(conversationHits(state->history().messages(), nullptr, false, QStringLiteral("needle")),
            (std::vector<std::pair<int, int>>{{0, 0}}));
  EXPECT_EQ(state->history().messages().back()["content"], "已在本机修改");  // the loaded copy wins, in its place
  // With every message loaded, no anchor and no earlier page remain for paging.
  EXPECT_FALSE(state->history().historyAnchor);
  EXPECT_FALSE(state->history().hasEarlier);
  const auto asked = service.requests("GET", "/api/v1/conversations/c1/messages");
  ASSERT_FALSE(asked.empty());
}

TEST_F(WholeHistoryTest, FailedOrOvertakenLoadKeepsTheLoadedRows) {
  // Only the first request fails with 500; the next request uses the later route.
  service.on("GET", "/api/v1/conversations/c1/messages").error(500, "internal").times(1);
  auto state = shownWithNewestPage();
  // The failed load answers false and leaves the fifty rows and the anchor as they were.
  EXPECT_FALSE(runTask(state->history().loadWholeHistory([] { return true; })));
  EXPECT_EQ(state->history().messages().size(), 50u);
  EXPECT_TRUE(state->history().historyAnchor);  // paging goes on

  service.on("GET", "/api/v1/conversations/c1/messages").data(Json::array({message(1, "x")}));
  EXPECT_TRUE(runTask(state->history().loadWholeHistory([] { return false; })));  // the search closed meanwhile
  // The load still answers true, but the callback said false, so the single fetched row is not
  // merged and fifty rows remain.
  EXPECT_EQ(state->history().messages().size(), 50u);
}

}  // namespace
}  // namespace halvex::testing
