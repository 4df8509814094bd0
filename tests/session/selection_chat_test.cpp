// The side chat against the scripted service: the side conversation made once, the quoted
// content, the length and model checks, the retry key, a passage chosen during a question, and a
// chat disposed of while its question is out.

#include <gtest/gtest.h>

#include "app/core/async/detached.h"
#include "app/session/selection_chat.h"
#include "tests/support/coro_test.h"
#include "tests/support/service_fixture.h"

namespace halvex::testing {
namespace {

using namespace std::chrono_literals;

// Conversation creation always returns side-1. answerQuestions scripts the reply, and asked and
// created read back the recorded requests.
class SelectionChatTest : public ScriptedServiceTest {
 protected:
  SelectionChatTest() {
    service.on("POST", "/api/v1/conversations").data(Json{{"id", "side-1"}, {"title", "侧边聊天"}});
  }
  void answerQuestions() {
    service.on("POST", "/api/v1/conversations/side-1/messages").data(Json{{"content", "回答"}});
  }
  std::vector<RecordedRequest> asked() const { return service.requests("POST", "/api/v1/conversations/side-1/messages"); }
  std::vector<RecordedRequest> created() const { return service.requests("POST", "/api/v1/conversations"); }

  SelectionChat chat;
};

TEST_F(SelectionChatTest, AQuotedQuestionMakesTheSideConversationOnceAndRecordsTheExchange) {
  answerQuestions();
  chat.select(QStringLiteral("第一段原文"));
  // The question carries surrounding spaces; both the title and the sent content use the trimmed
  // text.
  chat.setInput(QStringLiteral("  这是什么意思？ "));
  runTask(chat.send(&api, QStringLiteral("halvex-pro")));
  ASSERT_EQ(created().size(), 1u);
  // The title is the fixed prefix, " · ", and the trimmed question.
  EXPECT_EQ(created()[0].json()["title"], "侧边聊天 · 这是什么意思？");
  ASSERT_EQ(asked().size(), 1u);
  // The content is the quote line prefix, the quote, a blank line, then the question.
  EXPECT_EQ(asked()[0].json()["content"], "引用原文：\n第一段原文\n\n这是什么意思？");
  EXPECT_EQ(asked()[0].json()["model_id"], "halvex-pro");
  EXPECT_TRUE(asked()[0].header("idempotency-key").has_value());
  ASSERT_EQ(chat.exchanges().size(), 1u);
  EXPECT_EQ(chat.exchanges()[0].quote, QStringLiteral("第一段原文"));
  EXPECT_EQ(chat.exchanges()[0].reply, QStringLiteral("回答"));
  // After a success the quote and input are cleared and sending ends.
  EXPECT_TRUE(chat.quote().isEmpty());
  EXPECT_TRUE(chat.input.isEmpty());
  EXPECT_FALSE(chat.sending());

  chat.setInput(QStringLiteral("再问一次"));
  runTask(chat.send(&api, QStringLiteral("halvex-pro")));
  // The second question reuses side-1 without creating it again. With no quote its content is the
  // bare question, and it gets a key of its own.
  EXPECT_EQ(created().size(), 1u);
  ASSERT_EQ(asked().size(), 2u);
  EXPECT_EQ(asked()[1].json()["content"], "再问一次");
  EXPECT_NE(asked()[1].header("idempotency-key"), asked()[0].header("idempotency-key"));
}

// The limit counts the quote's prefix and line breaks; a 100,000-character selection is refused
// whole, and a missing model refuses whatever the length. Nothing is sent for a refusal.
TEST_F(SelectionChatTest, LengthAndModelChecks) {
  answerQuestions();
  // An empty error means the send must go through.
  struct Case {
    const char* name;
    QString quote;
    QString question;
    QString model;
    std::optional<QString> error;
  };
  const QString tooLong = QStringLiteral("引用和问题合计超过 8000 字，请缩短后发送");
  // In the prefix case the prefix's five characters, one line break, "q" and two more breaks add
  // 9, so 7992 + 9 = 8001 is refused.
  const Case cases[] = {
      {"8000 without quote", {}, QString(8000, QLatin1Char('a')), QStringLiteral("m"), std::nullopt},
      {"8001 without quote", {}, QString(8001, QLatin1Char('a')), QStringLiteral("m"), tooLong},
      {"prefix counts", QStringLiteral("q"), QString(8001 - 9, QLatin1Char('a')), QStringLiteral("m"), tooLong},
      {"100,000 selection", QString(100000, QChar(0x5b57)), QStringLiteral("?"), QStringLiteral("m"), tooLong},
      {"no model", {}, QStringLiteral("短问题"), {}, QStringLiteral("请先选择对话模型")},
  };
  for (const Case& c : cases) {
    SelectionChat one;
    one.select(c.quote);
    one.setInput(c.question);
    // Creations and questions are summed before and after, so a refusal must add neither.
    const std::size_t before = asked().size() + service.requests("POST", "/api/v1/conversations").size();
    runTask(one.send(&api, c.model));
    const std::size_t after = asked().size() + service.requests("POST", "/api/v1/conversations").size();
    EXPECT_EQ(one.error(), c.error) << c.name;
    EXPECT_EQ(after > before, !c.error.has_value()) << c.name;
    // A refusal leaves the input and quote in place for editing.
    if (c.error) {
      EXPECT_EQ(one.input, c.question) << c.name;
      EXPECT_EQ(one.quote(), c.quote) << c.name;
    }
  }
}

// A failed question (a side conversation deleted on the service, say) keeps its input, quote and
// key; the retry skips the creation and sends the same key; another question gets a new one.
TEST_F(SelectionChatTest, AFailedQuestionRetriesUnderTheSameKey) {
  // The first two question posts fail, so both the first attempt and its retry fail; only the
  // changed question is answered.
  service.on("POST", "/api/v1/conversations/side-1/messages").error(404, "NOT_FOUND").times(2);
  answerQuestions();
  chat.select(QStringLiteral("原文"));
  chat.setInput(QStringLiteral("问题"));
  runTask(chat.send(&api, QStringLiteral("m")));
  ASSERT_TRUE(chat.error().has_value());
  EXPECT_FALSE(chat.error()->isEmpty());
  EXPECT_EQ(chat.input, QStringLiteral("问题"));
  EXPECT_EQ(chat.quote(), QStringLiteral("原文"));
  // The key of the failed request, which the retry must send again.
  const auto key = asked().back().header("idempotency-key");
  runTask(chat.send(&api, QStringLiteral("m")));
  // The side conversation id survives the failure, so creation is not repeated.
  EXPECT_EQ(created().size(), 1u);
  EXPECT_EQ(asked().back().header("idempotency-key"), key);
  chat.setInput(QStringLiteral("换个问题"));
  runTask(chat.send(&api, QStringLiteral("m")));
  EXPECT_NE(asked().back().header("idempotency-key"), key);
  EXPECT_FALSE(chat.error().has_value());
  // Only the third, successful question is recorded.
  EXPECT_EQ(chat.exchanges().size(), 1u);
}

TEST_F(SelectionChatTest, APassageChosenDuringTheQuestionStays) {
  // The 300 ms delay leaves room to choose another passage while the question is out.
  service.on("POST", "/api/v1/conversations/side-1/messages").data(Json{{"content", "慢回答"}}).delay(300ms);
  chat.select(QStringLiteral("旧段落"));
  chat.setInput(QStringLiteral("问"));
  bool done = false;
  startDetached([](SelectionChat* chat, ApiClient* api, bool* done) -> QCoro::Task<> {
    co_await chat->send(api, QStringLiteral("m"));
    *done = true;
  }(&chat, &api, &done));
  // sending() is engaged once the question has gone out.
  ASSERT_TRUE(spinUntil([&] { return chat.sending().has_value(); }));
  chat.select(QStringLiteral("新段落"));
  ASSERT_TRUE(spinUntil([&] { return done; }, 5s));
  // The passage chosen during the question survives its completion, while the exchange keeps the
  // quote that was actually sent.
  EXPECT_EQ(chat.quote(), QStringLiteral("新段落"));
  ASSERT_EQ(chat.exchanges().size(), 1u);
  EXPECT_EQ(chat.exchanges()[0].quote, QStringLiteral("旧段落"));
}

// A runner that never answers: disposing of the chat ends the wait, and nothing is recorded.
TEST_F(SelectionChatTest, DisposingDuringAQuestionDropsItsAnswer) {
  // The 10 s delay is far beyond the 3 s wait below, so only disposal can end the wait in time.
  service.on("POST", "/api/v1/conversations/side-1/messages").data(Json{{"content", "太迟"}}).delay(10s);
  // Allocated on the heap so it can be disposed and deleted explicitly. The detached task holds a
  // raw pointer, so deletion waits until that task is done.
  auto* side = new SelectionChat;
  side->setInput(QStringLiteral("问"));
  bool done = false;
  startDetached([](SelectionChat* chat, ApiClient* api, bool* done) -> QCoro::Task<> {
    co_await chat->send(api, QStringLiteral("m"));
    *done = true;
  }(side, &api, &done));
  // Waits until the question is posted or the side conversation exists, so disposal happens
  // mid-send.
  ASSERT_TRUE(spinUntil([&] { return !asked().empty() || side->conversationId().has_value(); }));
  side->dispose();
  EXPECT_TRUE(spinUntil([&] { return done; }, 3s));
  EXPECT_TRUE(side->exchanges().empty());
  EXPECT_FALSE(side->sending());
  delete side;
}

TEST(SelectionChatTitle, KeepsAnEmojiOrCombinedCharacterWhole) {
  // Both inputs are cut after 24 user-perceived characters: 23 'a' and the toned emoji, or the
  // combined e and 23 'x'. Neither sequence is split, although they differ in code units.
  const QString base(23, QLatin1Char('a'));
  const QString emoji = QStringLiteral("👍🏽");
  EXPECT_EQ(SelectionChat::titleFor(base + emoji + QStringLiteral("bc")), QStringLiteral("侧边聊天 · ") + base + emoji);
  const QString combined = QStringLiteral("e\u0301");
  EXPECT_EQ(SelectionChat::titleFor(combined + QString(30, QLatin1Char('x'))),
            QStringLiteral("侧边聊天 · ") + combined + QString(23, QLatin1Char('x')));
}

}  // namespace
}  // namespace halvex::testing
