#include "desktop_tools/linux/picture_encoder.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <optional>
#include <thread>

#include "desktop_tools/tool_error.h"

namespace halvex::desktop_tools::linux_desktop {
namespace {

// Shares in 1/256: a byte times a share fits 16 bits, which doubles the pixels per vector
// operation, and a 256th of a pixel is below what a JPEG keeps anyway.
constexpr int kWeightBits = 8;
constexpr std::uint32_t kWeightOne = 1u << kWeightBits;
constexpr int kJpegQuality = 75;

// The source pixels each picture pixel covers along one side and their shares of it. Every
// picture pixel has `taps` shares (the unused ones 0, on pixels that exist), so that the inner
// loops have a fixed length.
struct Spans {
  int taps = 1;
  std::vector<int> first;              // per picture pixel: its first source pixel
  std::vector<std::uint16_t> weights;  // taps per picture pixel, summing to kWeightOne
};

Spans spansFor(int sourceLength, int targetLength) {
  const double ratio = static_cast<double>(sourceLength) / targetLength;
  std::vector<std::vector<std::uint16_t>> shares(static_cast<std::size_t>(targetLength));
  Spans spans;
  spans.first.resize(static_cast<std::size_t>(targetLength));
  for (int index = 0; index < targetLength; ++index) {
    const double start = index * ratio;
    const double end = std::min<double>(sourceLength, (index + 1) * ratio);
    const int first = std::min(sourceLength - 1, static_cast<int>(std::floor(start)));
    const int last = std::max(first, std::min(sourceLength - 1, static_cast<int>(std::ceil(end)) - 1));
    std::uint32_t given = 0;
    auto& own = shares[static_cast<std::size_t>(index)];
    for (int source = first; source <= last; ++source) {
      const double overlap = std::min<double>(end, source + 1) - std::max<double>(start, source);
      std::uint32_t weight =
          source == last ? kWeightOne - given
                         : static_cast<std::uint32_t>(std::lround(std::max(0.0, overlap) / (end - start) * kWeightOne));
      weight = std::min(weight, kWeightOne - given);
      given += weight;
      own.push_back(static_cast<std::uint16_t>(weight));
    }
    spans.first[static_cast<std::size_t>(index)] = first;
    spans.taps = std::max(spans.taps, static_cast<int>(own.size()));
  }
  spans.weights.assign(static_cast<std::size_t>(targetLength) * spans.taps, 0);
  for (int index = 0; index < targetLength; ++index) {
    auto& own = shares[static_cast<std::size_t>(index)];
    int& first = spans.first[static_cast<std::size_t>(index)];
    // Near the end the padding goes before the covered pixels, to stay inside the source.
    const int padding = std::max(0, first + spans.taps - sourceLength);
    first -= padding;
    std::copy(own.begin(), own.end(),
              spans.weights.begin() + static_cast<std::ptrdiff_t>(index) * spans.taps + padding);
  }
  return spans;
}

template <int Taps>
void scaleRowAcross(const std::uint8_t* in, std::uint8_t* out, const Spans& columns, int width) {
  const int taps = Taps > 0 ? Taps : columns.taps;
  for (int x = 0; x < width; ++x) {
    const std::uint8_t* pixel = in + static_cast<std::size_t>(columns.first[static_cast<std::size_t>(x)]) * 4;
    const std::uint16_t* weights = columns.weights.data() + static_cast<std::size_t>(x) * taps;
    std::uint16_t channels[4] = {kWeightOne / 2, kWeightOne / 2, kWeightOne / 2, kWeightOne / 2};
    for (int part = 0; part < taps; ++part) {
      for (int channel = 0; channel < 4; ++channel) {
        channels[channel] = static_cast<std::uint16_t>(channels[channel] + pixel[channel] * weights[part]);
      }
      pixel += 4;
    }
    for (int channel = 0; channel < 4; ++channel) out[channel] = static_cast<std::uint8_t>(channels[channel] >> kWeightBits);
    out += 4;
  }
}

}  // namespace

BgrxImage scaleImage(const BgrxView& source, int width, int height) {
  const Spans columns = spansFor(source.width, width);
  const Spans rows = spansFor(source.height, height);
  const std::size_t sourceRowBytes = static_cast<std::size_t>(source.width) * 4;
  const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;

  // Down first, a whole row at a time (the loop the compiler turns into vector code), then
  // across that one row.
  BgrxImage picture{width, height, std::vector<std::uint8_t>(rowBytes * height)};
  std::vector<std::uint16_t> sums(sourceRowBytes);
  std::vector<std::uint8_t> column(sourceRowBytes);
  for (int y = 0; y < height; ++y) {
    const auto row = static_cast<std::size_t>(y);
    const std::uint16_t* rowWeights = rows.weights.data() + row * rows.taps;
    std::fill(sums.begin(), sums.end(), static_cast<std::uint16_t>(kWeightOne / 2));
    for (int part = 0; part < rows.taps; ++part) {
      const std::uint16_t weight = rowWeights[part];
      if (weight == 0) continue;
      const std::uint8_t* in = source.data + static_cast<std::size_t>(rows.first[row] + part) * source.stride;
      std::uint16_t* total = sums.data();
      for (std::size_t byte = 0; byte < sourceRowBytes; ++byte) {
        total[byte] = static_cast<std::uint16_t>(total[byte] + in[byte] * weight);
      }
    }
    for (std::size_t byte = 0; byte < sourceRowBytes; ++byte) {
      column[byte] = static_cast<std::uint8_t>(sums[byte] >> kWeightBits);
    }

    std::uint8_t* out = picture.bytes.data() + row * rowBytes;
    switch (columns.taps) {
      case 1: scaleRowAcross<1>(column.data(), out, columns, width); break;
      case 2: scaleRowAcross<2>(column.data(), out, columns, width); break;
      case 3: scaleRowAcross<3>(column.data(), out, columns, width); break;
      default: scaleRowAcross<0>(column.data(), out, columns, width); break;
    }
  }
  return picture;
}

namespace {

constexpr int kMcuRows = 16;            // 4:2:0 blocks are 16 pixels high
constexpr int kMostEncoders = 8;
constexpr int kFewestRowsPerStrip = 96;  // below that a thread costs more than it saves

// One complete JPEG of the rows, or nothing.
std::optional<std::vector<std::uint8_t>> encodeRows(const BgrxView& image, int firstRow, int rows) {
  tjhandle encoder = tjInitCompress();
  if (!encoder) return std::nullopt;
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  const int status =
      tjCompress2(encoder, image.data + static_cast<std::size_t>(firstRow) * image.stride, image.width,
                  static_cast<int>(image.stride), rows, TJPF_BGRX, &jpeg, &size, TJSAMP_420, kJpegQuality, 0);
  std::optional<std::vector<std::uint8_t>> bytes;
  if (status == 0 && jpeg && size > 0) bytes.emplace(jpeg, jpeg + size);
  if (jpeg) tjFree(jpeg);
  tjDestroy(encoder);
  return bytes;
}

std::uint16_t readBigEndian16(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

// Where the entropy-coded data of a single-scan JPEG starts (after its scan header) and where
// the frame header's height field is; nothing for a file that is not shaped so.
struct JpegLayout {
  std::size_t heightField = 0;
  std::size_t scanHeaderStart = 0;
  std::size_t dataStart = 0;
};

std::optional<JpegLayout> layoutOf(const std::vector<std::uint8_t>& jpeg) {
  if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return std::nullopt;
  JpegLayout layout;
  std::size_t at = 2;
  while (at + 4 <= jpeg.size()) {
    if (jpeg[at] != 0xFF) return std::nullopt;
    const std::uint8_t marker = jpeg[at + 1];
    const std::size_t length = readBigEndian16(jpeg, at + 2);
    if (marker == 0xC0) layout.heightField = at + 5;  // baseline frame: precision, then height
    if (marker == 0xDA) {
      layout.scanHeaderStart = at;
      layout.dataStart = at + 2 + length;
      const bool isComplete = layout.heightField != 0 && layout.dataStart + 2 <= jpeg.size() &&
                              jpeg[jpeg.size() - 2] == 0xFF && jpeg[jpeg.size() - 1] == 0xD9;
      return isComplete ? std::optional<JpegLayout>(layout) : std::nullopt;
    }
    at += 2 + length;
  }
  return std::nullopt;
}

}  // namespace

StripJpegEncoder::StripJpegEncoder(int width, int height, int encoders) : height_(height) {
  if (encoders <= 0) {
    encoders = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, kMostEncoders);
  }
  encoders = std::max(1, std::min(encoders, height / kFewestRowsPerStrip));
  const int blockRows = (height + kMcuRows - 1) / kMcuRows;
  const int blockRowsPerStrip = (blockRows + encoders - 1) / encoders;
  const long restartInterval = static_cast<long>((width + kMcuRows - 1) / kMcuRows) * blockRowsPerStrip;
  // One strip when a restart interval could not span a strip.
  stripRows_ = restartInterval > 0xFFFF ? height : blockRowsPerStrip * kMcuRows;
  restartInterval_ = static_cast<int>(restartInterval);
  const int strips = (height + stripRows_ - 1) / stripRows_;
  parts_.resize(static_cast<std::size_t>(strips));
  threads_.resize(static_cast<std::size_t>(strips));
}

StripJpegEncoder::~StripJpegEncoder() { wait(); }

int StripJpegEncoder::strips() const { return static_cast<int>(parts_.size()); }

void StripJpegEncoder::encodeStrip(int strip, const BgrxView& picture) {
  const auto index = static_cast<std::size_t>(strip);
  if (index >= threads_.size() || threads_[index].joinable()) return;
  const int first = strip * stripRows_;
  const int rows = std::min(stripRows_, height_ - first);
  threads_[index] = std::thread([this, index, picture, first, rows] { parts_[index] = encodeRows(picture, first, rows); });
}

void StripJpegEncoder::wait() {
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

// The strips are joined into one picture with restart markers between them: at a restart a
// decoder starts afresh, exactly as each strip's own encoder did, and the strips share their
// tables, since all use the standard ones at the same quality.
std::vector<std::uint8_t> StripJpegEncoder::finish(const BgrxView& picture) {
  for (int strip = 0; strip < strips(); ++strip) encodeStrip(strip, picture);  // any not yet started
  wait();
  if (parts_.size() == 1) {
    if (!parts_[0]) throw ToolError("encode_failed");
    return std::move(*parts_[0]);
  }

  std::vector<JpegLayout> layouts;
  std::size_t total = 0;
  for (const auto& part : parts_) {
    const std::optional<JpegLayout> layout = part ? layoutOf(*part) : std::nullopt;
    if (!layout) throw ToolError("encode_failed");
    layouts.push_back(*layout);
    total += part->size();
  }

  // The first strip's headers with the whole height and the restart interval, then every strip's
  // coded data, a restart marker between each two.
  const std::vector<std::uint8_t>& first = *parts_[0];
  std::vector<std::uint8_t> jpeg;
  jpeg.reserve(total + 8 * parts_.size());
  jpeg.insert(jpeg.end(), first.begin(), first.begin() + static_cast<std::ptrdiff_t>(layouts[0].scanHeaderStart));
  jpeg[layouts[0].heightField] = static_cast<std::uint8_t>(height_ >> 8);
  jpeg[layouts[0].heightField + 1] = static_cast<std::uint8_t>(height_ & 0xFF);
  const std::uint8_t restartSegment[] = {0xFF, 0xDD, 0x00, 0x04, static_cast<std::uint8_t>(restartInterval_ >> 8),
                                         static_cast<std::uint8_t>(restartInterval_ & 0xFF)};
  jpeg.insert(jpeg.end(), std::begin(restartSegment), std::end(restartSegment));
  jpeg.insert(jpeg.end(), first.begin() + static_cast<std::ptrdiff_t>(layouts[0].scanHeaderStart),
              first.begin() + static_cast<std::ptrdiff_t>(layouts[0].dataStart));
  for (std::size_t strip = 0; strip < parts_.size(); ++strip) {
    const std::vector<std::uint8_t>& part = *parts_[strip];
    if (strip > 0) {
      jpeg.push_back(0xFF);
      jpeg.push_back(static_cast<std::uint8_t>(0xD0 + (strip - 1) % 8));
    }
    jpeg.insert(jpeg.end(), part.begin() + static_cast<std::ptrdiff_t>(layouts[strip].dataStart), part.end() - 2);
  }
  jpeg.push_back(0xFF);
  jpeg.push_back(0xD9);
  return jpeg;
}

std::vector<std::uint8_t> encodeJpeg(const BgrxView& image, int encoders) {
  StripJpegEncoder encoder(image.width, image.height, encoders);
  return encoder.finish(image);
}

}  // namespace halvex::desktop_tools::linux_desktop
