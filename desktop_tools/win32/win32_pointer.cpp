#include "desktop_tools/win32/win32_pointer.h"

#include <cstring>

#include "desktop_tools/ice_pointer_image.h"

namespace halvex::desktop_tools::win32_desktop {

bool Win32WatchedProcess::isRunning() { return WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }

void Win32WatchedProcess::waitForExit(std::chrono::milliseconds timeout) {
  WaitForSingleObject(process_, static_cast<DWORD>(timeout.count()));
}

Win32PointerOwnerLock::~Win32PointerOwnerLock() {
  if (isHeld_) ReleaseMutex(mutex_);
  CloseHandle(mutex_);
}

PointerOwnerLock::Wait Win32PointerOwnerLock::wait(std::chrono::milliseconds slice) {
  switch (WaitForSingleObject(mutex_, static_cast<DWORD>(slice.count()))) {
    case WAIT_OBJECT_0:
      isHeld_ = true;
      return Wait::Acquired;
    case WAIT_ABANDONED:
      isHeld_ = true;
      return Wait::AcquiredFromDeadOwner;
    case WAIT_TIMEOUT:
      return Wait::TimedOut;
    default:
      return Wait::Failed;
  }
}

HCURSOR createIceCursor(int size) {
  const PointerImage image = drawIcePointer(size);
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = image.size;
  header.bV5Height = -image.size;  // top-down
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP colour = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS,
                                    &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (!colour) return nullptr;
  // Cursor images carry straight alpha; the drawing is premultiplied.
  auto* pixels = static_cast<std::uint32_t*>(bits);
  for (std::size_t index = 0; index < image.pixels.size(); ++index) {
    const std::uint32_t pixel = image.pixels[index];
    const std::uint32_t alpha = pixel >> 24;
    if (alpha == 0) {
      pixels[index] = 0;
      continue;
    }
    const auto straight = [&](int shift) {
      return std::min<std::uint32_t>(255, (((pixel >> shift) & 0xFF) * 255 + alpha / 2) / alpha) << shift;
    };
    pixels[index] = (alpha << 24) | straight(16) | straight(8) | straight(0);
  }
  // With an alpha channel the mask is unused, but the structure needs one.
  HBITMAP mask = CreateBitmap(image.size, image.size, 1, 1, nullptr);
  ICONINFO info{};
  info.fIcon = FALSE;
  info.xHotspot = static_cast<DWORD>(image.hotspotX);
  info.yHotspot = static_cast<DWORD>(image.hotspotY);
  info.hbmMask = mask;
  info.hbmColor = colour;
  HCURSOR cursor = mask ? CreateIconIndirect(&info) : nullptr;
  if (mask) DeleteObject(mask);
  DeleteObject(colour);
  return cursor;
}

}  // namespace halvex::desktop_tools::win32_desktop
