/*
 * Tests how the chat view turns conversation history and an in-flight turn into rows, and a few
 * helpers beside that. The row tests check four things: how rows are counted and indexed, how
 * stable row keys are built, which skill proposals and clarifications show, and where search hits
 * fall. The draft tests check quoting, insertion, table appends and the 8000-character limit in
 * the composer. The last test builds a project run and checks the shell entries that
 * ChatMessageRows and ChatMessageModel derive from it as its terminal output grows and then ends.
 */
#include <gtest/gtest.h>

#include <QMenu>  // chat_message_rows.h reaches a QPointer<QMenu>

#include "app/features/chat/view/chat_reply_actions.h"
#include "app/features/chat/view/chat_rows.h"
#include "app/features/chat/message/chat_message_model.h"
#include "app/features/chat/view/chat_message_rows.h"
#include "app/features/chat/view/chat_view.h"
#include "app/features/runs/project_run.h"
#include "tests/support/coro_test.h"
#include "app/session/chat_turn.h"

namespace halvex::testing {
namespace {

// Builds a shared ChatTurn from UTF-8 key and content with no draft files; every other field is
// fixed, so tests vary only the key and the content.
TurnHandle turn(const char* key, const char* content) {
  return std::make_shared<ChatTurn>(QStringLiteral("c1"), QString::fromUtf8(key), QString::fromUtf8(content),
                                    noDraftFiles(), QStringLiteral("m1"));
}

// With 3 history rows and a pending turn holding 2 queued turns, the count is 3 + user + reply + 2
// = 7. Index 6 is queued item 6 - 3 - 2 = 1. Without a pending turn, index 5 still reads as
// history.
TEST(ChatRowsTest, IndexesAndCount_HistoryThenPendingUserReplyAndQueue) {
  auto pending = turn("k1", "问题");
  pending->queued.push_back(turn("k2", "排队一"));
  pending->queued.push_back(turn("k3", "排队二"));
  EXPECT_EQ(chatItemCount(3, nullptr), 3);
  EXPECT_EQ(chatItemCount(3, pending.get()), 7);
  EXPECT_EQ(chatRowAt(2, 3, true).kind, ChatRowKind::History);
  EXPECT_EQ(chatRowAt(3, 3, true).kind, ChatRowKind::PendingUser);
  EXPECT_EQ(chatRowAt(4, 3, true).kind, ChatRowKind::PendingReply);
  EXPECT_EQ(chatRowAt(6, 3, true).kind, ChatRowKind::Queued);
  EXPECT_EQ(chatRowAt(6, 3, true).item, 1);
  EXPECT_EQ(chatRowAt(5, 3, false).kind, ChatRowKind::History);
}

// Keys are compared across the moment a turn ends, so a pending row and the history row that
// replaces it share one key.
TEST(ChatRowsTest, RowKeys_LetPendingRowsLiveOnAsTheirHistoryRows) {
  const std::vector<Json> before{
      Json{{"id", "a1"}, {"role", "assistant"}, {"content", "你好"}},
      Json{{"role", "assistant"}, {"content", "无编号"}},
  };
  auto pending = turn("key-7", "再问");
  pending->queued.push_back(turn("key-8", "排队"));
  // After the reply finished, the history holds the turn's two messages.
  const std::vector<Json> after{
      before[0], before[1],
      Json{{"id", "u9"}, {"role", "user"}, {"content", "再问"}},
      Json{{"id", "r9"}, {"role", "assistant"}, {"request_id", "key-7"}, {"content", "答"}},
  };
  // The pending user row at index 2 matches the user message that lands at index 2, and the
  // pending reply matches the assistant message whose request_id equals the turn key.
  EXPECT_EQ(chatRowKey(before, pending.get(), 2), chatRowKey(after, nullptr, 2));
  EXPECT_EQ(chatRowKey(before, pending.get(), 3), chatRowKey(after, nullptr, 3));
  // A user message's key holds its index and content; an id or the index stands for the rest.
  EXPECT_NE(chatRowKey(after, nullptr, 2), chatRowKey(std::vector<Json>{Json{{"role", "user"}, {"content", "别的"}}}, nullptr, 0));
  // A message with an id keys differently from one without, even when both are assistant messages.
  EXPECT_NE(chatRowKey(before, nullptr, 0), chatRowKey(before, nullptr, 1));
  // An assistant message without an id is keyed by its index alone, so its content and the
  // contents of earlier messages do not matter.
  EXPECT_EQ(chatRowKey(before, nullptr, 1), chatRowKey(std::vector<Json>{Json{}, Json{{"role", "assistant"}}}, nullptr, 1));
  // A queued turn is keyed like a user message at its index.
  const std::vector<Json> withQueuedSent{before[0], before[1], after[2], after[3],
                                         Json{{"role", "user"}, {"content", "排队"}}};
  // The queued turn at index 4 matches a later user message with the same content at the same
  // index.
  EXPECT_EQ(chatRowKey(before, pending.get(), 4), chatRowKey(withQueuedSent, nullptr, 4));
  // A user message without content counts as the empty text.
  EXPECT_EQ(chatRowKey(std::vector<Json>{Json{{"role", "user"}}}, nullptr, 0),
            chatRowKey(std::vector<Json>{Json{{"role", "user"}, {"content", ""}}}, nullptr, 0));
}

TEST(ChatRowsTest, SkillProposalAndClarification_Rules) {
  const Json proposal{{"id", "s1"}, {"role", "assistant"}, {"content", "不显示"},
                      {"skill_proposal", {{"name", "抖音分析"}, {"state", "pending"}, {"fee", 0}}}};
  // A proposal counts only while its state is pending; the done proposal below does not.
  EXPECT_TRUE(isPendingSkillProposal(proposal));
  EXPECT_FALSE(isPendingSkillProposal(Json{{"role", "assistant"}, {"skill_proposal", {{"state", "done"}}}}));
  // A zero fee gives the free line; a fee of 12 gives a line naming that amount.
  EXPECT_EQ(skillProposalFeeLine(proposal["skill_proposal"]), QStringLiteral("本次技能调用免费"));
  EXPECT_EQ(skillProposalFeeLine(Json{{"fee", 12}}), QStringLiteral("成功后扣 12 算力"));

  const Json question{{"role", "assistant"},
                      {"question", {{"question", "选哪个？"}, {"options", Json::array({"甲", 3, "乙"})}}}};
  const std::vector<Json> history{Json{{"role", "user"}, {"content", "问"}}, question};
  // The trailing question is open only while no reply streams; the third argument true closes it.
  EXPECT_TRUE(isOpenClarification(history, 1, false));
  EXPECT_FALSE(isOpenClarification(history, 1, true));
  // A question followed by another message is no longer open.
  EXPECT_FALSE(isOpenClarification(std::vector<Json>{question, history[0]}, 0, false));
  // Only string options are kept, so the number 3 is dropped.
  EXPECT_EQ(clarificationOptions(question), (std::vector<QString>{QStringLiteral("甲"), QStringLiteral("乙")}));
}

TEST(ChatRowsTest, SearchHits_PerOccurrenceCaseInsensitive_PendingRowsAfterTheHistory) {
  // Hits are (row, occurrence) pairs: "Alpha alpha" yields two hits in row 0, and "beta" yields
  // none.
  const std::vector<Json> history{Json{{"content", "Alpha alpha"}}, Json{{"content", "beta"}}};
  auto pending = turn("k", "ALPHA?");
  pending->reply = QStringLiteral("no");
  const auto hits = conversationHits(history, pending.get(), true, QStringLiteral("alpha"));
  // The pending user row sits at index 2, right after the two history rows, and its "ALPHA?"
  // matches regardless of case; the reply "no" at row 3 adds nothing.
  EXPECT_EQ(hits, (std::vector<std::pair<int, int>>{{0, 0}, {0, 1}, {2, 0}}));
  // An empty query yields no hits.
  EXPECT_TRUE(conversationHits(history, nullptr, false, QString()).empty());
}

TEST(ChatRowsTest, SearchHits_ThePendingTurnCountsOnlyWhileItStreamsOrHasReplyOrActivity) {
  // With one history row, the pending user row is 1, the reply is 2 and the queued turn is 3.
  const std::vector<Json> history{Json{{"content", "key"}}};
  struct Case {
    const char* name;
    bool streaming;
    const char* reply;
    bool activity;
    std::vector<std::pair<int, int>> expected;
  };
  // When the turn is idle with no reply and no activity, all of its rows drop out of search; the
  // reply row at index 2 only hits when its text contains the query.
  const std::vector<Case> cases{
      {"idle, nothing delivered yet", false, "", false, {{0, 0}}},
      {"streaming", true, "", false, {{0, 0}, {1, 0}, {3, 0}}},
      {"a reply", false, "the KEY", false, {{0, 0}, {1, 0}, {2, 0}, {3, 0}}},
      {"activity lines", false, "", true, {{0, 0}, {1, 0}, {3, 0}}},
  };
  for (const Case& c : cases) {
    auto pending = turn("k", "key?");
    pending->reply = QString::fromUtf8(c.reply);
    if (c.activity) pending->workLog.push_back(QStringLiteral("读取文件"));
    pending->queued.push_back(turn("q", "also a key"));
    EXPECT_EQ(conversationHits(history, pending.get(), c.streaming, QStringLiteral("key")), c.expected) << c.name;
  }
}

TEST(DraftInsertionTest, QuoteAndInsertRules) {
  struct Case {
    const char* name;
    QString draft;
    DraftSelection selection;
    QString text;
    bool quote;
    QString expected;
    int caret;
  };
  const std::vector<Case> cases{
      {"quote two lines into empty draft", "", {}, "一行\n二行", true, "> 一行\n> 二行\n\n", 11},
      {"quote after a letter gets a line break first", "abc", DraftSelection::collapsed(3), "x", true, "abc\n> x\n\n", 9},
      {"quote right after a line break", "abc\n", DraftSelection::collapsed(4), "x", true, "abc\n> x\n\n", 9},
      {"insert replaces the selection", "hello world", {6, 11}, "there", false, "hello there", 11},
      {"no selection appends at the end", "ab", {}, "cd", false, "abcd", 4},
  };
  for (const Case& c : cases) {
    const auto result = draftWithInsertion(ComposerValue{c.draft, c.selection}, c.text, c.quote);
    ASSERT_TRUE(result) << c.name;
    EXPECT_EQ(result->text, c.expected) << c.name;
    EXPECT_EQ(result->selection, DraftSelection::collapsed(c.caret)) << c.name;
  }
}

TEST(DraftInsertionTest, EightThousandUserPerceivedCharacters_IsTheLimit) {
  // A family emoji is one character of seven code points: 7999 of them plus one letter fit.
  const QString family = QString::fromUtf8("👨‍👩‍👧");
  QString draft;
  for (int index = 0; index < 7999; ++index) draft += family;
  EXPECT_TRUE(draftWithInsertion(ComposerValue{draft, {}}, QStringLiteral("a"), false));
  // 7999 + 1 = 8000 characters fit; 7999 + 2 = 8001 are rejected, and the whole insert fails
  // rather than being cut short.
  EXPECT_FALSE(draftWithInsertion(ComposerValue{draft, {}}, QStringLiteral("ab"), false));
  // Adding a table obeys the same limit.
  EXPECT_FALSE(draftWithTable(draft, QStringLiteral("|a|")));
}

TEST(DraftInsertionTest, AddingATable) {
  // An empty draft gets just the table and a newline; a non-empty draft gets a blank line before
  // the table. The caret always lands at the end of the new text.
  EXPECT_EQ(draftWithTable(QString(), QStringLiteral("|a|b|"))->text, QStringLiteral("|a|b|\n"));
  const auto added = draftWithTable(QStringLiteral("草稿"), QStringLiteral("|a|"));
  EXPECT_EQ(added->text, QStringLiteral("草稿\n\n|a|\n"));
  EXPECT_EQ(added->selection, DraftSelection::collapsed(static_cast<int>(added->text.size())));
}

TEST(ChatRowsTest, ARunsCommands_ShowFinishedAndTheRunningOneAsItsOutputGrows) {
  auto reply = turn("k1", "整理文件夹");
  auto run = std::make_shared<runs::ProjectRun>(nullptr);
  // The work record must exist before a command can be recorded into it.
  run->workRecord.emplace(QString(), QString(), std::function<void()>());
  // The output's first line carries the exit code that later appears as 0 on the finished entry.
  runTask(run->workRecord->recordCommand(QStringLiteral("ls"), QStringLiteral("退出码：0\na.txt\n")));
  run->terminalCommand = QStringLiteral("make");
  // Empty but present output marks the command as running.
  run->terminalOutput = QString();
  reply->run = run;

  ChatMessageInputs inputs;
  inputs.isUser = false;
  ChatMessageRows::addRunCommands(inputs, *reply);
  // The empty arguments leave only the run's shell entries to derive.
  auto derived = ChatMessageModel::derive(inputs, {}, {}, TargetPlatform::Windows);
  ASSERT_EQ(derived.shellEntries.size(), 2u);
  EXPECT_EQ(derived.shellEntries[0].command, "ls");
  EXPECT_EQ(derived.shellEntries[0].exitCode, 0);
  EXPECT_TRUE(derived.shellEntries[1].running) << "a command that just started shows before it has output";
  EXPECT_EQ(derived.shellEntries[1].command, "make");

  // The running entry's result mirrors the terminal output as it grows.
  run->terminalOutput = QStringLiteral("[1/2] compiling\n");
  ChatMessageInputs later;
  ChatMessageRows::addRunCommands(later, *reply);
  derived = ChatMessageModel::derive(later, {}, {}, TargetPlatform::Windows);
  ASSERT_EQ(derived.shellEntries.size(), 2u);
  EXPECT_EQ(derived.shellEntries[1].result, "[1/2] compiling\n");

  // Once the terminal command and its output are cleared, only the recorded command remains and no
  // terminal output is passed on.
  run->terminalCommand.reset();
  run->terminalOutput.reset();
  ChatMessageInputs finished;
  ChatMessageRows::addRunCommands(finished, *reply);
  EXPECT_FALSE(finished.terminalOutput);
  EXPECT_EQ(finished.shellEntries.size(), 1u);
}

}  // namespace
}  // namespace halvex::testing
