/*
 * Reads and writes the placement record: a 32-bit size field, then ten 32-bit fields at fixed
 * offsets, all little-endian. Parse and encode use the same offsets. Parsing rejects a record of
 * the wrong length, a size field that differs, or an empty or inverted rectangle.
 */
#include "host/placement_record.h"

namespace halvex::host {
namespace {

// Little-endian: bytes 01 00 00 00 read as 1, and 00 01 00 00 as 256.
std::uint32_t readU32(const std::uint8_t* at) {
  return std::uint32_t{at[0]} | std::uint32_t{at[1]} << 8 | std::uint32_t{at[2]} << 16 |
         std::uint32_t{at[3]} << 24;
}
// The cast keeps the bits, so bytes FF FF FF FF read as -1.
std::int32_t readI32(const std::uint8_t* at) { return static_cast<std::int32_t>(readU32(at)); }

void writeU32(std::uint8_t* at, std::uint32_t value) {
  for (int index = 0; index < 4; ++index) at[index] = static_cast<std::uint8_t>(value >> (8 * index));
}
void writeI32(std::uint8_t* at, std::int32_t value) { writeU32(at, static_cast<std::uint32_t>(value)); }

}  // namespace

std::optional<WindowPlacement> parsePlacementRecord(std::span<const std::uint8_t> record) {
  if (record.size() != kPlacementRecordSize) return std::nullopt;
  const std::uint8_t* data = record.data();
  // The stored size field must match as well as the span's length.
  if (readU32(data) != kPlacementRecordSize) return std::nullopt;
  WindowPlacement placement;
  placement.flags = readU32(data + 4);
  placement.showCommand = readU32(data + 8);
  placement.minimizedX = readI32(data + 12);
  placement.minimizedY = readI32(data + 16);
  placement.maximizedX = readI32(data + 20);
  placement.maximizedY = readI32(data + 24);
  placement.left = readI32(data + 28);
  placement.top = readI32(data + 32);
  placement.right = readI32(data + 36);
  placement.bottom = readI32(data + 40);
  // A zero-width or zero-height rectangle is rejected too, since right equal to left fails.
  if (placement.right <= placement.left || placement.bottom <= placement.top) return std::nullopt;
  return placement;
}

PlacementRecord encodePlacementRecord(const WindowPlacement& placement) {
  // Zero-initialised, so any byte not written below stays 0.
  PlacementRecord record{};
  std::uint8_t* data = record.data();
  writeU32(data, kPlacementRecordSize);
  writeU32(data + 4, placement.flags);
  writeU32(data + 8, placement.showCommand);
  writeI32(data + 12, placement.minimizedX);
  writeI32(data + 16, placement.minimizedY);
  writeI32(data + 20, placement.maximizedX);
  writeI32(data + 24, placement.maximizedY);
  writeI32(data + 28, placement.left);
  writeI32(data + 32, placement.top);
  writeI32(data + 36, placement.right);
  writeI32(data + 40, placement.bottom);
  return record;
}

}  // namespace halvex::host
