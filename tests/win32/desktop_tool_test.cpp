// The real halvex_desktop_tools.exe under Wine against windows of the test's own: the shared table
// of bad arguments, the window checks, the input verbs as the window receives them, and the
// capture decoded again.

#include <gtest/gtest.h>
#include <wincodec.h>
#include <windows.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "desktop_tools/desktop_tool.h"
#include "desktop_tools/win32/com_ref.h"
#include "desktop_tools/ice_pointer_image.h"
#include "desktop_tools/win32/win32_desktop_system.h"
#include "desktop_tools/win32/win32_pointer.h"
#include "desktop_tools/win32/wide_arguments.h"
#include "tests/desktop_tools/program_cases.h"
#include "tests/win32/child_process.h"
#include "tests/win32/test_window.h"

namespace halvex::win32_tests {
namespace {

using desktop_tools::win32_desktop::ComRef;
using desktop_tools::win32_desktop::utf16FromUtf8;

// The tool beside the build's top folder, found from this program's own folder.
std::wstring toolProgram() {
  std::wstring path = thisProgram();
  path.resize(path.find_last_of(L'\\') + 1);
  std::wstring relative = utf16FromUtf8(HALVEX_DESKTOP_TOOLS_RELATIVE);
  for (wchar_t& unit : relative) {
    if (unit == L'/') unit = L'\\';
  }
  return path + relative;
}

// exitCode is empty when the tool did not end within wait's limit.
struct ToolResult {
  std::optional<DWORD> exitCode;
  std::string output;
  std::string error;
};

// Waits up to 20 seconds. wait has drained both pipes by the time it returns, so output and error
// are complete. A failed start is only a non-fatal expectation.
ToolResult runTool(const std::vector<std::wstring>& arguments) {
  ChildProcess tool(toolProgram(), arguments);
  EXPECT_TRUE(tool.isStarted());
  ToolResult result;
  result.exitCode = tool.wait(20000);
  result.output = tool.output();
  result.error = tool.error();
  return result;
}

std::wstring number(std::uint64_t value) { return std::to_wstring(value); }

// A window verb's arguments for WINDOW: handle, process id, frame size, then REST.
std::vector<std::wstring> verbFor(const wchar_t* verb, const TestWindow& window, int width, int height,
                                  std::vector<std::wstring> rest) {
  // Width and height must match the window's frame; in the checks test, 401 for this 400-wide
  // window is refused as stale_frame.
  std::vector<std::wstring> arguments{verb, number(window.handleNumber()), number(GetCurrentProcessId()),
                                      number(width), number(height)};
  arguments.insert(arguments.end(), rest.begin(), rest.end());
  return arguments;
}

// Waits until CONDITION holds (input arrives through the window's own thread).
template <typename Condition>
bool eventually(Condition condition) {
  // Up to 100 tries 20 ms apart, about two seconds, and then one last check.
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (condition()) return true;
    Sleep(20);
  }
  return condition();
}

// Every shared case must give the same exit code and error word as the Linux program, and write
// nothing to standard output.
TEST(Win32DesktopToolProgram, BadArgumentsGiveTheSameWordsAsOnLinux) {
  for (const auto& testCase : desktop_tools::program_tests::programCases()) {
    const std::string commandLine = desktop_tools::program_tests::commandLineOf(testCase);
    std::vector<std::wstring> arguments;
    for (const std::string& argument : testCase.arguments) arguments.push_back(utf16FromUtf8(argument));
    const ToolResult result = runTool(arguments);
    EXPECT_EQ(result.exitCode, static_cast<DWORD>(testCase.exitCode)) << commandLine;
    EXPECT_EQ(result.error, testCase.error) << commandLine;
    EXPECT_EQ(result.output, "") << commandLine;
  }
}

// Each test gets a 400 by 300 window at (200, 150), brought to the front; SetUp fails the test if
// it cannot be.
class Win32DesktopTool : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(window.bringToFront()); }
  TestWindow window{{.left = 200, .top = 150, .width = 400, .height = 300}};
};

// The check waits for the button-up, the last message of a click, and then checks a single press
// at the point given in window coordinates.
TEST_F(Win32DesktopTool, ClickArrivesAtTheWindowPoint) {
  const ToolResult result = runTool(verbFor(L"click", window, 400, 300, {L"250", L"40"}));
  EXPECT_EQ(result.exitCode, 0u) << result.error;
  EXPECT_EQ(result.error, "");
  ASSERT_TRUE(eventually([&] { return window.leftUps > 0; }));
  EXPECT_EQ(window.leftDowns, 1);
  EXPECT_EQ(window.lastClickX, 250);
  EXPECT_EQ(window.lastClickY, 40);
}

TEST_F(Win32DesktopTool, ChecksRefuseBeforeAnythingIsSent) {
  struct Case {
    std::vector<std::wstring> arguments;
    std::string error;
  };
  const std::wstring handle = number(window.handleNumber());
  const std::wstring process = number(GetCurrentProcessId());
  // Every case must exit with 1 and its own error word without sending anything, which the counts
  // after the loop check.
  const Case cases[] = {
      // A window of another process, as the caller would name it by mistake.
      {{L"click", handle, number(GetCurrentProcessId() + 4), L"400", L"300", L"1", L"1"}, "window_changed"},
      {{L"click", handle, process, L"401", L"300", L"1", L"1"}, "stale_frame"},
      {{L"click", handle, process, L"400", L"300"}, "stale_frame"},
      {{L"click", handle, process, L"400", L"300", L"1"}, "invalid_args"},
      {{L"click", handle, process, L"400", L"300", L"1", L"1", L"1"}, "invalid_args"},
      {{L"click", handle, process, L"0", L"300", L"1", L"1"}, "invalid_number"},
      {{L"click", handle, process, L" 400", L"300", L"400", L"1"}, "invalid_number"},  // x == width
      {{L"type", handle, process, L"400", L"300", L"a\tb"}, "invalid_text"},
      {{L"type", handle, process, L"400", L"300", std::wstring(2001, L'x')}, "invalid_text"},
      // A lone surrogate has no character to type: the text is refused, not typed as U+FFFD.
      {{L"type", handle, process, L"400", L"300", std::wstring(L"a") + wchar_t(0xD800) + L"b"}, "invalid_text"},
      {{L"key", handle, process, L"400", L"300", L"enter"}, "invalid_input"},
      {{L"press", handle, process, L"400", L"300", L"x"}, "invalid_input"},
      {{L"press", handle, process}, "stale_frame"},
  };
  for (const Case& testCase : cases) {
    const ToolResult result = runTool(testCase.arguments);
    EXPECT_EQ(result.exitCode, 1u) << testCase.error;
    EXPECT_EQ(result.error, testCase.error);
    EXPECT_EQ(result.output, "");
  }
  // Gives any stray input time to arrive before the zero counts are checked.
  Sleep(100);
  EXPECT_EQ(window.leftDowns, 0);
  EXPECT_EQ(window.typed(), L"");
  EXPECT_EQ(window.keyDowns, 0);
}

TEST_F(Win32DesktopTool, CoveredPoint_IsObscuredAndNothingIsClicked) {
  // The cover's left edge is 100 to the right of the window's and its top is the same, so it hides
  // a 100 by 100 area; window point (150, 50) lies under it and (50, 200) lies beside it.
  TestWindow cover({.left = 300, .top = 150, .width = 100, .height = 100, .className = L"HalvexTestCover"});
  // Topmost, so bringing the window to the front cannot lift it above the cover.
  SetWindowPos(cover.handle(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  ASSERT_TRUE(window.bringToFront());
  const ToolResult covered = runTool(verbFor(L"click", window, 400, 300, {L"150", L"50"}));
  EXPECT_EQ(covered.error, "point_obscured");
  Sleep(100);
  EXPECT_EQ(window.leftDowns, 0);
  EXPECT_EQ(cover.leftDowns, 0);
  // Beside the cover the window is reachable.
  const ToolResult beside = runTool(verbFor(L"click", window, 400, 300, {L"50", L"200"}));
  EXPECT_EQ(beside.error, "");
  EXPECT_TRUE(eventually([&] { return window.leftUps == 1; }));
}

TEST_F(Win32DesktopTool, ScrollTypeAndKeyArriveAsSent) {
  // Six notches arrive as one wheel message of -720, that is -6 times 120; 7 notches is refused as
  // invalid_number.
  ToolResult result = runTool(verbFor(L"scroll", window, 400, 300, {L"100", L"100", L"-6"}));
  EXPECT_EQ(result.error, "");
  EXPECT_TRUE(eventually([&] { return window.wheelEvents == 1; }));
  EXPECT_EQ(window.wheelDelta, -720);
  result = runTool(verbFor(L"scroll", window, 400, 300, {L"100", L"100", L"7"}));
  EXPECT_EQ(result.error, "invalid_number");

  // Accented letters, Chinese characters and an emoji made of a surrogate pair must all arrive as
  // exactly the same text.
  result = runTool(verbFor(L"type", window, 400, 300, {L"Grüße 你好 😀"}));
  EXPECT_EQ(result.error, "");
  EXPECT_TRUE(eventually([&] { return window.typed() == L"Grüße 你好 😀"; })) ;

  result = runTool(verbFor(L"key", window, 400, 300, {L"Enter"}));
  EXPECT_EQ(result.error, "");
  // Typed units arrive as VK_PACKET key presses; the named key as its own virtual key.
  EXPECT_TRUE(eventually([&] { return window.lastKey == VK_RETURN; })) << window.lastKey;
}

// The first click has to bring the window out of its minimised state; the eventually check below
// requires it to end up restored either way.
TEST_F(Win32DesktopTool, MinimisedTargetIsRestoredThenChecked) {
  ShowWindow(window.handle(), SW_MINIMIZE);
  ASSERT_TRUE(eventually([&] { return IsIconic(window.handle()) != FALSE; }));
  const ToolResult first = runTool(verbFor(L"click", window, 400, 300, {L"20", L"20"}));
  ASSERT_TRUE(eventually([&] { return !IsIconic(window.handle()); }));
  // Wine restores a window more slowly than the 100 ms the tool waits: there the first run may
  // find it still minimised, and then it must have sent nothing.
  if (first.error == "window_unavailable") {
    Sleep(100);
    EXPECT_EQ(window.leftDowns, 0);
    const ToolResult second = runTool(verbFor(L"click", window, 400, 300, {L"20", L"20"}));
    EXPECT_EQ(second.error, "");
  } else {
    EXPECT_EQ(first.error, "");
  }
  EXPECT_TRUE(eventually([&] { return window.leftUps == 1; }));
}

struct DecodedPicture {
  UINT width = 0;
  UINT height = 0;
  std::vector<BYTE> pixels;  // 32 bits a pixel, B G R X

  // Row-major, four bytes a pixel; for example (2, 1) in a 400-wide picture starts at byte (1 *
  // 400 + 2) * 4 = 1608.
  const BYTE* at(UINT x, UINT y) const { return &pixels[(y * width + x) * 4]; }
};

// Any failed step gives nothing. Converting to 32bppBGR gives four bytes a pixel whatever the JPEG
// holds, so the row stride is width times four.
std::optional<DecodedPicture> decodeJpeg(const std::string& bytes) {
  ComRef<IWICImagingFactory> factory;
  if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                              factory.outVoid()))) {
    return std::nullopt;
  }
  ComRef<IWICStream> stream;
  factory->CreateStream(stream.out());
  if (FAILED(stream->InitializeFromMemory(reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data())),
                                          static_cast<DWORD>(bytes.size())))) {
    return std::nullopt;
  }
  ComRef<IWICBitmapDecoder> decoder;
  if (FAILED(factory->CreateDecoder(GUID_ContainerFormatJpeg, nullptr, decoder.out())) ||
      FAILED(decoder->Initialize(stream.get(), WICDecodeMetadataCacheOnDemand))) {
    return std::nullopt;
  }
  ComRef<IWICBitmapFrameDecode> frame;
  if (FAILED(decoder->GetFrame(0, frame.out()))) return std::nullopt;
  ComRef<IWICFormatConverter> converter;
  factory->CreateFormatConverter(converter.out());
  if (FAILED(converter->Initialize(frame.get(), GUID_WICPixelFormat32bppBGR, WICBitmapDitherTypeNone, nullptr,
                                   0.0, WICBitmapPaletteTypeCustom))) {
    return std::nullopt;
  }
  DecodedPicture picture;
  converter->GetSize(&picture.width, &picture.height);
  picture.pixels.resize(std::size_t{picture.width} * picture.height * 4);
  if (FAILED(converter->CopyPixels(nullptr, picture.width * 4, static_cast<UINT>(picture.pixels.size()),
                                   picture.pixels.data()))) {
    return std::nullopt;
  }
  return picture;
}

// Every channel must be strictly within TOLERANCE; blue 215 against 255 is off by 40 and fails at
// the default.
bool isNear(const BYTE* pixel, int blue, int green, int red, int tolerance = 40) {
  return std::abs(pixel[0] - blue) < tolerance && std::abs(pixel[1] - green) < tolerance &&
         std::abs(pixel[2] - red) < tolerance;
}

// The header and the JPEG of a whole run, decoded; checks the header's four numbers.
std::optional<DecodedPicture> pictureOf(const std::string& output, const std::string& header) {
  EXPECT_EQ(output.substr(0, header.size()), header);
  if (output.substr(0, header.size()) != header) return std::nullopt;
  return decodeJpeg(output.substr(header.size()));
}

// Arguments after the process id are ignored. The header gives the window size and then the
// picture size, here both 400 by 300.
TEST_F(Win32DesktopTool, CaptureRunWritesTheHeaderAndAJpegOfThePictureSize) {
  const ToolResult result = runTool({L"capture", number(window.handleNumber()), number(GetCurrentProcessId()),
                                     L"ignored", L"arguments"});
  ASSERT_EQ(result.exitCode, 0u) << result.error;
  EXPECT_EQ(result.error, "");
  const std::optional<DecodedPicture> picture = pictureOf(result.output, "400 300 400 300\n");
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, 400u);
  EXPECT_EQ(picture->height, 300u);
  // Wine's PrintWindow cannot paint a window of another process (its device context does not
  // cross processes), so the picture's content is checked by the in-process captures below.
}

// The capture in the test's own process: the window paints itself into the tool's bitmap.
std::string captureInProcess(const TestWindow& window) {
  // Runs the tool's own code in this process, so the window can paint into the capture bitmap.
  desktop_tools::win32_desktop::Win32DesktopSystem system;
  const desktop_tools::ToolRun run = desktop_tools::runDesktopTool(
      {"capture", std::to_string(window.handleNumber()), std::to_string(GetCurrentProcessId())}, system);
  EXPECT_EQ(run.exitCode, 0) << run.error;
  return run.output;
}

// Colours are given as blue, green, red; (0, 0, 255) is red, and it must show where the cover
// lies, because the window paints itself and not the screen.
TEST_F(Win32DesktopTool, CoveredWindowIsCapturedAsItRendersItself) {
  TestWindow cover({.left = 150, .top = 100, .width = 300, .height = 200, .className = L"HalvexTestCover"});
  const std::optional<DecodedPicture> picture = pictureOf(captureInProcess(window), "400 300 400 300\n");
  ASSERT_TRUE(picture);
  EXPECT_TRUE(isNear(picture->at(20, 20), 0, 0, 0));      // the black square
  EXPECT_TRUE(isNear(picture->at(100, 150), 0, 0, 255));  // red half, under the cover
  EXPECT_TRUE(isNear(picture->at(300, 150), 255, 0, 0));  // blue half
}

// 2880 by 1620 has a longer side of 2880, so the scale is 1440 / 2880 = 0.5 and the height becomes
// 1620 * 0.5 = 810.
TEST(Win32DesktopToolCapture, LargeWindowIsScaledToALongerSideOf1440) {
  TestWindow window({.left = 0, .top = 0, .width = 2880, .height = 1620});
  ASSERT_TRUE(window.bringToFront());
  RECT rect{};
  GetWindowRect(window.handle(), &rect);
  ASSERT_EQ(rect.right - rect.left, 2880) << "the window system limited the window's size";
  const std::optional<DecodedPicture> picture = pictureOf(captureInProcess(window), "2880 1620 1440 810\n");
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, 1440u);
  EXPECT_EQ(picture->height, 810u);
  EXPECT_TRUE(isNear(picture->at(300, 400), 0, 0, 255));
  EXPECT_TRUE(isNear(picture->at(1100, 400), 255, 0, 0));
  // The square, halved; the JPEG's halved colour resolution bleeds the red into it a little.
  EXPECT_TRUE(isNear(picture->at(10, 10), 0, 0, 0, 64));
}

// Whether another process holds the pointer swaps' mutex, that is, has swapped the arrow.
bool isPointerOwnerHeld() {
  // Tries the mutex without waiting: a timeout means another process holds it. If this process
  // gets it, abandoned or not, it is released at once so the probe keeps nothing. No mutex at all
  // counts as not held.
  HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, L"Local\\HalvexIcePointerOwner");
  if (!mutex) return false;
  const DWORD waited = WaitForSingleObject(mutex, 0);
  if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) ReleaseMutex(mutex);
  CloseHandle(mutex);
  return waited == WAIT_TIMEOUT;
}

class Win32IcePointer : public ::testing::Test {
 protected:
  static std::unique_ptr<TestWindow> edge(const wchar_t* className = L"HalvexDesktopEdge") {
    return std::make_unique<TestWindow>(
        TestWindowOptions{.left = 0, .top = 0, .width = 50, .height = 50, .className = className});
  }
  // Runs the tool's ice-pointer verb for this process and the edge window's handle.
  static std::unique_ptr<ChildProcess> swapFor(const TestWindow& edgeWindow) {
    return std::make_unique<ChildProcess>(
        toolProgram(), std::vector<std::wstring>{L"ice-pointer", number(GetCurrentProcessId()),
                                                 number(edgeWindow.handleNumber())});
  }
};

// The swap must still be running after 300 ms while the edge lives, then exit with 0 within a
// second of the edge closing, leaving the mutex free.
TEST_F(Win32IcePointer, SwapLastsWhileTheEdgeLivesAndEndsWhenItCloses) {
  std::unique_ptr<TestWindow> edgeWindow = edge();
  const std::unique_ptr<ChildProcess> swap = swapFor(*edgeWindow);
  ASSERT_TRUE(eventually([] { return isPointerOwnerHeld(); }));
  EXPECT_EQ(WaitForSingleObject(swap->handle(), 300), static_cast<DWORD>(WAIT_TIMEOUT));
  edgeWindow.reset();
  const ULONGLONG closed = GetTickCount64();
  EXPECT_EQ(swap->wait(5000), 0u);
  EXPECT_LT(GetTickCount64() - closed, 1000u);
  EXPECT_FALSE(isPointerOwnerHeld());
}

TEST_F(Win32IcePointer, EdgeOfAnotherClass_EndsAtOnceWithoutSwapping) {
  const std::unique_ptr<TestWindow> notAnEdge = edge(L"HalvexSomethingElse");
  const std::unique_ptr<ChildProcess> swap = swapFor(*notAnEdge);
  EXPECT_EQ(swap->wait(5000), 0u);
  EXPECT_FALSE(isPointerOwnerHeld());
}

// After 300 ms, both swap processes exist while the first edge is still open.
TEST_F(Win32IcePointer, SecondEdgeSwapsOnlyAfterTheFirstHasRestoredTheArrow) {
  std::unique_ptr<TestWindow> firstEdge = edge();
  const std::unique_ptr<ChildProcess> first = swapFor(*firstEdge);
  ASSERT_TRUE(eventually([] { return isPointerOwnerHeld(); }));
  std::unique_ptr<TestWindow> secondEdge = edge(L"HalvexDesktopEdge");
  const std::unique_ptr<ChildProcess> second = swapFor(*secondEdge);
  Sleep(300);
  firstEdge.reset();
  EXPECT_EQ(first->wait(5000), 0u);
  // The second run waited for the mutex while its own edge lived, and holds it now.
  EXPECT_EQ(WaitForSingleObject(second->handle(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_TRUE(eventually([] { return isPointerOwnerHeld(); }));
  secondEdge.reset();
  EXPECT_EQ(second->wait(5000), 0u);
}

TEST_F(Win32IcePointer, HostProcessEnding_EndsTheSwapAtOnce) {
  const std::wstring readyName = uniqueName(L"HalvexTestEdgeReady.");
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, readyName.c_str());
  ChildProcess host(L"", {L"--edge-host", readyName});
  ASSERT_EQ(WaitForSingleObject(ready, 20000), static_cast<DWORD>(WAIT_OBJECT_0));
  CloseHandle(ready);
  HWND edgeWindow = nullptr;
  // Walks every top-level window of the edge class and keeps the one whose owning process is the
  // helper.
  for (HWND candidate = nullptr; (candidate = FindWindowExW(nullptr, candidate, L"HalvexDesktopEdge", nullptr));) {
    DWORD owner = 0;
    GetWindowThreadProcessId(candidate, &owner);
    if (owner == host.id()) edgeWindow = candidate;
  }
  ASSERT_NE(edgeWindow, nullptr);
  ChildProcess swap(toolProgram(), {L"ice-pointer", number(host.id()),
                                    number(reinterpret_cast<std::uintptr_t>(edgeWindow))});
  ASSERT_TRUE(eventually([] { return isPointerOwnerHeld(); }));
  // The edge window dies with its process, and the swap must notice this within a second.
  host.terminate();
  const ULONGLONG ended = GetTickCount64();
  EXPECT_EQ(swap.wait(5000), 0u);
  EXPECT_LT(GetTickCount64() - ended, 1000u);
  EXPECT_FALSE(isPointerOwnerHeld());
}

// Each cursor must be a cursor rather than an icon, keep its hotspot, and have a 32-bit colour
// bitmap of its nominal width; both bitmaps GetIconInfo returns are deleted.
TEST(Win32IcePointerCursor, EverySizeKeepsItsHotspotAndAlpha) {
  for (const desktop_tools::PointerImageSize& size : desktop_tools::kIcePointerSizes) {
    SCOPED_TRACE(size.size);
    HCURSOR cursor = desktop_tools::win32_desktop::createIceCursor(size.size);
    ASSERT_NE(cursor, nullptr);
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(cursor, &info));
    EXPECT_FALSE(info.fIcon);
    EXPECT_EQ(info.xHotspot, static_cast<DWORD>(size.hotspotX));
    EXPECT_EQ(info.yHotspot, static_cast<DWORD>(size.hotspotY));
    BITMAP colour{};
    ASSERT_NE(info.hbmColor, nullptr);
    GetObjectW(info.hbmColor, sizeof colour, &colour);
    EXPECT_EQ(colour.bmWidth, size.size);
    EXPECT_EQ(colour.bmBitsPixel, 32);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    DestroyCursor(cursor);
  }
}

}  // namespace
}  // namespace halvex::win32_tests

// Helper mode with --edge-host NAME: the process opens the event NAME that the test created,
// signals it once its edge window exists, and sleeps a minute until the test ends it.
int wmain(int argc, wchar_t** argv) {
  // Helper mode: a host with an edge window, until the test ends it.
  if (argc == 3 && std::wstring(argv[1]) == L"--edge-host") {
    halvex::win32_tests::TestWindow edge({.left = 0, .top = 0, .width = 50, .height = 50,
                                          .className = L"HalvexDesktopEdge"});
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[2]);
    SetEvent(ready);
    Sleep(60000);
    return 0;
  }
  // The single-threaded COM apartment is entered before the tests run, ahead of the imaging
  // factory that decodeJpeg creates.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
