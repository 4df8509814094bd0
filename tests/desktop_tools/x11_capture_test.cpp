// "capture" of the real tool against windows of the test's own under Xvfb: the header, the
// picture's size and what it shows, for windows wholly on screen, covered or reaching off screen.

// Qt before Xlib, whose macros clash with Qt's names.
#include "tests/desktop_tools/tool_process.h"

#include <QColor>
#include <QImage>
#include <QStringList>

#include "tests/desktop_tools/x11_desktop_fixture.h"

#include <string>

namespace halvex::desktop_tools::testing {
namespace {

// Fixture adding a capture helper that runs the tool and splits its output.
class X11Capture : public X11DesktopTest {
 protected:
  // result keeps the raw run for the exit-code and stderr checks; header stays empty and picture
  // null when stdout holds no newline.
  struct Capture {
    ToolResult result;
    std::string header;
    QImage picture;
  };

  // The test's own pid goes in as the window's process. The output is the text line up to the
  // first newline, then JPEG bytes to the end.
  Capture capture(unsigned long window) {
    Capture capture;
    capture.result = runTool({"capture", id(window), ownProcess()});
    const qsizetype lineEnd = capture.result.output.indexOf('\n');
    if (lineEnd >= 0) {
      // The newline is kept in the header, which is why every expected header ends in "\n".
      capture.header = capture.result.output.left(lineEnd + 1).toStdString();
      capture.picture = QImage::fromData(capture.result.output.mid(lineEnd + 1), "JPEG");
    }
    return capture;
  }
};

// JPEG changes colours a little, never into another of the test's colours.
::testing::AssertionResult looksLike(const QImage& picture, int x, int y, unsigned long rgb) {
  const QColor seen = picture.pixelColor(x, y);
  const QColor expected(static_cast<QRgb>(rgb));
  // The differences of the three channels are summed: 0xE03030 seen as 0xD83A2A is 8 + 10 + 6 =
  // 24, within the 60 allowed.
  const int distance = std::abs(seen.red() - expected.red()) + std::abs(seen.green() - expected.green()) +
                       std::abs(seen.blue() - expected.blue());
  if (distance <= 60) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "pixel " << x << "," << y << " is " << seen.name().toStdString()
                                       << ", expected " << expected.name().toStdString();
}

// Each quadrant is sampled at its centre, a quarter of the way in from two edges and away from the
// seams where JPEG blends colours. For 1440x810 the points are (360,202), (1080,202), (360,607)
// and (1080,607).
void expectQuadrants(const QImage& picture, const WindowPicture& colours = {}) {
  const int w = picture.width();
  const int h = picture.height();
  EXPECT_TRUE(looksLike(picture, w / 4, h / 4, colours.topLeft));
  EXPECT_TRUE(looksLike(picture, 3 * w / 4, h / 4, colours.topRight));
  EXPECT_TRUE(looksLike(picture, w / 4, 3 * h / 4, colours.bottomLeft));
  EXPECT_TRUE(looksLike(picture, 3 * w / 4, 3 * h / 4, colours.bottomRight));
}

TEST_F(X11Capture, HeaderGivesWindowAndPictureSizes_AndThePictureShowsTheWindow) {
  struct Case {
    int x, y, width, height;
    std::string header;
  };
  // The header gives the window's size, then the picture's. 2880x1620 comes back halved to
  // 1440x810, keeping its shape, while 1000x700 and 1440x1440 are unchanged.
  const Case cases[] = {
      {200, 100, 1000, 700, "1000 700 1000 700\n"},   // on screen, not enlarged
      {0, 0, 2880, 1620, "2880 1620 1440 810\n"},     // reaching off screen
      {100, 0, 1440, 1440, "1440 1440 1440 1440\n"},  // scale exactly 1
  };
  for (const Case& testCase : cases) {
    // Labels any failure with the case's expected header.
    SCOPED_TRACE(testCase.header);
    const Window window = desktop().createWindow(testCase.x, testCase.y, testCase.width, testCase.height);
    desktop().focus(window);
    const Capture result = capture(window);
    // Stops here with the tool's stderr in the message, before an empty output is decoded.
    ASSERT_EQ(result.result.exitCode, 0) << result.result.error.toStdString();
    EXPECT_EQ(result.result.error, QByteArray());
    EXPECT_EQ(result.header, testCase.header);
    // expectQuadrants reads pixels, so a null picture must end the test first.
    ASSERT_FALSE(result.picture.isNull());
    expectQuadrants(result.picture);
    // Each case's window is gone before the next case creates its own.
    desktop().destroy(window);
  }
}

TEST_F(X11Capture, OneRowWindow_KeepsAPictureOfOneRow) {
  const Window window = desktop().createWindow(0, 500, 20000, 1);
  desktop().focus(window);
  const Capture result = capture(window);
  ASSERT_EQ(result.result.exitCode, 0) << result.result.error.toStdString();
  // Scaling 20000 down to 1440 would give 1 x 1440 / 20000 = 0.072 rows; the height is kept at 1.
  EXPECT_EQ(result.header, "20000 1 1440 1\n");
  ASSERT_EQ(result.picture.size(), QSize(1440, 1));
  // The picture is 1440 wide with halves meeting at 720, so x 100 is in the left half and x 1300
  // in the right.
  EXPECT_TRUE(looksLike(result.picture, 100, 0, WindowPicture{}.topLeft));
  EXPECT_TRUE(looksLike(result.picture, 1300, 0, WindowPicture{}.topRight));
}

// The target covers screen x 100 to 700 and the magenta window x 350 to 950. The right quadrant
// centres, screen (550,200) and (550,400), lie under it, yet the picture must show the target's
// own colours there.
TEST_F(X11Capture, CoveredWindow_IsCapturedAsItRendersItself) {
  const Window window = desktop().createWindow(100, 100, 600, 400);
  desktop().focus(window);
  // Above the window, which keeps the focus and so is not raised over it.
  desktop().createWindow(350, 50, 600, 600, WindowPicture::solid(0xFF00FF));
  desktop().focus(window);

  const Capture result = capture(window);
  ASSERT_EQ(result.result.exitCode, 0) << result.result.error.toStdString();
  EXPECT_EQ(result.header, "600 400 600 400\n");
  ASSERT_EQ(result.picture.size(), QSize(600, 400));
  expectQuadrants(result.picture);
}

TEST_F(X11Capture, ExtraArgumentsAreIgnoredAndTheFrameIsNotChecked) {
  const Window window = desktop().createWindow(10, 10, 300, 200);
  desktop().focus(window);
  // For a window verb, "1 1" after the pid would be a frame of 1x1, stale for this 300x200 window.
  // Capture takes them without complaint.
  const ToolResult result = runTool({"capture", id(window), ownProcess(), "1", "1", "extra"});
  EXPECT_EQ(result.exitCode, 0) << result.error.toStdString();
  // Only the header is compared; JPEG bytes follow it.
  EXPECT_TRUE(result.output.startsWith("300 200 300 200\n"));
}

TEST_F(X11Capture, WindowOverTheAreaLimit_IsInvalidSizeWithNoOutput) {
  const Window window = desktop().createWindow(0, 0, 7000, 6000);  // 42,000,000 pixels
  desktop().focus(window);
  // Accepted sizes reach 2880x1620 = 4,665,600 pixels, so the limit lies between that and this
  // window's 42,000,000.
  const ToolResult result = runTool({"capture", id(window), ownProcess()});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.error, "invalid_size");
  // The refusal leaves stdout empty, not even a header.
  EXPECT_EQ(result.output, QByteArray());
}

}  // namespace
}  // namespace halvex::desktop_tools::testing
