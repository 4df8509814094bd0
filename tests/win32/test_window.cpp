/*
 * Runs a test window on a thread of its own. The constructor starts run, which registers the
 * class, creates the window and sets an event, then pumps that thread's messages until the
 * destructor's WM_CLOSE ends the loop and the thread is joined. The static window procedure finds
 * the TestWindow through GWLP_USERDATA, stored on WM_NCCREATE from the pointer passed to
 * CreateWindowExW. It paints the fixed picture and counts clicks, wheel turns and keys in atomic
 * fields. Typed characters go into a string that a critical section guards, and typed copies that
 * string under the same lock.
 */
#include "tests/win32/test_window.h"

#include <windowsx.h>

namespace halvex::win32_tests {

// The lock is initialized before the thread starts, because the window procedure may take it as
// soon as the window exists.
TestWindow::TestWindow(TestWindowOptions options) {
  InitializeCriticalSection(&typedLock_);
  answersActivation_ = options.answersActivation;
  // A manual-reset event, unsignalled at first; the constructor waits up to 10 seconds for run to
  // set it.
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  thread_ = std::thread([this, options, ready] { run(options, ready); });
  WaitForSingleObject(ready, 10000);
  CloseHandle(ready);
}

// DefWindowProcW answers WM_CLOSE by destroying the window, and WM_DESTROY posts the quit message
// that ends run's loop; only after the join is the lock deleted. If creation failed, run has
// already returned and the join does not block.
TestWindow::~TestWindow() {
  if (handle_) PostMessageW(handle_, WM_CLOSE, 0, 0);
  if (thread_.joinable()) thread_.join();
  DeleteCriticalSection(&typedLock_);
}

std::wstring TestWindow::typed() const {
  EnterCriticalSection(&typedLock_);
  std::wstring copy = typed_;
  LeaveCriticalSection(&typedLock_);
  return copy;
}

bool TestWindow::bringToFront() {
  // Re-requests the foreground up to 50 times with 40 ms pauses, about two seconds in all,
  // returning as soon as the window is in front.
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (GetForegroundWindow() == handle_) return true;
    SetForegroundWindow(handle_);
    Sleep(40);
  }
  return GetForegroundWindow() == handle_;
}

void TestWindow::run(TestWindowOptions options, HANDLE ready) {
  threadId_ = GetCurrentThreadId();
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = procedure;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.lpszClassName = options.className.c_str();
  RegisterClassExW(&windowClass);  // a second window of the class finds it registered
  handle_ = CreateWindowExW(0, options.className.c_str(), L"Halvex test window",
                            WS_POPUP | (options.isVisible ? WS_VISIBLE : 0), options.left,
                            options.top, options.width, options.height, nullptr, nullptr,
                            GetModuleHandleW(nullptr), this);
  // The event is set even when creation failed, so the constructor does not wait its full 10
  // seconds; handle_ then stays null and run returns.
  SetEvent(ready);
  if (!handle_) return;
  MSG message;
  // GetMessageW returns 0 on WM_QUIT and -1 on error; either ends the loop.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  handle_ = nullptr;
}

void TestWindow::paint(HDC dc) {
  RECT client;
  GetClientRect(handle_, &client);
  // Splits at half the client width: with the default width of 400, x 0..199 is red and 200..399
  // blue, since FillRect excludes the right and bottom edges. The square is drawn last, over
  // pixels 10..29 of the red half; the brushes are made and deleted on each paint.
  const int middle = client.right / 2;
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
  HBRUSH black = CreateSolidBrush(RGB(0, 0, 0));
  RECT left{0, 0, middle, client.bottom};
  RECT right{middle, 0, client.right, client.bottom};
  RECT square{10, 10, 30, 30};
  FillRect(dc, &left, red);
  FillRect(dc, &right, blue);
  FillRect(dc, &square, black);
  DeleteObject(red);
  DeleteObject(blue);
  DeleteObject(black);
}

LRESULT CALLBACK TestWindow::procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // lpCreateParams is the this pointer given to CreateWindowExW; setting handle_ here makes it
  // valid before CreateWindowExW returns.
  if (message == WM_NCCREATE) {
    auto* created = reinterpret_cast<CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(created->lpCreateParams));
    reinterpret_cast<TestWindow*>(created->lpCreateParams)->handle_ = window;
  }
  auto* self = reinterpret_cast<TestWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  // Messages that arrive before WM_NCCREATE find no pointer and get default handling.
  if (!self) return DefWindowProcW(window, message, wParam, lParam);
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(window, &paint);
      self->paint(dc);
      EndPaint(window, &paint);
      return 0;
    }
    // Draws the same picture into a device context that the caller supplies in wParam.
    case WM_PRINTCLIENT:
      self->paint(reinterpret_cast<HDC>(wParam));
      return 0;
    case WM_ERASEBKGND:
      // Nonzero reports the background as erased, and paint covers the whole client area anyway.
      return 1;
    case WM_LBUTTONDOWN:
      // GET_X_LPARAM and GET_Y_LPARAM sign-extend, so negative coordinates stay negative.
      self->lastClickX = GET_X_LPARAM(lParam);
      self->lastClickY = GET_Y_LPARAM(lParam);
      ++self->leftDowns;
      return 0;
    case WM_LBUTTONUP:
      ++self->leftUps;
      return 0;
    case WM_MOUSEWHEEL:
      // Deltas add up: two notches of 120 give 240 over two events.
      self->wheelDelta += GET_WHEEL_DELTA_WPARAM(wParam);
      ++self->wheelEvents;
      return 0;
    case WM_KEYDOWN:
      self->lastKey = static_cast<int>(wParam);
      ++self->keyDowns;
      return 0;
    case WM_CHAR:
      // Taken on the window thread, while typed reads the string from the test's thread.
      EnterCriticalSection(&self->typedLock_);
      self->typed_.push_back(static_cast<wchar_t>(wParam));
      LeaveCriticalSection(&self->typedLock_);
      return 0;
    // The activation message described in TestWindowOptions; without answersActivation it falls
    // through to DefWindowProcW.
    case 0x8044:
      if (self->answersActivation_) {
        // Restores a minimized window, otherwise just shows it.
        ShowWindow(window, IsIconic(window) ? SW_RESTORE : SW_SHOW);
        SetForegroundWindow(window);
        return 0;
      }
      break;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// Drains the calling thread's queue, then sleeps 5 ms, until the deadline passes, so windows owned
// by that thread keep answering.
void pumpMessages(DWORD milliseconds) {
  const ULONGLONG end = GetTickCount64() + milliseconds;
  MSG message;
  while (GetTickCount64() < end) {
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    Sleep(5);
  }
}

}  // namespace halvex::win32_tests
