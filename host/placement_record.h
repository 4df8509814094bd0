#pragma once

// The saved placement of the main window without any toolkit: the 44-byte Windows
// WINDOWPLACEMENT record, little-endian, as the Windows build stores it in the registry and the
// Linux build in its settings file.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace halvex::host {

inline constexpr int kPlacementRecordSize = 44;

// Show commands of the record.
inline constexpr std::uint32_t kShowNormal = 1;
inline constexpr std::uint32_t kShowMinimized = 2;
inline constexpr std::uint32_t kShowMaximized = 3;

struct WindowPlacement {
  std::uint32_t flags = 0;
  std::uint32_t showCommand = kShowNormal;
  std::int32_t minimizedX = -1, minimizedY = -1;
  std::int32_t maximizedX = -1, maximizedY = -1;
  // The normal (restored) rectangle; right and bottom lie just past the window.
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;

  bool operator==(const WindowPlacement&) const = default;
};

using PlacementRecord = std::array<std::uint8_t, kPlacementRecordSize>;

// The record, when it is usable: exactly 44 bytes, its length field 44, and its normal rectangle
// not empty. Anything else is ignored and the window opens centred at its created size.
std::optional<WindowPlacement> parsePlacementRecord(std::span<const std::uint8_t> record);
PlacementRecord encodePlacementRecord(const WindowPlacement& placement);

}  // namespace halvex::host
