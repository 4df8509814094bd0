/*
 * Computes window sizes in physical pixels from a monitor's DPI: the minimum drag size and the
 * rectangle a new window is created at, both capped at the work area. A restoreSavedPlacement
 * overload uses the minimum for the monitor nearest the saved rectangle. DPI falls back to 96 when
 * it cannot be read.
 */
#include "host/platform/win32/win32_window_metrics.h"

#include <shellscalingapi.h>

#include <algorithm>

namespace halvex::host::win32_platform {
namespace {

constexpr int kCreatedWidth = 1130;
constexpr int kCreatedHeight = 711;

UINT dpiOf(HMONITOR monitor) {
  UINT dpiX = 96;
  UINT dpiY = 96;
  // A failed query or a zero DPI gives 96, which is a scale of one.
  if (FAILED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpiX, &dpiY)) || dpiX == 0) return 96;
  return dpiX;
}

std::optional<RECT> workAreaOf(HMONITOR monitor) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (!monitor || !GetMonitorInfoW(monitor, &info)) return std::nullopt;
  return info.rcWork;
}

}  // namespace

PixelSize minimumWindowSizeFor(UINT dpi, const std::optional<RECT>& workArea, bool isBrowserWindow) {
  const int baseWidth = isBrowserWindow ? 520 : 760;
  const int baseHeight = isBrowserWindow ? 360 : 520;
  // MulDiv rounds: at 144 DPI a main window needs at least 1140 x 780, a browser window 780 x 540.
  PixelSize size{MulDiv(baseWidth, static_cast<int>(dpi), 96), MulDiv(baseHeight, static_cast<int>(dpi), 96)};
  if (workArea) {
    size.width = std::min<int>(size.width, workArea->right - workArea->left);
    size.height = std::min<int>(size.height, workArea->bottom - workArea->top);
  }
  return size;
}

PixelSize minimumWindowSize(HMONITOR monitor, bool isBrowserWindow) {
  return minimumWindowSizeFor(dpiOf(monitor), workAreaOf(monitor), isBrowserWindow);
}

PixelRect createdWindowRectFor(const RECT& workArea, UINT dpi) {
  const double scale = dpi / 96.0;
  const int areaWidth = workArea.right - workArea.left;
  const int areaHeight = workArea.bottom - workArea.top;
  // The scaled size is truncated: at 120 DPI the scale is 1.25, giving 1412 (from 1412.5) by 888
  // (from 888.75).
  const int width = std::min(areaWidth, static_cast<int>(scale * kCreatedWidth));
  const int height = std::min(areaHeight, static_cast<int>(scale * kCreatedHeight));
  // The window is centred with integer halves: in a 1920-wide work area at left 0, a 1412-wide
  // window gets left 254.
  return {static_cast<int>(workArea.left + (areaWidth - width) / 2),
          static_cast<int>(workArea.top + (areaHeight - height) / 2), width, height};
}

std::optional<PixelRect> createdWindowRect() {
  // The point (0, 0) lies on the primary monitor, so this picks that monitor.
  const HMONITOR primary = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  const std::optional<RECT> workArea = workAreaOf(primary);
  if (!workArea) return std::nullopt;
  return createdWindowRectFor(*workArea, dpiOf(primary));
}

bool restoreSavedPlacement(HWND window, const std::optional<std::vector<std::uint8_t>>& record,
                           bool isBrowserWindow) {
  PixelSize minimum{};
  // Without a usable record the minimum stays 0 x 0, and the window is shown where it was created.
  if (record) {
    if (const std::optional<WindowPlacement> saved = parsePlacementRecord(*record)) {
      const RECT normal{saved->left, saved->top, saved->right, saved->bottom};
      minimum = minimumWindowSize(MonitorFromRect(&normal, MONITOR_DEFAULTTONEAREST), isBrowserWindow);
    }
  }
  return restoreSavedPlacement(window, record, minimum);
}

}  // namespace halvex::host::win32_platform
