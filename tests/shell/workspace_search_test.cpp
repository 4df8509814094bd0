// The in-conversation search of the workspace controller: the hits of the visible history, the
// current hit as typing and stepping move it, and closing.

#include "app/session/conversation_history.h"
#include "tests/support/offline_controller_fixture.h"

namespace halvex::testing {
namespace {

// One history row with a role and a text content.
Json row(const char* role, const char* content) { return Json{{"role", role}, {"content", content}}; }

// Each test starts with a controller showing conversation "c1".
class WorkspaceSearchTest : public OfflineControllerTest {
 protected:
  WorkspaceSearchTest() { makeController(QStringLiteral("c1")); }

  void setHistory(std::vector<Json> rows) { controller->workspace().history().replaceMessages(std::move(rows)); }
  // Toggles only when closed, since toggling an open search would close it.
  void open() {
    if (!controller->searchOpen) controller->toggleHistorySearch();
  }
};

// Each expected hit is a pair: the message index, then the occurrence within that message. The
// query is trimmed, matched literally and case-insensitively, and occurrences do not overlap. Any
// typed query resets the current hit to 0.
TEST_F(WorkspaceSearchTest, HitsOfTheTrimmedLiteralQuery_CaseInsensitive) {
  struct Case {
    const char* name;
    std::vector<Json> history;
    QString typed;
    std::vector<std::pair<int, int>> hits;
  };
  const std::vector<Case> cases{
      {"each occurrence per message, in order",
       {row("user", "abc ABC"), row("assistant", "none"), row("assistant", "aBc")},
       "abc",
       {{0, 0}, {0, 1}, {2, 0}}},
      {"surrounding blanks are ignored", {row("user", "x abc")}, "  abc \n", {{0, 0}}},
      {"a dot is a dot", {row("user", "a.c abc")}, "a.c", {{0, 0}}},
      {"brackets are literal", {row("user", "[x] x")}, "[x]", {{0, 0}}},
      {"matches do not overlap", {row("user", "aaaa")}, "aa", {{0, 0}, {0, 1}}},
      {"a message without text content has none", {Json{{"role", "assistant"}}, row("user", "ok")}, "ok", {{1, 0}}},
      {"only blanks typed: no hits", {row("user", "a b")}, "   ", {}},
      {"nothing matches", {row("user", "abc")}, "xyz", {}},
  };
  // Every case reuses the same controller. After the first case `open` changes nothing, and the
  // new history and query replace the old ones.
  for (const Case& c : cases) {
    setHistory(c.history);
    open();
    controller->moveSearch(0, c.typed);
    EXPECT_EQ(controller->searchQuery(), c.typed.trimmed()) << c.name;
    EXPECT_EQ(controller->conversationHits(), c.hits) << c.name;
    EXPECT_EQ(controller->searchHitCount(), static_cast<int>(c.hits.size())) << c.name;
    EXPECT_EQ(controller->searchHit(), 0) << c.name;
  }
  // A closed search has no hits, whatever the query was.
  controller->resetConversationSearch();
  // The search is closed here, so the query typed below must give no hits.
  setHistory({row("user", "abc")});
  controller->moveSearch(0, QStringLiteral("abc"));
  EXPECT_EQ(controller->searchHitCount(), 0);
}

// With three hits, stepping back from 0 wraps to 2 and stepping forward from 2 wraps to 0. A step
// of 0 stays put.
TEST_F(WorkspaceSearchTest, StepsWrapAroundBothEnds_TypingStartsAtTheFirstHit) {
  setHistory({row("user", "key"), row("assistant", "key key")});
  open();
  controller->moveSearch(0, QStringLiteral("KEY"));
  ASSERT_EQ(controller->searchHitCount(), 3);
  struct Step {
    int step;
    int expected;
  };
  const std::vector<Step> steps{{-1, 2}, {1, 0}, {1, 1}, {1, 2}, {1, 0}, {0, 0}};
  for (const Step& step : steps) {
    controller->moveSearch(step.step, std::nullopt);
    EXPECT_EQ(controller->searchHit(), step.expected) << step.step;
  }
  // After moving to hit 1, typing again (trailing blank included) starts over at hit 0.
  controller->moveSearch(1, std::nullopt);
  controller->moveSearch(0, QStringLiteral("key "));
  EXPECT_EQ(controller->searchHit(), 0);

  // The view leaves the newest reply for the hit; every move is a new generation.
  controller->followLatest = true;
  // A move is checked by the generation rising and by `followLatest` being turned off.
  const int generation = controller->searchGeneration();
  controller->moveSearch(1, std::nullopt);
  EXPECT_FALSE(controller->followLatest);
  EXPECT_GT(controller->searchGeneration(), generation);
  // Without hits the position stays at 0 and the view where it is.
  controller->followLatest = true;
  // With no hits, a step leaves the position at 0 and does not touch `followLatest`.
  controller->moveSearch(0, QStringLiteral("nothing"));
  controller->moveSearch(1, std::nullopt);
  EXPECT_EQ(controller->searchHit(), 0);
  EXPECT_TRUE(controller->followLatest);
}

// The position reads as 0 with one hit, yet returns to 2 when three hits come back. So the stored
// position is clamped when read rather than overwritten.
TEST_F(WorkspaceSearchTest, TheCurrentHitIsClampedWhenTheHistoryShrinks) {
  setHistory({row("user", "a a a")});
  open();
  controller->moveSearch(0, QStringLiteral("a"));
  controller->moveSearch(-1, std::nullopt);
  ASSERT_EQ(controller->searchHit(), 2);
  setHistory({row("user", "a")});
  EXPECT_EQ(controller->searchHit(), 0);  // the only hit, whatever lay beyond it
  setHistory({row("user", "a a a")});
  EXPECT_EQ(controller->searchHit(), 2);
}

// Closing clears the query, and reopening starts at hit 0. A `changed` signal for the same
// conversation keeps the search open. Switching the draft, or a `changed` signal after
// `visibleConversation` moves, closes it.
TEST_F(WorkspaceSearchTest, ClosingOrShowingAnotherConversationResetsTheSearch) {
  setHistory({row("user", "abc abc")});
  open();
  controller->moveSearch(0, QStringLiteral("abc"));
  controller->moveSearch(1, std::nullopt);
  controller->toggleHistorySearch();
  EXPECT_FALSE(controller->searchOpen);
  EXPECT_TRUE(controller->searchQuery().isEmpty());
  controller->toggleHistorySearch();
  EXPECT_EQ(controller->searchHit(), 0);

  controller->moveSearch(0, QStringLiteral("abc"));
  // The same conversation changing keeps the search open.
  emit controller->workspace().changed();
  EXPECT_TRUE(controller->searchOpen);
  // Another conversation, by the composer's switch or by the state itself, closes it.
  controller->switchDraft(QStringLiteral("c2"), Json::array());
  EXPECT_FALSE(controller->searchOpen);
  EXPECT_TRUE(controller->searchQuery().isEmpty());

  open();
  controller->moveSearch(0, QStringLiteral("abc"));
  controller->workspace().visibleConversation = QStringLiteral("c3");
  emit controller->workspace().changed();
  EXPECT_FALSE(controller->searchOpen);
}

}  // namespace
}  // namespace halvex::testing
