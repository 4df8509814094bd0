#pragma once

// The main window's placement on Windows: the 44-byte WINDOWPLACEMENT record as the REG_BINARY
// value "WindowPlacement" under the current user's "Software\QuendarisEngine\Client".

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/placement_record.h"

namespace halvex::host::win32_platform {

inline constexpr wchar_t kPlacementKey[] = L"Software\\QuendarisEngine\\Client";
inline constexpr wchar_t kPlacementValue[] = L"WindowPlacement";

class RegistryPlacementStore {
 public:
  explicit RegistryPlacementStore(std::wstring key = kPlacementKey) : key_(std::move(key)) {}

  // The stored bytes as they are, whatever their size; nothing when no binary value can be read.
  std::optional<std::vector<std::uint8_t>> read() const;
  // Replaces the value as a whole, creating the key when needed.
  bool write(const PlacementRecord& record);

 private:
  std::wstring key_;
};

// The window's present placement as the record the store keeps; nothing when it cannot be read.
std::optional<PlacementRecord> placementRecordOf(HWND window);

struct PixelSize {
  int width = 0;
  int height = 0;
};

// Shows WINDOW at the saved placement when RECORD is usable: always as a normal window (a saved
// minimised or maximised state is not restored), each side widened to at least MINIMUM. Otherwise,
// or when the placement cannot be applied, shows it where it was created. Answers whether the
// window is visible afterwards.
bool restoreSavedPlacement(HWND window, const std::optional<std::vector<std::uint8_t>>& record,
                           PixelSize minimum);

}  // namespace halvex::host::win32_platform
