#pragma once

// The picture the capture benchmarks measure, the same for the X11 and the Win32 windows: 0RGB
// pixels, row by row.

#include <algorithm>
#include <cstdint>
#include <vector>

namespace halvex::bench {

// A desktop-like picture: a gradient, panels, lines of small text-like marks and a photo-like area,
// so that both encoders have real work.
inline std::vector<std::uint32_t> makeDesktopPicture(int width, int height) {
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
  std::uint32_t seed = 12345;
  const auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::uint32_t blue = 180 + y * 60 / height;
      pixels[static_cast<std::size_t>(y) * width + x] = (40 + x * 80 / width) << 16 | (90 + y * 40 / height) << 8 | blue;
    }
  }
  for (int panel = 0; panel < 24; ++panel) {
    const int left = static_cast<int>(next() % (width - 300));
    const int top = static_cast<int>(next() % (height - 200));
    const int width = 150 + static_cast<int>(next() % 500);
    const int height = 100 + static_cast<int>(next() % 400);
    const std::uint32_t colour = 0xA0A0A0 | (next() & 0x5F5F5F);
    for (int y = top; y < std::min(height, top + height); ++y) {
      for (int x = left; x < std::min(width, left + width); ++x) {
        std::uint32_t pixel = colour;
        // Text lines: 14-pixel rows of marks of random width.
        if ((y - top) % 18 < 12 && (y - top) > 20 && ((x - left) / 7 + (y - top) / 18 + panel) % 5 != 0 &&
            (next() & 3) != 0) {
          pixel = 0x202020;
        }
        pixels[static_cast<std::size_t>(y) * width + x] = pixel;
      }
    }
  }
  for (int y = 600; y < 1000; ++y) {
    for (int x = 1200; x < 1800; ++x) {
      const std::uint32_t noise = next() >> 28;
      pixels[static_cast<std::size_t>(y) * width + x] =
          ((x + y) % 256 + noise) << 16 | ((x * 3) % 256) << 8 | ((y * 2 + noise) % 256);
    }
  }
  return pixels;
}

}  // namespace halvex::bench
