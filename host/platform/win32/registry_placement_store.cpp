/*
 * Keeps the main window's placement as raw WINDOWPLACEMENT bytes in the current user's registry.
 * read returns whatever binary value is stored, unparsed. placementRecordOf copies the live
 * placement into the fixed-size record that write stores. restoreSavedPlacement parses a record,
 * forces a normal show state and a minimum size, and falls back to a plain show.
 */
#include "host/platform/win32/registry_placement_store.h"

#include <algorithm>
#include <cstring>

namespace halvex::host::win32_platform {

// The memcpy calls in both directions rely on the record being exactly this structure's size.
static_assert(sizeof(WINDOWPLACEMENT) == kPlacementRecordSize,
              "the stored record is the system's own placement structure");

std::optional<std::vector<std::uint8_t>> RegistryPlacementStore::read() const {
  // This first call passes no buffer and only learns the size.
  DWORD size = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, key_.c_str(), kPlacementValue, RRF_RT_REG_BINARY, nullptr,
                   nullptr, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> bytes(size);
  // The value may change between the two reads; the second answers the size it really read.
  if (RegGetValueW(HKEY_CURRENT_USER, key_.c_str(), kPlacementValue, RRF_RT_REG_BINARY, nullptr,
                   bytes.data(), &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  bytes.resize(size);
  return bytes;
}

bool RegistryPlacementStore::write(const PlacementRecord& record) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, key_.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS) {
    return false;
  }
  const LSTATUS status = RegSetValueExW(key, kPlacementValue, 0, REG_BINARY, record.data(),
                                        static_cast<DWORD>(record.size()));
  RegCloseKey(key);
  return status == ERROR_SUCCESS;
}

std::optional<PlacementRecord> placementRecordOf(HWND window) {
  WINDOWPLACEMENT placement{};
  // GetWindowPlacement requires the length field to be set to the structure's size.
  placement.length = sizeof placement;
  if (!GetWindowPlacement(window, &placement)) return std::nullopt;
  PlacementRecord record;
  std::memcpy(record.data(), &placement, record.size());
  return record;
}

bool restoreSavedPlacement(HWND window, const std::optional<std::vector<std::uint8_t>>& record,
                           PixelSize minimum) {
  std::optional<WindowPlacement> saved;
  if (record) saved = parsePlacementRecord(*record);
  if (saved) {
    // Clearing the flags and forcing the normal show command keeps a saved minimised or maximised
    // state from being replayed.
    saved->flags = 0;
    saved->showCommand = kShowNormal;
    // In 64 bits: a saved left near the largest coordinate must not wrap.
    saved->right = static_cast<std::int32_t>(
        std::clamp<std::int64_t>(std::max<std::int64_t>(saved->right, std::int64_t{saved->left} + minimum.width),
                                 INT32_MIN, INT32_MAX));
    // The width works the same way as this height. With top 50, bottom 200 and a minimum height of
    // 520, bottom becomes 570; a bottom already further down stays.
    saved->bottom = static_cast<std::int32_t>(
        std::clamp<std::int64_t>(std::max<std::int64_t>(saved->bottom, std::int64_t{saved->top} + minimum.height),
                                 INT32_MIN, INT32_MAX));
    // The adjusted placement is re-encoded and copied into the system structure.
    const PlacementRecord bytes = encodePlacementRecord(*saved);
    WINDOWPLACEMENT placement;
    std::memcpy(&placement, bytes.data(), sizeof placement);
    if (SetWindowPlacement(window, &placement)) {
      ShowWindow(window, SW_SHOWNORMAL);
      return IsWindowVisible(window) != FALSE;
    }
  }
  // Also reached when SetWindowPlacement fails; the window then keeps the position it was created
  // at.
  ShowWindow(window, SW_SHOWNORMAL);
  if (!IsWindowVisible(window)) ShowWindow(window, SW_SHOWNORMAL);
  return IsWindowVisible(window) != FALSE;
}

}  // namespace halvex::host::win32_platform
