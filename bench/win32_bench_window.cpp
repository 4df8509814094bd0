// The Windows side of the capture benchmark, run under Wine by bench_desktop_tools: a 1920 x 1080
// window showing the benchmark's desktop picture.
//   serve         prints "<handle> <process id>\n" and keeps the window until its input closes
//   capture-once  captures its own window once in this process and prints
//                 "<microseconds> <jpeg bytes>\n" (Wine's PrintWindow paints only windows of the
//                 capturing process, so this is the capture with the real picture in it)

#include <objbase.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench/desktop_picture.h"
#include "desktop_tools/win32/win32_capture.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

std::vector<std::uint32_t> picture;
HWND window = nullptr;

void paint(HDC dc) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = kWidth;
  info.bmiHeader.biHeight = -kHeight;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  SetDIBitsToDevice(dc, 0, 0, kWidth, kHeight, 0, 0, 0, kHeight, picture.data(), &info, DIB_RGB_COLORS);
}

LRESULT CALLBACK procedure(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT paintStruct;
      paint(BeginPaint(handle, &paintStruct));
      EndPaint(handle, &paintStruct);
      return 0;
    }
    case WM_PRINTCLIENT:
      paint(reinterpret_cast<HDC>(wParam));
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(handle, message, wParam, lParam);
  }
}

// The window and its message loop on a thread of their own, so that this process can capture it.
void runWindow(HANDLE ready) {
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = procedure;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"HalvexBenchWindow";
  RegisterClassW(&windowClass);
  window = CreateWindowExW(0, windowClass.lpszClassName, L"Halvex benchmark", WS_POPUP | WS_VISIBLE, 0, 0,
                           kWidth, kHeight, nullptr, nullptr, windowClass.hInstance, nullptr);
  SetForegroundWindow(window);
  SetEvent(ready);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring mode = argc > 1 ? argv[1] : L"";
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  picture = halvex::bench::makeDesktopPicture(kWidth, kHeight);
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread windowThread(runWindow, ready);
  WaitForSingleObject(ready, INFINITE);
  if (!window) return 1;

  int status = 0;
  if (mode == L"serve") {
    std::printf("%llu %lu\n", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(window)),
                GetCurrentProcessId());
    std::fflush(stdout);
    char buffer[64];
    DWORD count = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &count, nullptr) && count > 0) {
    }
  } else if (mode == L"capture-once") {
    Sleep(200);  // let the window be shown and painted once
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    try {
      const std::vector<std::uint8_t> jpeg =
          halvex::desktop_tools::win32_desktop::captureWindowAsJpeg(window, kWidth, kHeight, 1440, 810);
      QueryPerformanceCounter(&end);
      std::printf("%lld %zu\n", (end.QuadPart - start.QuadPart) * 1000000 / frequency.QuadPart, jpeg.size());
    } catch (const std::exception& failure) {
      std::fprintf(stderr, "%s\n", failure.what());
      status = 1;
    }
  } else {
    status = 2;
  }
  PostMessageW(window, WM_CLOSE, 0, 0);
  windowThread.join();
  return status;
}
