/*
 * Plays the bundled reply sound through MediaReplySound inside a private PulseAudio session. The
 * tests check that the sound server lists a playing stream, that a second play is accepted, and
 * that a missing file or one filled with filler bytes answers false. The play helper returns
 * nullopt if no answer comes within eight seconds.
 */
#include "host/platform/linux/media_reply_sound.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <optional>

#include "tests/support/coro_test.h"
#include "tests/support/pulse_session.h"

namespace halvex::host::linux_platform {
namespace {

class MediaReplySoundTest : public ::testing::Test {
 protected:
  // The session log is printed when the server is not ready, since every test here needs it.
  void SetUp() override { ASSERT_TRUE(pulse.isReady()) << pulse.log().toStdString(); }

  static std::optional<bool> play(MediaReplySound& sound, const QString& file) {
    std::optional<bool> answer;
    sound.play(file, [&answer](bool started) { answer = started; });
    halvex::testing::spinUntil([&] { return answer.has_value(); }, std::chrono::milliseconds(8000));
    return answer;
  }

  halvex::testing::PulseSession pulse;
};

TEST_F(MediaReplySoundTest, ReplySound_IsSeenPlayingInTheSoundServer) {
  MediaReplySound sound;
  EXPECT_EQ(play(sound, HALVEX_REPLY_SOUND), true);
  EXPECT_TRUE(halvex::testing::spinUntil([] {
    // Any non-blank output from pactl's short sink-input list means a stream reached the server.
    return halvex::testing::PulseSession::pactl({"list", "short", "sink-inputs"}).second.trimmed().size() > 0;
  }));
  // Again while it plays: from the beginning, answered once more.
  EXPECT_EQ(play(sound, HALVEX_REPLY_SOUND), true);
}

TEST_F(MediaReplySoundTest, MissingOrBrokenFile_AnswersNotStarted) {
  MediaReplySound sound;
  QTemporaryDir folder;
  EXPECT_EQ(play(sound, folder.filePath("missing.mp3")), false);
  QFile broken(folder.filePath("broken.mp3"));
  ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
  broken.write(QByteArray(4096, 'x'));
  broken.close();
  EXPECT_EQ(play(sound, broken.fileName()), false);
}

}  // namespace
}  // namespace halvex::host::linux_platform
