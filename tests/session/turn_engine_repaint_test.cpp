#include "tests/session/turn_engine_fixture.h"

namespace halvex::testing {
namespace {

using namespace std::chrono_literals;

TEST(RepaintCoalescerTest, BurstWithinAFrame_RepaintsOnceWithTheNewestRequest) {
  auto clock = std::make_shared<ManualFrameTimer::Clock>();
  RepaintCoalescer repaints(std::make_unique<ManualFrameTimer>(clock));
  std::vector<int> painted;
  for (int request = 1; request <= 5; ++request) {
    repaints.later([&painted, request] { painted.push_back(request); });
    clock->advance(3ms);
  }
  EXPECT_TRUE(painted.empty());
  clock->advance(1ms);  // 16 ms after the first request
  EXPECT_EQ(painted, std::vector<int>{5});
  EXPECT_EQ(clock->starts, 1);

  repaints.later([&painted] { painted.push_back(6); });
  repaints.now([&painted] { painted.push_back(7); });  // absorbs the pending one
  clock->advance(100ms);
  EXPECT_EQ(painted, (std::vector<int>{5, 7}));
}

TEST_F(TurnEngineTest, DeltasWaitForTheFrame_WhileOtherEventsRepaintAtOnceAndAbsorbThem) {
  auto delta = [](const char* text) { return Json{{"type", "delta"}, {"content", text}}; };
  service.on("POST", streamPathOf("c1"))
      .events({delta("a"), delta("b"), delta("c"), {{"type", "status"}, {"phase", "reasoning"}}, delta("d"),
               {{"type", "done"}, {"message", {{"content", "abcd"}}}}});

  send(QStringLiteral("x"));

  // The clock never moved: no delta painted on its own. The status painted the three deltas
  // at once and `done` absorbed the fourth delta's pending repaint.
  ASSERT_EQ(paints.size(), 2u);
  EXPECT_EQ(paints[0].reply, QStringLiteral("abc"));
  EXPECT_EQ(paints[0].status, QStringLiteral("正在思考"));
  EXPECT_EQ(paints[1].reply, QStringLiteral("abcd"));
  EXPECT_EQ(clock->starts, 2);
  EXPECT_FALSE(clock->due);
  clock->advance(16ms);
  EXPECT_EQ(clock->fired, 0);
}

TEST_F(TurnEngineTest, CoalescedRepaintOfATurnNoLongerVisible_IsDropped) {
  service.on("POST", streamPathOf("c1")).events({{{"type", "delta"}, {"content", "a"}}, {{"type", "delta"}, {"content", "b"}}}, 300ms);
  answerHistoryPages();
  state.composer().setText(QStringLiteral("x"));
  bool finished = false;
  auto run = [&]() -> QCoro::Task<> {
    co_await engine.sendMessage();
    finished = true;
  };
  startDetached(run());
  ASSERT_TRUE(spinUntil([&] { return clock->due.has_value(); }));
  state.visibleConversation = QStringLiteral("other");
  const size_t before = paints.size();
  clock->advance(16ms);
  EXPECT_EQ(paints.size(), before);
  ASSERT_TRUE(spinUntil([&] { return finished; }));
}

}  // namespace
}  // namespace halvex::testing
