#pragma once

// A top-level window of the test's own on a thread of its own, so that it answers messages while
// the test waits for another process. It paints a fixed picture (left half red, right half blue,
// a black square at 10..29, 10..29) and counts the input it receives.

#include <windows.h>

#include <atomic>
#include <string>
#include <thread>

namespace halvex::win32_tests {

struct TestWindowOptions {
  int left = 100;
  int top = 100;
  int width = 400;
  int height = 300;
  bool isVisible = true;
  std::wstring className = L"HalvexTestWindow";
  // Answers kActivateInstanceMessage (0x8044) by showing and activating itself.
  bool answersActivation = false;
};

class TestWindow {
 public:
  explicit TestWindow(TestWindowOptions options = {});
  ~TestWindow();
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  HWND handle() const { return handle_; }
  std::uint64_t handleNumber() const { return reinterpret_cast<std::uintptr_t>(handle_); }

  // Brings the window to the front and waits until it is the foreground window.
  bool bringToFront();

  std::atomic<int> leftDowns{0};
  std::atomic<int> leftUps{0};
  std::atomic<int> lastClickX{-1};  // client coordinates of the last button press
  std::atomic<int> lastClickY{-1};
  std::atomic<int> wheelDelta{0};
  std::atomic<int> wheelEvents{0};
  std::atomic<int> keyDowns{0};
  std::atomic<int> lastKey{0};
  std::wstring typed() const;

 private:
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void run(TestWindowOptions options, HANDLE ready);
  void paint(HDC dc);

  std::thread thread_;
  HWND handle_ = nullptr;
  DWORD threadId_ = 0;
  bool answersActivation_ = false;
  mutable CRITICAL_SECTION typedLock_;
  std::wstring typed_;
};

// Pumps this thread's messages for DURATION.
void pumpMessages(DWORD milliseconds);

}  // namespace halvex::win32_tests
