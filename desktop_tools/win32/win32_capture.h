#pragma once

// The capture on Windows: the window paints itself into a bitmap of its own size (PrintWindow
// with the full-content flag, so content drawn by the graphics hardware is included, and covered
// or off-screen parts as well), and the Windows Imaging Component scales it and encodes the JPEG
// with the encoder's default quality.

#include <windows.h>

#include <cstdint>
#include <vector>

namespace halvex::desktop_tools::win32_desktop {

// Throws ToolError "capture_failed", "encode_failed" or "image_too_large".
std::vector<std::uint8_t> captureWindowAsJpeg(HWND window, int width, int height, int pictureWidth,
                                              int pictureHeight);

}  // namespace halvex::desktop_tools::win32_desktop
