#include "tests/session/turn_engine_fixture.h"

namespace halvex::testing {
namespace {

using namespace std::chrono_literals;

TEST_F(TurnEngineTest, DeltasComeAsGrowths_WhileOtherEventsRepaintAtOnce) {
  auto delta = [](const char* text) { return Json{{"type", "delta"}, {"content", text}}; };
  service.on("POST", streamPathOf("c1"))
      .events({delta("a"), delta("b"), delta("c"), {{"type", "status"}, {"phase", "reasoning"}}, delta("d"),
               {{"type", "done"}, {"message", {{"content", "abcd"}}}}});

  send(QStringLiteral("x"));

  // Each delta only grew the text; the status repainted with the three deltas before it and
  // `done` with the fourth. The view that paints decides how often a growth is shown.
  EXPECT_EQ(growths, 4);
  ASSERT_EQ(paints.size(), 2u);
  EXPECT_EQ(paints[0].reply, QStringLiteral("abc"));
  EXPECT_EQ(paints[0].status, QStringLiteral("正在思考"));
  EXPECT_EQ(paints[1].reply, QStringLiteral("abcd"));
}

TEST_F(TurnEngineTest, ATurnNoLongerVisible_GrowsNoMore) {
  service.on("POST", streamPathOf("c1")).events({{{"type", "delta"}, {"content", "a"}}, {{"type", "delta"}, {"content", "b"}}}, 300ms);
  answerHistoryPages();
  state.composer().setText(QStringLiteral("x"));
  bool finished = false;
  auto run = [&]() -> QCoro::Task<> {
    co_await engine.sendMessage();
    finished = true;
  };
  startDetached(run());
  ASSERT_TRUE(spinUntil([&] { return growths > 0; }));
  state.visibleConversation = QStringLiteral("other");
  const int before = growths;
  const size_t paintsBefore = paints.size();
  ASSERT_TRUE(spinUntil([&] { return finished; }));
  EXPECT_EQ(growths, before);
  EXPECT_EQ(paints.size(), paintsBefore);
}

}  // namespace
}  // namespace halvex::testing
