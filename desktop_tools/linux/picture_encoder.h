#pragma once

// The capture's picture: the window image scaled down by averaging the pixels each picture pixel
// covers, then encoded as JPEG at the usual default quality.

#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

#include "desktop_tools/linux/bgrx_image.h"

namespace halvex::desktop_tools::linux_desktop {

BgrxImage scaleImage(const BgrxView& source, int width, int height);

// A picture encoded in strips of whole block rows, each on a thread of its own, as soon as its
// rows are ready, so that encoding runs alongside the drawing of the rows after it. ENCODERS is
// how many strips at most (0: as many as help on this machine).
class StripJpegEncoder {
 public:
  StripJpegEncoder(int width, int height, int encoders = 0);
  ~StripJpegEncoder();  // waits for the strips in progress
  StripJpegEncoder(const StripJpegEncoder&) = delete;
  StripJpegEncoder& operator=(const StripJpegEncoder&) = delete;

  int strips() const;
  int stripRows() const { return stripRows_; }  // the last strip may be shorter
  // Starts encoding the strip's rows of PICTURE, which must stay readable until wait() or
  // finish() has returned. A strip already started is not started again.
  void encodeStrip(int strip, const BgrxView& picture);
  void wait();
  // Encodes the strips not yet started and joins all into one JPEG. Throws ToolError
  // "encode_failed".
  std::vector<std::uint8_t> finish(const BgrxView& picture);

 private:
  int height_;
  int stripRows_ = 0;
  int restartInterval_ = 0;
  std::vector<std::optional<std::vector<std::uint8_t>>> parts_;
  std::vector<std::thread> threads_;
};

// Throws ToolError "encode_failed".
std::vector<std::uint8_t> encodeJpeg(const BgrxView& image, int encoders = 0);

}  // namespace halvex::desktop_tools::linux_desktop
