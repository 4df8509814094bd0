// The player pages in the real embedded browser under Xvfb, with sound on a PulseAudio null
// sink: generated video and music made with ffmpeg play from the loopback player server, and a
// second play reads the cache.

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "app/core/media/media_page.h"
#include "app/features/chat/reply/reply_browser.h"
#include "app/features/media/inline_media_frame.h"
#include "app/features/media/media_browser.h"
#include "tests/service/test_service.h"
#include "tests/support/browser_test_main.h"
#include "tests/support/coro_test.h"
#include "tests/support/pulse_session.h"

namespace halvex {
namespace {

using namespace std::chrono_literals;
using testing::runTask;
using testing::spinUntil;
using testing::TestService;

// Set by runBrowserTests in main. Each test skips itself when no X server is available.
bool haveDisplay = false;

// A short file made by ffmpeg; empty when ffmpeg is not there.
QByteArray madeMedia(const QTemporaryDir& folder, const QString& name, const QStringList& arguments) {
  // Runs ffmpeg quietly with -y so it overwrites any old output, then reads the file back. A
  // missing ffmpeg, a run longer than 60 seconds or a nonzero exit yields empty bytes, which SetUp
  // turns into a skip.
  const QString path = folder.filePath(name);
  QProcess ffmpeg;
  ffmpeg.start(QStringLiteral("ffmpeg"), QStringList{"-loglevel", "error", "-y"} + arguments + QStringList{path});
  if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0) return {};
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class MediaPlayersTest : public ::testing::Test {
 protected:
  // The media is made once for the whole suite: a 3-second 320 by 180 test pattern with a 440 Hz
  // tone as H.264 and AAC, and a 3-second 330 Hz MP3. +faststart moves the MP4 index to the front
  // of the file.
  static void SetUpTestSuite() {
    // Allocated on the heap so it outlives each test and is removed only in TearDownTestSuite.
    media_ = new QTemporaryDir;
    video_ = madeMedia(*media_, "clip.mp4",
                       {"-f", "lavfi", "-i", "testsrc=size=320x180:rate=25:duration=3", "-f", "lavfi", "-i",
                        "sine=frequency=440:duration=3", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac",
                        "-movflags", "+faststart", "-shortest"});
    audio_ = madeMedia(*media_, "song.mp3", {"-f", "lavfi", "-i", "sine=frequency=330:duration=3", "-c:a", "libmp3lame"});
  }
  static void TearDownTestSuite() { delete media_; }

  void SetUp() override {
    // Skipping here, before the window is shown, keeps machines without a display or without
    // ffmpeg from failing the suite.
    if (!haveDisplay) GTEST_SKIP() << "no X server";
    if (video_.isEmpty() || audio_.isEmpty()) GTEST_SKIP() << "ffmpeg made no media";
    window.resize(640, 420);
    window.show();
  }

  // Builds a local media page in this test's cache folder for the given kind and key, with its
  // source on the scripted service, and waits for it to be ready.
  std::unique_ptr<media::MediaPage> page(const QString& kind, const QString& key, const std::string& path,
                                         const QString& type) {
    const QUrl source(QString::fromStdString(service.baseUrl() + path));
    return runTask(media::localMediaPage(cache.path(), QStringLiteral("http://service/a1"), kind, key, source, type,
                                         QStringLiteral("key-") + key));
  }

  // Plays the frame's page and answers its current time once it plays (negative when it did not).
  double play(InlineMediaFrame& frame, const QString& element) {
    EXPECT_TRUE(spinUntil([&] { return frame.frame() != nullptr; }, 20s));
    if (!frame.frame()) return -1;
    const QString state = QStringLiteral("document.documentElement.dataset.state");
    EXPECT_TRUE(spinUntil(
        [&] {
          bool ready = false;
          bool answered = false;
          frame.frame()->runScript(QStringLiteral("!!document.querySelector('%1')").arg(element), [&](const QVariant& v) {
            ready = v.toBool();
            answered = true;
          });
          spinUntil([&] { return answered; }, 2s);
          return ready;
        },
        20s));
    frame.frame()->runScript(QStringLiteral("document.querySelector('%1').play()").arg(element), nullptr);
    double time = -1;
    spinUntil(
        [&] {
          bool answered = false;
          frame.frame()->runScript(QStringLiteral("[%1, document.querySelector('%2').currentTime]").arg(state, element),
                                   [&](const QVariant& value) {
                                     const QVariantList pair = value.toList();
                                     if (pair.size() == 2 && pair[0].toString() == QLatin1String("playing")) {
                                       time = pair[1].toDouble();
                                     }
                                     answered = true;
                                   });
          spinUntil([&] { return answered; }, 2s);
          return time > 0;
        },
        30s);
    return time;
  }

  static QTemporaryDir* media_;
  static QByteArray video_;
  static QByteArray audio_;
  // Gives each test its own sound session on a null sink, so audio can play without a real device.
  testing::PulseSession pulse;
  // One cache folder per test, so a cache hit can only come from earlier plays within the same
  // test.
  QTemporaryDir cache;
  TestService service;
  QWidget window;
};

QTemporaryDir* MediaPlayersTest::media_ = nullptr;
QByteArray MediaPlayersTest::video_;
QByteArray MediaPlayersTest::audio_;

TEST_F(MediaPlayersTest, TheVideoPagePlaysTheGeneratedVideo_AndASecondPlayReadsTheCache) {
  service.on("GET", "/api/v1/videos/v1/preview").body(video_.toStdString(), "video/mp4");
  auto first = page(QStringLiteral("video"), QStringLiteral("v1"), "/api/v1/videos/v1/preview", QStringLiteral("video/mp4"));
  {
    InlineMediaFrame frame(InlineMediaFrameInputs{.url = first->url()}, &window);
    frame.setGeometry(0, 0, 480, 270);
    frame.show();
    EXPECT_GT(play(frame, QStringLiteral("video")), 0.0);
  }
  first->close();
  // A second page for the same key and source, made after the first page was closed.
  auto second = page(QStringLiteral("video"), QStringLiteral("v1"), "/api/v1/videos/v1/preview", QStringLiteral("video/mp4"));
  InlineMediaFrame again(InlineMediaFrameInputs{.url = second->url()}, &window);
  again.setGeometry(0, 0, 480, 270);
  again.show();
  EXPECT_GT(play(again, QStringLiteral("video")), 0.0);
  // Only one request reached the service, so the second play was served from the cache.
  EXPECT_EQ(service.requests("GET", "/api/v1/videos/v1/preview").size(), 1u);
}

TEST_F(MediaPlayersTest, TheAudioPagePlaysATrack_AndFollowsTheTheme) {
  service.on("GET", "/tracks/0").body(audio_.toStdString(), "audio/mpeg");
  auto track = page(QStringLiteral("audio"), QStringLiteral("m1/0"), "/tracks/0", QStringLiteral("audio/mpeg"));
  int saves = 0;
  // onSave counts its calls, so the page's save bridge call can be seen reaching the application.
  InlineMediaFrame frame(InlineMediaFrameInputs{.url = track->url(), .onSave = [&]() -> QCoro::Task<> {
                                                  ++saves;
                                                  co_return;
                                                }},
                         &window);
  frame.setGeometry(0, 0, 480, 122);
  frame.show();
  EXPECT_GT(play(frame, QStringLiteral("audio")), 0.0);
  // The application's controls reach it through the page's bridge; the page's theme is light.
  bool answered = false;
  QString theme;
  spinUntil(
      [&] {
        answered = false;
        frame.frame()->runScript(QStringLiteral("document.documentElement.dataset.halvexTheme || ''"),
                                 [&](const QVariant& value) {
                                   theme = value.toString();
                                   answered = true;
                                 });
        spinUntil([&] { return answered; }, 2s);
        return !theme.isEmpty();
      },
      10s);
  EXPECT_EQ(theme, QStringLiteral("light"));
  // Calls the save action through the page's halvexCall bridge; it should run onSave once.
  frame.frame()->runScript(QStringLiteral("window.halvexCall('halvexSaveMedia')"), nullptr);
  EXPECT_TRUE(spinUntil([&] { return saves == 1; }, 10s));
}

// Both frames load the same track page, and loadedMediaBrowser() returns the single shared browser
// that serves them.
TEST_F(MediaPlayersTest, AllFramesShareOneBrowser_AndAHiddenFrameLetsItsViewGo) {
  service.on("GET", "/tracks/1").body(audio_.toStdString(), "audio/mpeg");
  auto track = page(QStringLiteral("audio"), QStringLiteral("m2/0"), "/tracks/1", QStringLiteral("audio/mpeg"));
  InlineMediaFrame one(InlineMediaFrameInputs{.url = track->url()}, &window);
  InlineMediaFrame two(InlineMediaFrameInputs{.url = track->url()}, &window);
  one.show();
  two.show();
  ASSERT_TRUE(spinUntil([&] { return one.frame() && two.frame(); }, 20s));
  MediaBrowser* browser = loadedMediaBrowser();
  ASSERT_NE(browser, nullptr);
  const int live = browser->liveFrames();
  // Hiding a frame releases its view, so the browser's count of live frames drops by exactly one.
  two.hide();
  EXPECT_TRUE(spinUntil([&] { return !two.frame(); }, 10s));
  EXPECT_EQ(browser->liveFrames(), live - 1);
  // Shown again, it makes its view anew.
  two.show();
  EXPECT_TRUE(spinUntil([&] { return two.frame() != nullptr; }, 20s));
}

}  // namespace
}  // namespace halvex

int main(int argc, char** argv) {
  // runBrowserTests sets haveDisplay and runs the suite, and the lambda points the reply browser
  // at the library path given by the build's HALVEX_REPLY_BROWSER_LIBRARY definition.
  return halvex::testing::runBrowserTests(argc, argv, "media-players-tests", halvex::haveDisplay, [] {
    halvex::setReplyBrowserLibraryPath(QStringLiteral(HALVEX_REPLY_BROWSER_LIBRARY));
  });
}
