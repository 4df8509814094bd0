/*
 * Checks encodeScreenImage. Each case's screen is filled with a single colour, encoded, checked to
 * begin with the JPEG start-of-image bytes, and read back to compare its size. A null image must
 * throw LocalFailure.
 */
#include "app/features/tasks/screen_capture.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QImageReader>

#include "app/core/api/local_failure.h"

namespace halvex::tasks {
namespace {

// Reads only the size from the JPEG header through QImageReader. If the bytes are not a readable
// JPEG, the result is an invalid QSize.
QSize jpegSize(const QByteArray& jpeg) {
  QBuffer buffer;
  buffer.setData(jpeg);
  QImageReader reader(&buffer, "jpeg");
  return reader.size();
}

TEST(ScreenImageTest, ScreensAreScaledToAtMost1600PixelsAndEncodedAsJpeg) {
  struct Case {
    QSize screen;
    QSize picture;
  };
  // The longer side is scaled down to 1600 with the ratio kept: 3200x1800 halves to 1600x900, and
  // 1000x5000 scales by 0.32 to 320x1600. 1280x800 is under the limit and stays unchanged. 5000x1
  // becomes 1600x1, so the height still comes out as 1.
  const Case cases[] = {
      {{3200, 1800}, {1600, 900}}, {{1280, 800}, {1280, 800}}, {{1000, 5000}, {320, 1600}}, {{5000, 1}, {1600, 1}}};
  for (const Case& c : cases) {
    QImage image(c.screen, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    const QByteArray jpeg = encodeScreenImage(image);
    EXPECT_TRUE(jpeg.startsWith("\xFF\xD8\xFF"));
    EXPECT_EQ(jpegSize(jpeg), c.picture) << c.screen.width() << "x" << c.screen.height();
  }
  EXPECT_THROW(encodeScreenImage(QImage()), LocalFailure);
}

}  // namespace
}  // namespace halvex::tasks
