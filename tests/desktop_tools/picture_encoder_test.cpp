// The capture's picture encoding: strips encoded side by side must join into the very picture a
// single encoder makes, and the fallback scaler must average what each picture pixel covers.

#include <QImage>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "desktop_tools/linux/picture_encoder.h"

namespace halvex::desktop_tools::linux_desktop {
namespace {

BgrxImage noisyImage(int width, int height) {
  BgrxImage image{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
  std::uint32_t seed = 7;
  for (std::size_t index = 0; index < image.bytes.size(); ++index) {
    seed = seed * 1664525u + 1013904223u;
    // Smooth bands with noise on top, so that every block has real content.
    image.bytes[index] = static_cast<std::uint8_t>((index / 4 % static_cast<std::size_t>(width)) / 6 + (seed >> 27));
  }
  return image;
}

QImage decode(const std::vector<std::uint8_t>& jpeg) {
  return QImage::fromData(jpeg.data(), static_cast<int>(jpeg.size()), "JPEG").convertToFormat(QImage::Format_RGB32);
}

TEST(PictureEncoder, StripsJoinIntoThePictureOneEncoderMakes) {
  // Heights that end on a whole block row, inside one, and a single row past one.
  for (const int height : {810, 803, 1440, 385}) {
    SCOPED_TRACE(height);
    const BgrxImage image = noisyImage(1440, height);
    const QImage single = decode(encodeJpeg(image.view(), 1));
    const QImage strips = decode(encodeJpeg(image.view(), 4));
    ASSERT_FALSE(single.isNull());
    ASSERT_FALSE(strips.isNull());
    EXPECT_EQ(strips.size(), QSize(1440, height));
    EXPECT_TRUE(strips == single) << "the joined strips decode to other pixels";
  }
}

TEST(PictureEncoder, FallbackScalerAveragesTheCoveredPixels) {
  // Columns alternate black and white: halving averages them to grey; one row stays one row.
  BgrxImage stripes{4, 2, std::vector<std::uint8_t>(4 * 2 * 4, 0)};
  for (int y = 0; y < 2; ++y) {
    for (int x = 1; x < 4; x += 2) {
      for (int channel = 0; channel < 3; ++channel) stripes.bytes[static_cast<std::size_t>((y * 4 + x) * 4 + channel)] = 255;
    }
  }
  const BgrxImage half = scaleImage(stripes.view(), 2, 1);
  ASSERT_EQ(half.bytes.size(), 2u * 1 * 4);
  for (int channel = 0; channel < 3; ++channel) {
    EXPECT_NEAR(half.bytes[static_cast<std::size_t>(channel)], 128, 1);
    EXPECT_NEAR(half.bytes[static_cast<std::size_t>(4 + channel)], 128, 1);
  }
  const BgrxImage wide = scaleImage(noisyImage(20000, 1).view(), 1440, 1);
  EXPECT_EQ(wide.width, 1440);
  EXPECT_EQ(wide.height, 1);
}

}  // namespace
}  // namespace halvex::desktop_tools::linux_desktop
