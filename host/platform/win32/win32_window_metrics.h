#pragma once

// The sizes of the application window on Windows, in physical pixels: the size a new window is
// created at (1130 x 711 DIP, centred on the primary monitor's work area) and the smallest size it
// may be dragged to (760 x 520 DIP, or 520 x 360 DIP for a browser window).

#include <windows.h>

#include <optional>

#include "host/platform/win32/registry_placement_store.h"

namespace halvex::host::win32_platform {

struct PixelRect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;

  bool operator==(const PixelRect&) const = default;
};

// Each side scaled by DPI / 96 to the nearest whole pixel, and capped at the work area's side when
// the work area is known.
PixelSize minimumWindowSizeFor(UINT dpi, const std::optional<RECT>& workArea, bool isBrowserWindow);
PixelSize minimumWindowSize(HMONITOR monitor, bool isBrowserWindow);

// Each side the whole-number part of DPI / 96 times the DIP size, capped at the work area, and the
// window centred in it (integer halves).
PixelRect createdWindowRectFor(const RECT& workArea, UINT dpi);
// Nothing when the primary monitor's information cannot be read.
std::optional<PixelRect> createdWindowRect();

// restoreSavedPlacement with the minimum size of the monitor nearest to the saved rectangle.
bool restoreSavedPlacement(HWND window, const std::optional<std::vector<std::uint8_t>>& record,
                           bool isBrowserWindow);

}  // namespace halvex::host::win32_platform
