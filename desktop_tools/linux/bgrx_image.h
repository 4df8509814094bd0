#pragma once

// A captured picture in memory: 4 bytes a pixel in the order blue, green, red, unused.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace halvex::desktop_tools::linux_desktop {

// Pixels held elsewhere (a shared-memory segment, an image of ours), rows STRIDE bytes apart.
struct BgrxView {
  const std::uint8_t* data = nullptr;
  int width = 0;
  int height = 0;
  std::size_t stride = 0;
};

struct BgrxImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> bytes;  // rows without padding

  BgrxView view() const {
    return {bytes.data(), width, height, static_cast<std::size_t>(width) * 4};
  }
};

// The pixels of one capture, kept where they were read into for as long as they are needed.
class CapturedPixels {
 public:
  virtual ~CapturedPixels() = default;
  virtual BgrxView view() const = 0;
};

}  // namespace halvex::desktop_tools::linux_desktop
