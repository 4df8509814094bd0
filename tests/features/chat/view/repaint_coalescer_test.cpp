// The chat view's repaint frames while a reply streams.

#include <gtest/gtest.h>

#include "tests/features/chat/view/chat_view_fixture.h"
#include "tests/support/manual_frame_timer.h"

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

// The text of a growing reply waits for the frame; any other change shows at once and takes the
// waiting text with it.
TEST_F(ChatViewTest, GrowingReply_ShowsOnceAFrame_AnyOtherChangeAtOnceAndAbsorbsIt) {
  TurnEngine engine(*state, *screen);
  setMessages(2);
  const TurnHandle pending = failedTurn(engine, "INTERNAL", "出错了");
  ASSERT_TRUE(pending);
  showView();
  auto clock = std::make_shared<ManualFrameTimer::Clock>();
  view->setRepaintTimer(std::make_unique<ManualFrameTimer>(clock));
  const auto shown = [&] { return shownContent(3); };
  const QString before = shown();
  for (const char* text : {"一", "一二", "一二三"}) {
    pending->reply = QString::fromUtf8(text);
    emit screen->replyGrew();
    settle();
  }
  EXPECT_EQ(shown(), before);
  EXPECT_EQ(clock->starts, 1);
  clock->advance(16ms);
  EXPECT_EQ(shown(), QStringLiteral("一二三"));

  pending->reply = QStringLiteral("一二三四");
  emit screen->replyGrew();
  pending->reply = QStringLiteral("一二三四五");
  emit state->changed();
  settle();
  EXPECT_EQ(shown(), QStringLiteral("一二三四五"));
  EXPECT_FALSE(clock->due);
  clock->advance(16ms);
  EXPECT_EQ(clock->fired, 1);
  view.reset();
}

}  // namespace
}  // namespace halvex::testing
