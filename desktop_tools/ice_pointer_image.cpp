/*
 * Rasterizes the arrow polygon into a square premultiplied-ARGB image. The 32-unit outline is
 * scaled to the size and shifted to the hotspot, and each pixel takes 16 sub-samples. An inside
 * sample takes the outline colour when near an edge, or otherwise an ice-blue shade graded down
 * the arrow. Listed sizes keep their own hotspots, while other sizes take them from the 32-pixel
 * ratio.
 */
#include "desktop_tools/ice_pointer_image.h"

#include <algorithm>
#include <cmath>

namespace halvex::desktop_tools {
namespace {

struct Point {
  double x;
  double y;
};

// The arrow on a 32-unit grid with its tip at the origin: left edge, notch, tail, back to the tip.
constexpr std::array<Point, 7> kArrow{{
    {0.0, 0.0},
    {0.0, 21.5},
    {5.0, 16.8},
    {8.6, 24.6},
    {11.9, 23.2},
    {8.4, 15.6},
    {15.2, 15.6},
}};

constexpr int kSamplesPerSide = 4;  // 16 samples a pixel smooth the edges

// Even-odd crossing test: each edge crossed by a rightward ray from the point flips the state. The
// first condition skips horizontal edges, so the division never has b.y == a.y.
bool isInside(const std::array<Point, 7>& polygon, Point point) {
  bool inside = false;
  for (std::size_t index = 0, previous = polygon.size() - 1; index < polygon.size();
       previous = index++) {
    const Point& a = polygon[index];
    const Point& b = polygon[previous];
    if ((a.y > point.y) != (b.y > point.y) &&
        point.x < (b.x - a.x) * (point.y - a.y) / (b.y - a.y) + a.x) {
      inside = !inside;
    }
  }
  return inside;
}

// Projects the point onto each closed edge, clamping the projection to the segment, and keeps the
// smallest distance. No edge of kArrow has zero length, so the divisor is never 0.
double distanceToOutline(const std::array<Point, 7>& polygon, Point point) {
  double nearest = 1e9;
  for (std::size_t index = 0, previous = polygon.size() - 1; index < polygon.size();
       previous = index++) {
    const Point& a = polygon[previous];
    const Point& b = polygon[index];
    const double dx = b.x - a.x;
    const double dy = b.y - a.y;
    const double along =
        std::clamp(((point.x - a.x) * dx + (point.y - a.y) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
    nearest = std::min(nearest, std::hypot(point.x - (a.x + along * dx), point.y - (a.y + along * dy)));
  }
  return nearest;
}

// An unlisted size scales the 32-pixel hotspot, for example 20 gives round(2.5)=3 and
// round(1.875)=2.
PointerImageSize sizeEntry(int size) {
  for (const PointerImageSize& entry : kIcePointerSizes) {
    if (entry.size == size) return entry;
  }
  return {size, static_cast<int>(std::lround(size * 4 / 32.0)),
          static_cast<int>(std::lround(size * 3 / 32.0))};
}

}  // namespace

PointerImage drawIcePointer(int size) {
  size = std::clamp(size, 8, 256);
  const PointerImageSize entry = sizeEntry(size);
  PointerImage image{size, entry.hotspotX, entry.hotspotY,
                     std::vector<std::uint32_t>(static_cast<std::size_t>(size) * size, 0)};

  const double scale = size / 32.0;
  std::array<Point, 7> arrow{};
  for (std::size_t index = 0; index < kArrow.size(); ++index) {
    arrow[index] = {entry.hotspotX + 0.3 + kArrow[index].x * scale,
                    entry.hotspotY + 0.3 + kArrow[index].y * scale};
  }
  // At 32 pixels the outline is 1.4 wide, and below about 23 pixels it stays at one pixel.
  const double outlineWidth = std::max(1.0, 1.4 * scale);

  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      double red = 0, green = 0, blue = 0, alpha = 0;
      for (int sy = 0; sy < kSamplesPerSide; ++sy) {
        for (int sx = 0; sx < kSamplesPerSide; ++sx) {
          const Point sample{x + (sx + 0.5) / kSamplesPerSide, y + (sy + 0.5) / kSamplesPerSide};
          if (!isInside(arrow, sample)) continue;
          alpha += 1;
          if (distanceToOutline(arrow, sample) < outlineWidth) {
            red += 22, green += 48, blue += 74;  // the dark outline
          } else {
            // Ice blue, paler towards the tip.
            const double shade = std::clamp((sample.y - arrow[0].y) / (22.0 * scale), 0.0, 1.0);
            red += 226 - 48 * shade, green += 244 - 22 * shade, blue += 255;
          }
        }
      }
      constexpr double kSamples = kSamplesPerSide * kSamplesPerSide;
      const auto channel = [&](double sum) {
        // Dividing by all 16 samples weights colour by coverage, which premultiplies it. A pixel
        // with half its samples on the outline gets alpha round(127.5)=128 and red 176/16=11.
        return static_cast<std::uint32_t>(std::lround(sum / kSamples));  // premultiplied
      };
      image.pixels[static_cast<std::size_t>(y) * size + x] =
          channel(alpha * 255) << 24 | channel(red) << 16 | channel(green) << 8 | channel(blue);
    }
  }
  return image;
}

}  // namespace halvex::desktop_tools
