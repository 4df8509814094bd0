/*
 * Queued sends behind a running turn: they wait in that turn's queue and start in order once it
 * ends, or go into the open stream as steering inputs after it reports steering_ready. A queued
 * input with another model or a media choice is kept for its own delivery, and none behind it are
 * forwarded. Stopping keeps the partial reply in history and lets the queue go on; a send after a
 * failure replaces the failed turn and takes over its queue.
 */
#include "tests/session/turn_engine_fixture.h"

namespace halvex::testing {
namespace {

using namespace std::chrono_literals;

// A stream event carrying a piece of reply text.
Json delta(const std::string& text) { return {{"type", "delta"}, {"content", text}}; }

// The input_key of each steering post, in the order the service received them.
std::vector<std::string> steeredKeys(const TestService& service, const std::string& path) {
  std::vector<std::string> keys;
  for (const RecordedRequest& request : service.requests("POST", path)) keys.push_back(request.json()["input_key"]);
  return keys;
}

TEST_F(TurnEngineTest, SecondSend_WaitsInTheQueueAndStartsWhenTheFirstEnds) {
  // Answers one stream with events 60ms apart, so the second send arrives while it runs; times(1)
  // leaves later posts to the next route.
  service.on("POST", streamPathOf("c1")).times(1).events({delta("一"), delta("二"), {{"type", "done"}, {"message", Json::object()}}}, 60ms);
  service.on("POST", streamPathOf("c1")).events({{{"type", "done"}, {"message", {{"content", "第二条的回复"}}}}});

  sendDetached(QStringLiteral("第一条"));
  sendDetached(QStringLiteral("第二条"));
  // Only one turn is active; the second send waits in its queue.
  ASSERT_EQ(engine.activeTurns().size(), 1u);
  const TurnHandle first = engine.activeTurns()[0];
  ASSERT_EQ(first->queued.size(), 1u);
  const TurnHandle second = first->queued[0];
  EXPECT_EQ(second->content, QStringLiteral("第二条"));

  ASSERT_TRUE(spinUntil([&] { return streams().size() == 2 && engine.activeTurns().empty(); }));
  const auto requests = streams();
  EXPECT_EQ(requests[0].json()["content"], "第一条");
  EXPECT_EQ(requests[1].json()["content"], "第二条");
  // The queued turn is delivered under the key it got when queued.
  EXPECT_EQ(requests[1].header("Idempotency-Key"), second->turnKey.toStdString());
  EXPECT_EQ(second->reply, QStringLiteral("第二条的回复"));
}

// Turns keyed "k1", "k2", ... so that a scripted final message can name them.
class SteeringTest : public TurnEngineTest {
 protected:
  SteeringTest() {
    // Keys count from 1: the first send is k1, so steerPath is the steering path of k1.
    engine.setTurnKeySource([this] { return QStringLiteral("k") + QString::number(++keys); });
  }
  const std::string steerPath = "/api/v1/conversations/c1/messages/stream/k1/steer";
  int keys = 0;
};

TEST_F(SteeringTest, QueuedInputsArePostedInOrderOnce_AndOnlyThoseNotTakenInRunAgain) {
  // The first post is answered slowly: the second must wait for it, not overtake it.
  service.on("POST", steerPath).times(1).delay(400ms).data(nullptr);
  service.on("POST", steerPath).data(nullptr);
  service.on("POST", streamPathOf("c1"))
      .times(1)
      .events({{{"type", "steering_ready"}}, {{"type", "steering_ready"}}, delta("a"), delta("b"), delta("c"),
               {{"type", "done"}, {"message", {{"content", "abc"}, {"steering_keys", {"k2"}}}}}},
              150ms);
  service.on("POST", streamPathOf("c1")).events({{{"type", "done"}, {"message", {{"content", "第三条的回复"}}}}});

  sendDetached(QStringLiteral("第一条"));
  sendDetached(QStringLiteral("第二条"));  // queued before the stream accepts inputs
  const TurnHandle running = engine.activeTurns().at(0);
  const TurnHandle second = running->queued.at(0);
  // Waits until the stream accepts inputs and the first steering post has gone out.
  ASSERT_TRUE(spinUntil([&] { return running->acceptsStreamInputs && !steeredKeys(service, steerPath).empty(); }));
  sendDetached(QStringLiteral("第三条"));  // forwarded behind the post still waiting for its answer
  // While the first post waits for its answer, the next one must not be sent.
  EXPECT_FALSE(spinUntil([&] { return steeredKeys(service, steerPath).size() > 1; }, 200ms));

  ASSERT_TRUE(spinUntil([&] { return streams().size() == 2 && engine.activeTurns().empty(); }, 8s));
  // k2 and k3 are each posted exactly once, in order.
  EXPECT_EQ(steeredKeys(service, steerPath), (std::vector<std::string>{"k2", "k3"}));
  EXPECT_EQ(service.requests("POST", steerPath)[0].json(), Json({{"input_key", "k2"}, {"content", "第二条"}}));
  // The done message lists k2 in steering_keys, so the second send counts as incorporated; k3 is
  // not listed and runs again as its own delivery.
  EXPECT_TRUE(second->incorporated);
  EXPECT_EQ(streams()[1].header("Idempotency-Key"), "k3");
  EXPECT_EQ(streams()[1].json()["content"], "第三条");
}

TEST_F(SteeringTest, QueuedInputWithAnotherModel_IsNotForwardedNorAnyBehindIt) {
  service.on("POST", steerPath).data(nullptr);
  service.on("POST", streamPathOf("c1"))
      .times(1)
      .events({{{"type", "steering_ready"}}, delta("a"), delta("b"), {{"type", "done"}, {"message", {{"content", "一"}}}}},
              80ms);
  service.on("POST", streamPathOf("c1")).events({{{"type", "done"}, {"message", {{"content", "后"}}}}});
  sendDetached(QStringLiteral("第一条"));
  const TurnHandle running = engine.activeTurns().at(0);
  ASSERT_TRUE(spinUntil([&] { return running->acceptsStreamInputs; }));
  // The next send goes with model-b, unlike the running turn, so it is not steered; the one after
  // it is not either, though its model matches.
  state.models().selectModel(QStringLiteral("model-b"));
  sendDetached(QStringLiteral("换模型"));
  state.models().selectModel(QStringLiteral("model-a"));
  sendDetached(QStringLiteral("同模型"));

  ASSERT_TRUE(spinUntil([&] { return streams().size() == 3 && engine.activeTurns().empty(); }, 8s));
  // No steering post is made; the three sends are three deliveries.
  EXPECT_TRUE(service.requests("POST", steerPath).empty());
  EXPECT_EQ(streams()[1].json()["content"], "换模型");
  EXPECT_EQ(streams()[2].json()["content"], "同模型");
}

TEST_F(SteeringTest, QueuedInputWithAMediaChoice_WaitsForItsOwnDelivery) {
  service.on("POST", steerPath).data(nullptr);
  service.on("POST", streamPathOf("c1"))
      .times(1)
      .events({{{"type", "steering_ready"}}, delta("a"), {{"type", "done"}, {"message", Json::object()}}}, 80ms);
  service.on("POST", streamPathOf("c1")).events({{{"type", "done"}, {"message", Json::object()}}});
  sendDetached(QStringLiteral("第一条"));
  const TurnHandle running = engine.activeTurns().at(0);
  ASSERT_TRUE(spinUntil([&] { return running->acceptsStreamInputs; }));
  // A media choice for c1 makes the next send wait for its own delivery.
  state.mediaChoices[QStringLiteral("c1")] = {{QStringLiteral("kind"), QStringLiteral("图片")}};
  sendDetached(QStringLiteral("画图"));
  ASSERT_TRUE(spinUntil([&] { return streams().size() == 2 && engine.activeTurns().empty(); }, 8s));
  EXPECT_TRUE(service.requests("POST", steerPath).empty());
  // That delivery carries the choice as the query mediaIntent=image.
  EXPECT_EQ(streams()[1].query("mediaIntent"), "image");
}

TEST_F(TurnEngineTest, StopMidStream_KeepsThePartialTextAndStartsTheNextQueuedTurn) {
  // One row is in history already, so after the stop it holds three: that row, the user message
  // and the partial reply.
  state.history().replaceMessages({Json{{"id", "r1"}}});
  // Three deltas, but the stop comes after the first two arrive.
  service.on("POST", streamPathOf("c1")).times(1).events({delta("部分"), delta("回复"), delta("不该出现")}, 150ms);
  service.on("POST", streamPathOf("c1")).events({{{"type", "done"}, {"message", {{"content", "下一条"}}}}});

  sendDetached(QStringLiteral("第一条"));
  const TurnHandle first = engine.activeTurns().at(0);
  sendDetached(QStringLiteral("第二条"));
  ASSERT_TRUE(spinUntil([&] { return first->reply == QStringLiteral("部分回复"); }));
  ASSERT_TRUE(engine.canStop());
  // Stopping cancels the turn's token and writes the partial reply to history.
  engine.stopReply();

  EXPECT_TRUE(first->cancelToken.isCancelled());
  ASSERT_EQ(state.history().messages().size(), 3u);
  EXPECT_EQ(state.history().messages()[1]["role"], "user");
  EXPECT_EQ(state.history().messages()[1]["content"], "第一条");
  EXPECT_EQ(state.history().messages()[2]["role"], "assistant");
  EXPECT_EQ(state.history().messages()[2]["content"], "部分回复");
  // The cancelled reply is stamped with whole seconds.
  EXPECT_TRUE(state.history().messages()[2]["cancelled_seconds"].is_number_integer());
  ASSERT_TRUE(spinUntil([&] { return streams().size() == 2 && engine.activeTurns().empty(); }));
  EXPECT_EQ(streams()[1].json()["content"], "第二条");
  EXPECT_EQ(first->reply, QStringLiteral("部分回复"));
  EXPECT_FALSE(first->failure);
}

TEST_F(TurnEngineTest, SendAfterAFailure_ReplacesTheFailedTurnAndTakesItsQueue) {
  // The stream ends after one delta with no done event, which leaves the turn failed.
  service.on("POST", streamPathOf("c1")).times(1).events({delta("半")}, 150ms);
  service.on("POST", streamPathOf("c1")).events({{{"type", "done"}, {"message", Json::object()}}});
  sendDetached(QStringLiteral("第一条"));
  const TurnHandle failed = engine.activeTurns().at(0);
  sendDetached(QStringLiteral("排队的"));
  // The failed turn still holds the queued send.
  ASSERT_TRUE(spinUntil([&] { return failed->failure.has_value(); }));
  ASSERT_EQ(failed->queued.size(), 1u);
  const TurnHandle waiting = failed->queued[0];

  // The same text again from the composer is a new turn: a composer send never repeats one.
  sendDetached(QStringLiteral("第一条"));
  ASSERT_EQ(engine.activeTurns().size(), 1u);
  const TurnHandle replacing = engine.activeTurns()[0];
  EXPECT_NE(replacing, failed);
  // A new key, so the service sees a new delivery rather than a repeat of the failed one.
  EXPECT_NE(replacing->turnKey, failed->turnKey);
  EXPECT_TRUE(replacing->reply.isEmpty());
  EXPECT_TRUE(failed->queued.empty());
  // The queue moves from the failed turn to the one replacing it.
  EXPECT_EQ(replacing->queued, std::vector<TurnHandle>{waiting});

  ASSERT_TRUE(spinUntil([&] { return streams().size() == 3 && engine.activeTurns().empty(); }));
  const auto requests = streams();
  EXPECT_NE(requests[0].header("Idempotency-Key"), requests[1].header("Idempotency-Key"));
  EXPECT_EQ(requests[1].json()["content"], "第一条");
  EXPECT_EQ(requests[2].json()["content"], "排队的");
  // The queued send keeps the key it got when it was queued.
  EXPECT_EQ(requests[2].header("Idempotency-Key"), waiting->turnKey.toStdString());
}

}  // namespace
}  // namespace halvex::testing
