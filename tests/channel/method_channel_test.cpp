/*
 * Tests the in-process messaging between a host end and an application end. A MessengerPair joins
 * two endpoints that deliver messages and replies later through the event loop, never inside send.
 * A ReplySink sends at most one reply, and an empty one if it is dropped unanswered. A
 * MethodChannel layers named method calls over one message name, encoding them with MethodCodec.
 * ChannelTest gives each test a pair plus one channel per end on the same name; the application
 * end calls and the host end handles. Several tests destroy the pair mid-exchange to check that
 * pending deliveries and replies are dropped.
 */
#include "channel/method_channel.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <memory>
#include <optional>

#include "tests/support/coro_test.h"

namespace halvex::channel {
namespace {

using halvex::testing::spinUntil;

// Lets already queued deliveries run, for checks that something did NOT happen.
void drainEvents() {
  // Runs five short passes capped at 5 ms each, so deliveries that queue further deliveries also
  // run, and returns after a bounded time instead of waiting for a condition.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

class ChannelTest : public ::testing::Test {
 protected:
  // The pair is held by pointer so a test can destroy it early. Being declared first, it is built
  // before the channels that take its ends.
  std::unique_ptr<MessengerPair> pair = std::make_unique<MessengerPair>();
  MethodChannel host{pair->hostEnd(), "halvex/settings"};
  MethodChannel app{pair->appEnd(), "halvex/settings"};

  // Invokes METHOD from the application end and waits for the answer.
  MethodResponse callHost(const std::string& method, const EncodableValue& arguments = {}) {
    // The answer arrives through a callback, so it is collected into an optional while the loop
    // spins. If nothing arrives, the expectation fails and a no_answer error is returned.
    std::optional<MethodResponse> response;
    app.invokeMethod(method, arguments, [&](const MethodResponse& answer) { response = answer; });
    EXPECT_TRUE(spinUntil([&] { return response.has_value(); }));
    return response.value_or(MethodResponse::error("no_answer", ""));
  }
};

// A ReplySink sends exactly one reply. Moving it passes that duty on and marks the source
// answered. Destroying an unanswered sink sends an empty reply, and sends after the first are
// dropped.
TEST(ReplySink, AnswersExactlyOnceEvenWhenDroppedOrMoved) {
  std::vector<Bytes> replies;
  {
    ReplySink sink([&](Bytes reply) { replies.push_back(std::move(reply)); });
    ReplySink moved = std::move(sink);
    EXPECT_TRUE(sink.hasAnswered());
    EXPECT_FALSE(moved.hasAnswered());
  }
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_TRUE(replies[0].empty());

  replies.clear();
  {
    ReplySink sink([&](Bytes reply) { replies.push_back(std::move(reply)); });
    sink.send({1});
    sink.send({2});
    EXPECT_TRUE(sink.hasAnswered());
  }
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0], Bytes{1});

  // Assigning over an unanswered sink answers the one being replaced.
  replies.clear();
  {
    ReplySink first([&](Bytes) { replies.push_back({'a'}); });
    ReplySink second([&](Bytes) { replies.push_back({'b'}); });
    // Move-assignment answers the replaced sink ('a') at once; 'b' follows when first is destroyed
    // at the end of the block.
    first = std::move(second);
    EXPECT_EQ(replies, std::vector<Bytes>{{'a'}});
  }
  EXPECT_EQ(replies, (std::vector<Bytes>{{'a'}, {'b'}}));
}

// Delivery is deferred: neither the handler nor the reply callback runs inside send itself.
TEST_F(ChannelTest, MessagesAndRepliesArriveLaterOnTheEventLoop) {
  int handled = 0;
  std::optional<Bytes> reply;
  pair->hostEnd().setMessageHandler("raw", [&](const Bytes& message, ReplySink sink) {
    ++handled;
    EXPECT_EQ(message, (Bytes{1, 2, 3}));
    sink.send({9});
    EXPECT_FALSE(reply.has_value());  // the reply is queued, not delivered inside send
  });
  pair->appEnd().send("raw", {1, 2, 3}, [&](Bytes answer) { reply = std::move(answer); });
  EXPECT_EQ(handled, 0);
  ASSERT_TRUE(spinUntil([&] { return reply.has_value(); }));
  EXPECT_EQ(*reply, Bytes{9});
  EXPECT_EQ(handled, 1);
}

// Both ends handle the same name, yet each send reaches only the opposite end's handler.
TEST_F(ChannelTest, EachEndReceivesOnlyWhatTheOtherEndSent) {
  int hostReceived = 0, appReceived = 0;
  pair->hostEnd().setMessageHandler("c", [&](const Bytes&, ReplySink) { ++hostReceived; });
  pair->appEnd().setMessageHandler("c", [&](const Bytes&, ReplySink) { ++appReceived; });
  pair->hostEnd().send("c", {});
  ASSERT_TRUE(spinUntil([&] { return appReceived == 1; }));
  pair->appEnd().send("c", {});
  ASSERT_TRUE(spinUntil([&] { return hostReceived == 1; }));
  drainEvents();
  EXPECT_EQ(hostReceived, 1);
  EXPECT_EQ(appReceived, 1);
}

// After success, a second answer through error is ignored. hasAnswered is already true, and the
// caller sees one success.
TEST_F(ChannelTest, CallIsAnsweredWithTheHandlersValueExactlyOnce) {
  int answers = 0;
  host.setMethodCallHandler([](const MethodCall& call, MethodResult result) {
    if (call.method != "installedBuild") return result.notImplemented();
    result.success(EncodableMap{{"version", "0.1.66"}, {"build", int32_t{68}}});
    result.error("late", "a second answer must be ignored");
    EXPECT_TRUE(result.hasAnswered());
  });
  std::optional<MethodResponse> response;
  app.invokeMethod("installedBuild", {}, [&](const MethodResponse& answer) {
    ++answers;
    response = answer;
  });
  ASSERT_TRUE(spinUntil([&] { return response.has_value(); }));
  drainEvents();
  EXPECT_EQ(answers, 1);
  ASSERT_TRUE(response->isSuccess());
  const auto* map = response->value.as<EncodableMap>();
  ASSERT_NE(map, nullptr);
  // The entries come back with their original value types; build stays an int32_t.
  EXPECT_TRUE(map->at("build") == EncodableValue(int32_t{68}));
  EXPECT_TRUE(map->at("version") == EncodableValue("0.1.66"));
}

TEST_F(ChannelTest, ErrorsCarryCodeAndMessage) {
  host.setMethodCallHandler([](const MethodCall&, MethodResult result) {
    result.error("power", "Windows power request failed");
  });
  // The arguments (true here) are encoded too, and the error's code and message reach the caller
  // unchanged.
  const MethodResponse response = callHost("awake", true);
  ASSERT_TRUE(response.isError());
  EXPECT_EQ(response.code, "power");
  EXPECT_EQ(response.message, "Windows power request failed");
}

// Three ways a call can go unanswered, each reported to the caller as not implemented.
TEST_F(ChannelTest, UnansweredCallsAreNotImplemented) {
  // No handler on the channel at all.
  EXPECT_TRUE(callHost("installedBuild").isNotImplemented());

  // A handler that drops its result without answering.
  host.setMethodCallHandler([](const MethodCall&, MethodResult) {});
  EXPECT_TRUE(callHost("installedBuild").isNotImplemented());

  // A handler on another channel name does not answer this one.
  MethodChannel other(pair->hostEnd(), "halvex/other");
  other.setMethodCallHandler([](const MethodCall&, MethodResult result) { result.success(true); });
  // Clearing host's handler leaves only other's handler, which listens on a different name and so
  // never sees this call.
  host.setMethodCallHandler({});
  EXPECT_TRUE(callHost("installedBuild").isNotImplemented());
}

TEST_F(ChannelTest, ReplacedHandlerAnswersAndRemovedHandlerDoesNot) {
  host.setMethodCallHandler([](const MethodCall&, MethodResult result) { result.success("first"); });
  EXPECT_TRUE(callHost("m").value == EncodableValue("first"));

  host.setMethodCallHandler([](const MethodCall&, MethodResult result) { result.success("second"); });
  EXPECT_TRUE(callHost("m").value == EncodableValue("second"));

  host.setMethodCallHandler({});
  EXPECT_TRUE(callHost("m").isNotImplemented());
}

// Clearing the handler from inside its own run does not cut off the running call. That call still
// answers, and the next one finds no handler.
TEST_F(ChannelTest, HandlerMayRemoveItselfWhileRunning) {
  host.setMethodCallHandler([this](const MethodCall&, MethodResult result) {
    host.setMethodCallHandler({});
    result.success("once");
  });
  EXPECT_TRUE(callHost("m").value == EncodableValue("once"));
  EXPECT_TRUE(callHost("m").isNotImplemented());
}

// A MethodResult can be moved out of the handler and answered later; until then no response is
// delivered.
TEST_F(ChannelTest, AnswerMayComeLaterFromAStoredResult) {
  std::optional<MethodResult> pending;
  host.setMethodCallHandler([&](const MethodCall&, MethodResult result) { pending.emplace(std::move(result)); });
  std::optional<MethodResponse> response;
  app.invokeMethod("later", {}, [&](const MethodResponse& answer) { response = answer; });
  ASSERT_TRUE(spinUntil([&] { return pending.has_value(); }));
  drainEvents();
  EXPECT_FALSE(response.has_value());
  pending->success(int64_t{7});
  ASSERT_TRUE(spinUntil([&] { return response.has_value(); }));
  EXPECT_TRUE(response->value == EncodableValue(int64_t{7}));
}

// Four byte sequences sent straight on the channel's name that do not decode as a call. Each is
// answered with malformed_call, and the handler never runs.
TEST_F(ChannelTest, MalformedCallBytesAreAnsweredWithMalformedCall) {
  bool handlerRan = false;
  host.setMethodCallHandler([&](const MethodCall&, MethodResult result) {
    handlerRan = true;
    result.success();
  });
  for (const Bytes& message : {Bytes{}, Bytes{3, 1, 0, 0, 0, 0}, Bytes{7, 1, 'm', 0, 0}, Bytes{7, 9}}) {
    std::optional<Bytes> reply;
    pair->appEnd().send("halvex/settings", message, [&](Bytes answer) { reply = std::move(answer); });
    ASSERT_TRUE(spinUntil([&] { return reply.has_value(); }));
    const MethodResponse response = MethodCodec::decodeResponse(*reply);
    ASSERT_TRUE(response.isError());
    EXPECT_EQ(response.code, "malformed_call");
  }
  EXPECT_FALSE(handlerRan);
}

// A raw handler on the channel's name replies with bytes the codec cannot decode; the caller gets
// a malformed_reply error instead.
TEST_F(ChannelTest, UndecodableReplyReachesTheCallerAsMalformedReply) {
  pair->hostEnd().setMessageHandler("halvex/settings",
                                    [](const Bytes&, ReplySink sink) { sink.send({0, 99}); });
  const MethodResponse response = callHost("installedBuild");
  ASSERT_TRUE(response.isError());
  EXPECT_EQ(response.code, "malformed_reply");
}

// Nesting 300 lists goes beyond what the encoder accepts. The success still yields an answer, an
// unencodable_result error, rather than none.
TEST_F(ChannelTest, ResultTooDeepToEncodeStillAnswers) {
  host.setMethodCallHandler([](const MethodCall&, MethodResult result) {
    EncodableValue deep;
    for (int i = 0; i < 300; ++i) deep = EncodableList{std::move(deep)};
    result.success(deep);
  });
  const MethodResponse response = callHost("deep");
  ASSERT_TRUE(response.isError());
  EXPECT_EQ(response.code, "unencodable_result");
}

// A message still queued when the pair is destroyed is neither handled nor replied to.
TEST_F(ChannelTest, DeliveriesQueuedBeforeThePairIsDestroyedAreDropped) {
  int handled = 0;
  bool replied = false;
  pair->hostEnd().setMessageHandler("c", [&](const Bytes&, ReplySink) { ++handled; });
  pair->appEnd().send("c", {1}, [&](Bytes) { replied = true; });
  pair.reset();
  drainEvents();
  EXPECT_EQ(handled, 0);
  EXPECT_FALSE(replied);
}

// A sink kept past the pair's destruction can still send and be destroyed, and neither reaches the
// caller.
TEST_F(ChannelTest, ReplyAfterThePairIsDestroyedIsDropped) {
  std::optional<ReplySink> pending;
  bool replied = false;
  pair->hostEnd().setMessageHandler("c", [&](const Bytes&, ReplySink sink) { pending.emplace(std::move(sink)); });
  pair->appEnd().send("c", {1}, [&](Bytes) { replied = true; });
  ASSERT_TRUE(spinUntil([&] { return pending.has_value(); }));
  pair.reset();
  pending->send({0, 0});
  pending.reset();
  drainEvents();
  EXPECT_FALSE(replied);
}

// The handler destroys the pair while running; the message and the sink must stay usable. The
// reply is dropped, and ADD_FAILURE catches any reply that does arrive.
TEST_F(ChannelTest, HandlerMayDestroyThePairWhileRunning) {
  bool ran = false;
  pair->hostEnd().setMessageHandler("c", [&](const Bytes& message, ReplySink sink) {
    pair.reset();
    ran = message == Bytes{4};  // the message must still be readable
    sink.send({1});
  });
  pair->appEnd().send("c", {4}, [](Bytes) { ADD_FAILURE() << "reply after the pair is gone"; });
  ASSERT_TRUE(spinUntil([&] { return ran; }));
  drainEvents();
}

// Deliveries run against the given context object. Once it is destroyed, the already queued
// message and a new one are both dropped.
TEST(MessengerPair, DeliversOnTheGivenContext) {
  auto context = std::make_unique<QObject>();
  MessengerPair pair(context.get());
  int handled = 0;
  pair.hostEnd().setMessageHandler("c", [&](const Bytes&, ReplySink) { ++handled; });
  pair.appEnd().send("c", {});
  ASSERT_TRUE(spinUntil([&] { return handled == 1; }));

  // Once the context is gone, queued and later messages are dropped rather than crashing.
  pair.appEnd().send("c", {});
  context.reset();
  pair.appEnd().send("c", {});
  drainEvents();
  EXPECT_EQ(handled, 1);
}

}  // namespace
}  // namespace halvex::channel
