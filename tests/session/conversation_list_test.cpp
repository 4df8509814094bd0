// The recent conversation list and history paging against the scripted service.

#include <gtest/gtest.h>

#include "app/session/conversation_history.h"
#include "app/session/conversation_list.h"
#include "tests/support/workspace_state_fixture.h"

namespace halvex::testing {
namespace {

using namespace std::chrono_literals;

// Messages PREFIX+FROM .. PREFIX+TO, oldest first.
Json messageRows(const std::string& prefix, int from, int to) {
  // Gives an empty array when to is below from; every row is a user message with the same content,
  // so only the ids tell rows apart.
  Json rows = Json::array();
  for (int i = from; i <= to; ++i) {
    rows.push_back(Json{{"id", prefix + std::to_string(i)}, {"role", "user"}, {"content", "text"}});
  }
  return rows;
}

QString idAt(const std::vector<Json>& rows, std::size_t index) {
  // vector::at throws on an index past the end, failing the test instead of reading out of range.
  return QString::fromStdString(rows.at(index).at("id").get<std::string>());
}

class ConversationListTest : public WorkspaceStateTest {
 protected:
  void SetUp() override {
    storeToken();
    scriptAccount();
    state = startedState();
    ASSERT_EQ(state->userId, QStringLiteral("u1"));
    // list and history point into state and stay valid only while state lives.
    list = &state->conversations();
    history = &state->history();
  }

  std::unique_ptr<WorkspaceState> state;
  ConversationList* list = nullptr;
  ConversationHistory* history = nullptr;
};

TEST_F(ConversationListTest, PagesFiftyAtATimeWithBeforeUntilAShortPage) {
  // The three routes answer one request each, in turn: a full page of 50, another full page, then
  // an empty one.
  service.on("GET", "/api/v1/conversations/c1/messages").data(messageRows("m", 51, 100)).times(1);
  service.on("GET", "/api/v1/conversations/c1/messages").data(messageRows("m", 1, 50)).times(1);
  service.on("GET", "/api/v1/conversations/c1/messages").data(Json::array()).times(1);

  runTask(history->selectConversation(Json{{"id", "c1"}}));
  EXPECT_EQ(state->visibleConversation, QStringLiteral("c1"));
  // A full first page of 50 means more may exist, so hasEarlier is set and the anchor is the
  // oldest row shown, m51.
  ASSERT_EQ(state->history().messages().size(), 50u);
  EXPECT_TRUE(history->hasEarlier);
  EXPECT_EQ(history->historyAnchor, QStringLiteral("m51"));
  EXPECT_FALSE(history->loadingConversation);

  runTask(history->loadEarlier());
  // The earlier page goes in front: m1..m50, then m51..m100.
  ASSERT_EQ(state->history().messages().size(), 100u);
  EXPECT_EQ(idAt(state->history().messages(), 0), QStringLiteral("m1"));
  EXPECT_EQ(idAt(state->history().messages(), 50), QStringLiteral("m51"));
  EXPECT_TRUE(history->hasEarlier);
  EXPECT_EQ(history->historyAnchor, QStringLiteral("m51"));  // earlier pages keep the anchor

  runTask(history->loadEarlier());  // exactly 100 messages: the next page is empty
  EXPECT_EQ(state->history().messages().size(), 100u);
  EXPECT_FALSE(history->hasEarlier);
  runTask(history->loadEarlier());  // ended: asks nothing more

  const auto sent = service.requests("GET", "/api/v1/conversations/c1/messages");
  ASSERT_EQ(sent.size(), 3u);
  // Each earlier page asks for rows before the oldest one held: m51 after the first page, then m1.
  EXPECT_EQ(sent[0].target, "/api/v1/conversations/c1/messages?limit=50");
  EXPECT_EQ(sent[1].target, "/api/v1/conversations/c1/messages?limit=50&before=m51");
  EXPECT_EQ(sent[2].target, "/api/v1/conversations/c1/messages?limit=50&before=m1");
  EXPECT_TRUE(notices.empty());
}

TEST_F(ConversationListTest, EarlierPageOfKnownRowsEndsPagingAndAFailureKeepsItOpen) {
  service.on("GET", "/api/v1/conversations/c1/messages").data(messageRows("m", 51, 100)).times(1);
  service.on("GET", "/api/v1/conversations/c1/messages").error(500, "INTERNAL").times(1);
  service.on("GET", "/api/v1/conversations/c1/messages").data(messageRows("m", 51, 100)).times(1);
  runTask(history->selectConversation(Json{{"id", "c1"}}));

  runTask(history->loadEarlier());
  // The failed page posts one notice, but hasEarlier stays true and loadingEarlier is cleared, so
  // scrolling up can retry.
  EXPECT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices.back(), QStringLiteral("历史消息加载失败，请向上滚动重试"));
  EXPECT_TRUE(history->hasEarlier);
  EXPECT_FALSE(history->loadingEarlier());

  // The retry returns m51..m100 again; every row is already held, so nothing is added and paging
  // ends.
  runTask(history->loadEarlier());
  EXPECT_EQ(state->history().messages().size(), 50u);
  EXPECT_FALSE(history->hasEarlier);
}

TEST_F(ConversationListTest, HistoryQueryOrderAndEncoding) {
  // limit comes first, then before, then after, with absent parts left out; values are
  // percent-encoded, so a space becomes %20 and & becomes %26.
  EXPECT_EQ(historyPageQuery(std::nullopt, std::nullopt), QStringLiteral("limit=50"));
  EXPECT_EQ(historyPageQuery(QStringLiteral("a b&c"), QStringLiteral("z")),
            QStringLiteral("limit=50&before=a%20b%26c&after=z"));
}

// A selection overtaken by another leaves no trace, whether its answer is a page or a failure.
TEST_F(ConversationListTest, LateAnswerAfterSwitchingIsDropped) {
  for (bool slowFails : {false, true}) {
    SCOPED_TRACE(slowFails ? "slow failure" : "slow page");
    // Routes and notices are reset each round so the two cases share nothing.
    service.clearRoutes();
    notices.clear();
    auto slow = service.on("GET", "/api/v1/conversations/a/messages");
    if (slowFails) {
      // The answer for a is held 300ms, long enough for the selection of b to finish first.
      slow.error(500, "INTERNAL").delay(300ms);
    } else {
      slow.data(messageRows("a", 1, 3)).delay(300ms);
    }
    service.on("GET", "/api/v1/conversations/b/messages").data(messageRows("b", 1, 2));

    auto first = history->selectConversation(Json{{"id", "a"}});
    // loadingConversation is set before the first selection waits for its answer.
    EXPECT_EQ(history->loadingConversation, QStringLiteral("a"));
    runTask(history->selectConversation(Json{{"id", "b"}}));
    runTask(std::move(first));
    // Runs the event loop for 400ms, past the 300ms delay, so the late answer has arrived before
    // the checks.
    spinUntil([] { return false; }, 400ms);

    EXPECT_EQ(state->visibleConversation, QStringLiteral("b"));
    ASSERT_EQ(state->history().messages().size(), 2u);
    EXPECT_EQ(idAt(state->history().messages(), 0), QStringLiteral("b1"));
    EXPECT_FALSE(history->loadingConversation);
    // A stale failure must not post a notice either.
    EXPECT_TRUE(notices.empty());
    // Reset for the next case: showing "b" again would only mark it read.
    state->visibleConversation.clear();
  }
}

TEST_F(ConversationListTest, FailedSelectionKeepsThePreviousConversation) {
  service.on("GET", "/api/v1/conversations/c1/messages").data(messageRows("m", 1, 2));
  service.on("GET", "/api/v1/conversations/c2/messages").error(500, "INTERNAL");
  runTask(history->selectConversation(Json{{"id", "c1"}}));
  // The failed load of c2 leaves c1 shown with its two messages and posts one notice.
  runTask(history->selectConversation(Json{{"id", "c2"}}));
  EXPECT_EQ(state->visibleConversation, QStringLiteral("c1"));
  EXPECT_EQ(state->history().messages().size(), 2u);
  EXPECT_FALSE(history->loadingConversation);
  EXPECT_EQ(notices.size(), 1u);
}

TEST_F(ConversationListTest, NewConversationMovesToTopAndKeepsItsFields) {
  // Two rows share id b; the list ends with two entries, and the b that survives is the first,
  // with its title, pin and creation time.
  state->conversations().replaceTasks({Json{{"id", "a"}, {"title", "甲"}},
                        Json{{"id", "b"}, {"title", "乙"}, {"pinned", true}, {"created_at", "2026-01-01T00:00:00Z"}},
                        Json{{"id", "b"}, {"title", "重复"}}});
  // The incoming row carries only updated_at; the other fields are kept from the existing b.
  list->placeConversationFirst(Json{{"id", "b"}, {"updated_at", "2026-02-01T00:00:00Z"}});
  ASSERT_EQ(state->conversations().tasks().size(), 2u);
  const Json& top = state->conversations().tasks()[0];
  EXPECT_EQ(top.at("title"), "乙");
  EXPECT_EQ(top.at("pinned"), true);
  EXPECT_EQ(top.at("created_at"), "2026-01-01T00:00:00Z");
  EXPECT_EQ(top.at("updated_at"), "2026-02-01T00:00:00Z");
  EXPECT_EQ(idAt(state->conversations().tasks(), 1), QStringLiteral("a"));

  // An unknown id is inserted at the top as a new row, growing the list to three.
  list->placeConversationFirst(Json{{"id", "new"}, {"title", "新任务"}, {"pinned", false}});
  EXPECT_EQ(idAt(state->conversations().tasks(), 0), QStringLiteral("new"));
  EXPECT_EQ(state->conversations().tasks().size(), 3u);
  // A row without an id is rejected with std::invalid_argument.
  EXPECT_THROW(list->placeConversationFirst(Json{{"title", "无编号"}}), std::invalid_argument);
}

TEST_F(ConversationListTest, SyncReplacesTheListAndRefetchesWhenAConversationArrivesMeanwhile) {
  service.clearRoutes();
  // The first fetch is delayed 150ms and answers once with the old list; later fetches also see
  // the new conversation.
  service.on("GET", "/api/v1/conversations").data(Json::array({Json{{"id", "old"}}})).delay(150ms).times(1);
  service.on("GET", "/api/v1/conversations").data(Json::array({Json{{"id", "new"}}, Json{{"id", "old"}}}));
  service.clearRequests();

  auto sync = list->syncRecentTasks();
  EXPECT_TRUE(state->recentSyncing);
  runTask(list->syncRecentTasks());  // a second sync while one runs does nothing
  // Waits until the first request is out, so the local insert below lands while that fetch is
  // pending.
  ASSERT_TRUE(spinUntil([&] { return count("GET", "/api/v1/conversations") == 1; }));
  list->placeConversationFirst(Json{{"id", "new"}, {"title", "新任务"}});
  runTask(std::move(sync));

  // The insert during the fetch makes the sync fetch again instead of overwriting it; the second
  // answer already holds new, and success is announced once.
  EXPECT_EQ(count("GET", "/api/v1/conversations"), 2u);
  ASSERT_EQ(state->conversations().tasks().size(), 2u);
  EXPECT_EQ(idAt(state->conversations().tasks(), 0), QStringLiteral("new"));
  EXPECT_FALSE(state->recentSyncing);
  EXPECT_EQ(notices, std::vector<QString>{QStringLiteral("最近任务已同步")});
}

TEST_F(ConversationListTest, SyncOvertakenEveryTimeGivesUpAfterBoundedRounds) {
  service.clearRoutes();
  // Every fetch takes 100ms and returns an empty list.
  service.on("GET", "/api/v1/conversations").data(Json::array()).delay(100ms);
  service.clearRequests();

  auto sync = list->syncRecentTasks();
  // Each round waits for the round-th request, then inserts a local row while it is pending, so
  // every fetch is overtaken.
  for (int round = 1; round <= ConversationList::kMaxSyncRounds; ++round) {
    ASSERT_TRUE(spinUntil([&] { return count("GET", "/api/v1/conversations") == static_cast<std::size_t>(round); }));
    list->placeConversationFirst(Json{{"id", "local-" + std::to_string(round)}});
  }
  runTask(std::move(sync));
  // Spins 200ms, twice the fetch delay, to show that no further request follows the last round.
  spinUntil([] { return false; }, 200ms);

  // After kMaxSyncRounds overtaken fetches the sync stops, clears recentSyncing and reports
  // failure, keeping the local rows rather than applying the empty answers.
  EXPECT_EQ(count("GET", "/api/v1/conversations"), static_cast<std::size_t>(ConversationList::kMaxSyncRounds));
  EXPECT_FALSE(state->recentSyncing);
  EXPECT_EQ(idAt(state->conversations().tasks(), 0), QStringLiteral("local-5"));  // local changes kept
  EXPECT_EQ(notices, std::vector<QString>{QStringLiteral("同步失败，请稍后重试")});
}

TEST_F(ConversationListTest, SyncWithoutAccountDoesNothing) {
  // An empty userId means signed out: no request, no syncing flag and no notice.
  state->userId.clear();
  service.clearRequests();
  runTask(list->syncRecentTasks());
  EXPECT_EQ(count("GET", "/api/v1/conversations"), 0u);
  EXPECT_FALSE(state->recentSyncing);
  EXPECT_TRUE(notices.empty());
}

TEST_F(ConversationListTest, UnreadMarksFollowWhatTheUserIsLookingAt) {
  service.on("GET", "/api/v1/conversations/c1/messages").data(messageRows("m", 1, 1));
  // c2 answers after 150ms, so the test can look while its load is still running.
  service.on("GET", "/api/v1/conversations/c2/messages").data(messageRows("n", 1, 1)).delay(150ms);
  runTask(history->selectConversation(Json{{"id", "c1"}}));
  EXPECT_EQ(list->visibleTaskId(), QStringLiteral("c1"));

  list->markTaskCompleted(QStringLiteral("c1"));  // looked at: not unread
  list->markTaskCompleted(QStringLiteral("c2"));
  EXPECT_EQ(state->conversations().unreadTasks(), std::set<QString>{QStringLiteral("c2")});

  // With the message centre open no conversation counts as visible, so completing c1 marks it
  // unread.
  state->navigation().setAnnouncementsOpen(true);
  EXPECT_FALSE(list->visibleTaskId());
  list->markTaskCompleted(QStringLiteral("c1"));  // hidden by the message centre: unread
  EXPECT_TRUE(state->conversations().isUnread(QStringLiteral("c1")));
  runTask(history->selectConversation(Json{{"id", "c1"}}));  // already shown: marks it read
  EXPECT_FALSE(state->navigation().announcementsOpen());
  EXPECT_FALSE(state->conversations().isUnread(QStringLiteral("c1")));

  auto opening = history->selectConversation(Json{{"id", "c2"}});
  EXPECT_FALSE(list->visibleTaskId());  // nothing counts as looked at while a load runs
  runTask(std::move(opening));
  EXPECT_EQ(list->visibleTaskId(), QStringLiteral("c2"));
  // Opening c2 cleared its unread mark, leaving the set empty.
  EXPECT_TRUE(state->conversations().unreadTasks().empty());
}

TEST_F(ConversationListTest, VisitsDropTheForwardPart) {
  const VisitHistory& visits = state->navigation().visits();
  const int before = static_cast<int>(visits.visits().size());
  state->visibleConversation = QStringLiteral("x");
  list->recordVisit();
  // Recording the same conversation twice in a row adds one entry.
  list->recordVisit();
  EXPECT_EQ(static_cast<int>(visits.visits().size()), before + 1);
  state->visibleConversation = QStringLiteral("y");
  list->recordVisit();
  // After y the index is before + 1; moving back two lands on the entry before x, at index before
  // - 1.
  state->navigation().moveTo(visits.index() - 2);
  state->visibleConversation = QStringLiteral("z");
  // Recording z drops x and y ahead of the index and appends z at index before, so the size is
  // before + 1 again.
  list->recordVisit();
  EXPECT_EQ(static_cast<int>(visits.visits().size()), before + 1);
  EXPECT_EQ(visits.visits().back().conversationId, QStringLiteral("z"));
  EXPECT_EQ(visits.index(), before);
}

}  // namespace
}  // namespace halvex::testing
