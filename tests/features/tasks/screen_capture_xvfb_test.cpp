// The screen capture on a real X server: a private Xvfb started for this program, the Qt
// application on the xcb platform.

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QImageReader>
#include <QScreen>
#include <cstring>

#include "app/features/tasks/screen_capture.h"
#include "tests/support/coro_test.h"
#include "tests/support/xvfb_fixture.h"

namespace {

bool haveDisplay = false;

TEST(ScreenCaptureXvfbTest, ThePrimaryScreenIsCapturedScaledToTheLimit) {
  if (!haveDisplay) GTEST_SKIP() << "Xvfb is not available";
  ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
  ASSERT_EQ(QGuiApplication::primaryScreen()->size(), QSize(2560, 1440));
  halvex::tasks::QtScreenCapture capture;
  const QByteArray jpeg = halvex::testing::runTask(capture.capturePrimary());
  QBuffer buffer;
  buffer.setData(jpeg);
  QImageReader reader(&buffer, "jpeg");
  const QImage picture = reader.read();
  ASSERT_FALSE(picture.isNull()) << reader.errorString().toStdString();
  EXPECT_EQ(picture.size(), QSize(1600, 900));
}

}  // namespace

int main(int argc, char** argv) {
  bool listing = false;
  for (int i = 1; i < argc; ++i) listing = listing || std::strncmp(argv[i], "--gtest_list_tests", 18) == 0;
  halvex::testing::XvfbServer server("2560x1440x24");
  if (!listing && server.start()) {
    haveDisplay = true;
    qputenv("QT_QPA_PLATFORM", "xcb");
  } else {
    // Listing the tests, or without an X server, the program still starts: on no screen at all.
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
