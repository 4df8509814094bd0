// A reply's skill-use request and its suggested answers, and the window's task sandbox, against
// the scripted service.

#include "app/session/reply_answers.h"
#include "tests/session/turn_engine_fixture.h"

namespace halvex::testing {
namespace {

using namespace std::chrono_literals;

// The skill-decision endpoint for assistant message m2 in conversation c1.
const std::string kDecision = "/api/v1/conversations/c1/messages/m2/skill-decision";

// Extends TurnEngineTest with a history of a user question followed by an assistant message asking
// to use a skill, and records each scroll request's force flag.
class ReplyAnswersTest : public TurnEngineTest {
 protected:
  ReplyAnswersTest() {
    state.history().replaceMessages({Json{{"id", "m1"}, {"role", "user"}, {"content", "你好"}},
                                     Json{{"id", "m2"}, {"role", "assistant"}, {"content", "需要使用技能"}}});
    QObject::connect(&state, &WorkspaceState::scrollToLatestRequested, [this](bool force) { scrolls.push_back(force); });
  }
  ReplyAnswers answers{state, engine};
  std::vector<bool> scrolls;
};

TEST_F(ReplyAnswersTest, ASecondPressWhileTheFirstIsPostedSendsNothing_TheAllowedReplyIsShownAndScrolledTo) {
  // Delaying the POST by 150 ms keeps the first press in flight when the second arrives. The
  // refresh returns m2 with new content.
  service.on("POST", kDecision).delay(150ms).data(nullptr);
  service.on("GET", "/api/v1/conversations/c1/messages")
      .data(Json::array({Json{{"id", "m2"}, {"role", "assistant"}, {"content", "技能已完成"}}}));
  bool firstDone = false;
  auto first = [&]() -> QCoro::Task<> {
    co_await answers.decideSkillUse(QStringLiteral("m2"), true);
    firstDone = true;
  };
  startDetached(first());
  // m2 enters the pending set before the first task suspends on its POST; the second call sees it
  // and returns without sending.
  EXPECT_TRUE(state.skillDecisionsPending.count(QStringLiteral("m2")));
  runTask(answers.decideSkillUse(QStringLiteral("m2"), true));
  spinUntil([&] { return firstDone; }, 5s);
  ASSERT_TRUE(firstDone);
  EXPECT_EQ(service.requests("POST", kDecision).size(), 1u);
  // An allowed decision is posted as allow: true.
  EXPECT_EQ(service.requests("POST", kDecision).front().json(), (Json{{"allow", true}}));
  EXPECT_TRUE(state.skillDecisionsPending.empty());
  // The refresh replaced m2's content and kept the count at two messages.
  ASSERT_EQ(state.history().messages().size(), 2u);
  EXPECT_EQ(state.history().messages().back()["content"], "技能已完成");
  // Exactly one scroll, forced, after the allowed decision.
  EXPECT_EQ(scrolls, (std::vector<bool>{true}));
}

TEST_F(ReplyAnswersTest, ARefusalRefreshesWithoutScrolling_AFailureIsShownAndTheButtonsReturn) {
  // A refusal posts once and refreshes to an empty list, with no scroll and no notice.
  service.on("POST", kDecision).times(1).data(nullptr);
  service.on("GET", "/api/v1/conversations/c1/messages").data(Json::array());
  runTask(answers.decideSkillUse(QStringLiteral("m2"), false));
  EXPECT_TRUE(scrolls.empty());
  EXPECT_TRUE(notices.empty());

  // The next POST fails. One non-empty notice is shown, and m2 leaves the pending set so the
  // buttons come back.
  service.on("POST", kDecision).error(500, "INTERNAL");
  runTask(answers.decideSkillUse(QStringLiteral("m2"), true));
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_FALSE(notices.front().isEmpty());
  EXPECT_TRUE(state.skillDecisionsPending.empty());
}

TEST_F(ReplyAnswersTest, AClarificationIsSentOnlyWhileItsMessageIsTheNewest) {
  // The question is m2. Appending m3 makes it no longer the newest message, so submitting sends
  // nothing.
  const Json question = state.history().messages().back();
  std::vector<Json> rows = state.history().messages();
  rows.push_back(Json{{"id", "m3"}, {"role", "assistant"}, {"content", "更新的消息"}});
  state.history().replaceMessages(rows);
  runTask(answers.submitClarification(question, QStringLiteral("选项一")));
  EXPECT_TRUE(streams().empty());

  rows.pop_back();
  state.history().replaceMessages(rows);
  // With m2 newest again but the model catalog empty, submission stops at the model check with a
  // notice, and still no stream starts.
  state.models().setCatalog({});
  runTask(answers.submitClarification(question, QStringLiteral("选项一")));
  EXPECT_EQ(notices, (std::vector<QString>{QStringLiteral("请先选择模型")}));
  EXPECT_TRUE(streams().empty());
}

// A sandbox with a fixed conversation and owner that counts close calls and, when asked to, fails
// them with a LocalFailure.
class ClosingSandbox : public TaskSandbox {
 public:
  ClosingSandbox(QString conversation, QString owner, bool fails)
      : conversation_(std::move(conversation)), owner_(std::move(owner)), fails_(fails) {}
  QString conversationId() const override { return conversation_; }
  QString ownerAccountId() const override { return owner_; }
  QCoro::Task<> close() override {
    ++closes;
    // The throw happens inside the coroutine, so it surfaces to whoever awaits close.
    if (fails_) throw LocalFailure(QStringLiteral("沙箱仍在运行"));
    co_return;
  }
  int closes = 0;

 private:
  QString conversation_;
  QString owner_;
  bool fails_;
};

TEST_F(ReplyAnswersTest, TheSandboxBelongsToItsConversationAndAccount_AFailedEndKeepsIt) {
  // The owner is the signed-in account, so only the conversation id decides what sandboxFor
  // returns.
  auto sandbox = std::make_shared<ClosingSandbox>(QStringLiteral("c1"), api.accountId(), true);
  answers.setSandbox(sandbox);
  EXPECT_EQ(answers.sandboxFor(QStringLiteral("c1")), sandbox.get());
  EXPECT_EQ(answers.sandboxFor(QStringLiteral("c2")), nullptr);
  runTask(answers.endSandbox(sandbox));
  // A failed close keeps the sandbox and stores the failure text, after a fixed prefix, in its
  // status.
  EXPECT_EQ(answers.sandbox(), sandbox.get());
  EXPECT_EQ(sandbox->status, QStringLiteral("无法结束沙箱：沙箱仍在运行"));

  auto closing = std::make_shared<ClosingSandbox>(QStringLiteral("c1"), api.accountId(), false);
  answers.setSandbox(closing);
  // A successful close clears the sandbox after exactly one call.
  runTask(answers.endSandbox(closing));
  EXPECT_EQ(answers.sandbox(), nullptr);
  EXPECT_EQ(closing->closes, 1);
}

}  // namespace
}  // namespace halvex::testing
