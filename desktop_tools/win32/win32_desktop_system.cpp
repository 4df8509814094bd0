#include "desktop_tools/win32/win32_desktop_system.h"

#include <windows.h>

#include <atomic>
#include <limits>

#include "desktop_tools/win32/win32_capture.h"
#include "desktop_tools/win32/win32_pointer.h"
#include "desktop_tools/win32/wide_arguments.h"

namespace halvex::desktop_tools::win32_desktop {
namespace {

// OCR_NORMAL: the system's normal arrow, the only pointer the swap replaces.
constexpr DWORD kNormalArrow = 32512;

std::atomic<bool> stopRequested{false};

BOOL WINAPI noteStopRequest(DWORD) {
  stopRequested = true;
  return TRUE;  // the swap ends itself and puts the arrow back
}

HWND windowOf(WindowHandle handle) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(handle)); }

bool fitsLong(std::int64_t value) {
  return value >= std::numeric_limits<LONG>::min() && value <= std::numeric_limits<LONG>::max();
}

INPUT inputOf(const InputEvent& event) {
  INPUT input{};
  switch (event.kind) {
    case InputEvent::Kind::LeftButtonDown:
    case InputEvent::Kind::LeftButtonUp:
    case InputEvent::Kind::Wheel:
      input.type = INPUT_MOUSE;
      input.mi.dwFlags = event.kind == InputEvent::Kind::LeftButtonDown ? MOUSEEVENTF_LEFTDOWN
                         : event.kind == InputEvent::Kind::LeftButtonUp ? MOUSEEVENTF_LEFTUP
                                                                        : MOUSEEVENTF_WHEEL;
      if (event.kind == InputEvent::Kind::Wheel) input.mi.mouseData = static_cast<DWORD>(event.value);
      break;
    case InputEvent::Kind::KeyDown:
    case InputEvent::Kind::KeyUp:
      input.type = INPUT_KEYBOARD;
      input.ki.wVk = static_cast<WORD>(event.value);
      input.ki.dwFlags = event.kind == InputEvent::Kind::KeyUp ? KEYEVENTF_KEYUP : 0;
      break;
    case InputEvent::Kind::TextUnitDown:
    case InputEvent::Kind::TextUnitUp:
      input.type = INPUT_KEYBOARD;
      input.ki.wScan = static_cast<WORD>(event.value);
      input.ki.dwFlags = KEYEVENTF_UNICODE | (event.kind == InputEvent::Kind::TextUnitUp ? KEYEVENTF_KEYUP : 0);
      break;
  }
  return input;
}

}  // namespace

Win32DesktopSystem::Win32DesktopSystem() { SetConsoleCtrlHandler(noteStopRequest, TRUE); }

ProcessId Win32DesktopSystem::windowProcessId(WindowHandle window) {
  DWORD process = 0;
  if (GetWindowThreadProcessId(windowOf(window), &process) == 0) return 0;
  return process;
}

bool Win32DesktopSystem::isWindowVisible(WindowHandle window) { return IsWindowVisible(windowOf(window)) != FALSE; }

bool Win32DesktopSystem::isWindowMinimised(WindowHandle window) { return IsIconic(windowOf(window)) != FALSE; }

void Win32DesktopSystem::requestRestore(WindowHandle window) { ShowWindowAsync(windowOf(window), SW_RESTORE); }

bool Win32DesktopSystem::isForegroundWindow(WindowHandle window) { return GetForegroundWindow() == windowOf(window); }

void Win32DesktopSystem::requestForeground(WindowHandle window) { SetForegroundWindow(windowOf(window)); }

void Win32DesktopSystem::pause(std::chrono::milliseconds duration) { Sleep(static_cast<DWORD>(duration.count())); }

std::optional<WindowRect> Win32DesktopSystem::windowRect(WindowHandle window) {
  RECT rect{};
  if (!GetWindowRect(windowOf(window), &rect)) return std::nullopt;
  return WindowRect{rect.left, rect.top, rect.right, rect.bottom};
}

std::string Win32DesktopSystem::windowClassName(WindowHandle window) {
  wchar_t name[64];
  const int length = GetClassNameW(windowOf(window), name, 64);
  if (length <= 0) return {};
  return utf8FromUtf16(std::wstring_view(name, static_cast<std::size_t>(length)));
}

std::optional<WindowHandle> Win32DesktopSystem::topLevelWindowAt(std::int64_t x, std::int64_t y) {
  if (!fitsLong(x) || !fitsLong(y)) return std::nullopt;
  const HWND under = WindowFromPoint(POINT{static_cast<LONG>(x), static_cast<LONG>(y)});
  if (!under) return std::nullopt;
  const HWND root = GetAncestor(under, GA_ROOT);
  if (!root) return std::nullopt;
  return static_cast<WindowHandle>(reinterpret_cast<std::uintptr_t>(root));
}

bool Win32DesktopSystem::movePointer(std::int64_t x, std::int64_t y) {
  return fitsLong(x) && fitsLong(y) && SetCursorPos(static_cast<int>(x), static_cast<int>(y)) != FALSE;
}

std::size_t Win32DesktopSystem::sendInput(const std::vector<InputEvent>& events) {
  std::vector<INPUT> inputs;
  inputs.reserve(events.size());
  for (const InputEvent& event : events) inputs.push_back(inputOf(event));
  return SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

std::vector<std::uint8_t> Win32DesktopSystem::captureWindow(WindowHandle window, int width, int height,
                                                            int pictureWidth, int pictureHeight) {
  return captureWindowAsJpeg(windowOf(window), width, height, pictureWidth, pictureHeight);
}

bool Win32DesktopSystem::openDefaultOutput() { return volume_.open(); }

std::optional<float> Win32DesktopSystem::outputVolume() { return volume_.volume(); }

bool Win32DesktopSystem::setOutputVolume(float volume) { return volume_.setVolume(volume); }

std::unique_ptr<WatchedProcess> Win32DesktopSystem::watchProcess(ProcessId process) {
  HANDLE handle = OpenProcess(SYNCHRONIZE, FALSE, process);
  if (!handle) return nullptr;
  return std::make_unique<Win32WatchedProcess>(handle);
}

std::unique_ptr<PointerOwnerLock> Win32DesktopSystem::openPointerOwnerLock() {
  HANDLE mutex = CreateMutexW(nullptr, FALSE, kPointerOwnerMutexName);
  if (!mutex) return nullptr;
  return std::make_unique<Win32PointerOwnerLock>(mutex);
}

std::unique_ptr<PointerShape> Win32DesktopSystem::copyArrowPointer() {
  HCURSOR copy = CopyCursor(LoadCursorW(nullptr, IDC_ARROW));
  if (!copy) return nullptr;
  return std::make_unique<Win32Cursor>(copy);
}

std::unique_ptr<PointerShape> Win32DesktopSystem::loadIcePointer() {
  HCURSOR ice = createIceCursor(GetSystemMetrics(SM_CXCURSOR));
  if (!ice) return nullptr;
  return std::make_unique<Win32Cursor>(ice);
}

bool Win32DesktopSystem::replaceArrowPointer(std::unique_ptr<PointerShape> shape) {
  auto* cursor = dynamic_cast<Win32Cursor*>(shape.get());
  if (!cursor || !SetSystemCursor(cursor->get(), kNormalArrow)) return false;
  cursor->release();
  return true;
}

void Win32DesktopSystem::restoreArrowFromTheme() { SystemParametersInfoW(SPI_SETCURSORS, 0, nullptr, 0); }

bool Win32DesktopSystem::isStopRequested() { return stopRequested; }

}  // namespace halvex::desktop_tools::win32_desktop
