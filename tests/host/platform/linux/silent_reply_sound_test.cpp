// The reply sound on a machine without a sound server. A program of its own: Qt Multimedia looks
// for the server once per process, so no other test may have found one first.

#include <QTimer>
#include <gtest/gtest.h>

#include <optional>

#include "host/platform/linux/media_reply_sound.h"
#include "tests/support/coro_test.h"

namespace halvex::host::linux_platform {
namespace {

TEST(SilentReplySoundTest, NoSoundServer_AnswersNotStartedAndKeepsRunning) {
  qputenv("PULSE_SERVER", "unix:/nonexistent/halvex-no-sound-server");
  MediaReplySound sound;
  for (int round = 0; round < 2; ++round) {
    std::optional<bool> answer;
    sound.play(HALVEX_REPLY_SOUND, [&answer](bool started) { answer = started; });
    ASSERT_TRUE(halvex::testing::spinUntil([&] { return answer.has_value(); }, std::chrono::milliseconds(8000)));
    EXPECT_EQ(answer, false);
    // The player's audio thread used to fall over shortly after the start; give it the time.
    bool waited = false;
    QTimer::singleShot(1500, [&waited] { waited = true; });
    halvex::testing::spinUntil([&] { return waited; }, std::chrono::milliseconds(3000));
  }
}

}  // namespace
}  // namespace halvex::host::linux_platform
