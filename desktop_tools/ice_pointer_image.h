#pragma once

// The ice pointer: an arrow with a pale ice-blue face and a dark outline, drawn at any size. The
// six sizes of the pointer resource keep their own hotspots; other sizes scale the 32-pixel one.

#include <array>
#include <cstdint>
#include <vector>

namespace halvex::desktop_tools {

struct PointerImage {
  int size = 0;  // width and height
  int hotspotX = 0;
  int hotspotY = 0;
  std::vector<std::uint32_t> pixels;  // premultiplied ARGB, row by row
};

struct PointerImageSize {
  int size;
  int hotspotX;
  int hotspotY;
};

inline constexpr std::array<PointerImageSize, 6> kIcePointerSizes{{
    {32, 4, 3},
    {40, 5, 4},
    {48, 6, 4},
    {64, 8, 6},
    {96, 12, 9},
    {128, 16, 12},
}};

PointerImage drawIcePointer(int size);

}  // namespace halvex::desktop_tools
