// The host's Win32 services under Wine: the single-instance guard between real processes, the
// placement record in the registry, the Run-key entry and the power request.

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "host/installation_hash.h"
#include "host/platform/win32/execution_state_power_request.h"
#include "host/platform/win32/registry_placement_store.h"
#include "host/platform/win32/run_key_startup_entry.h"
#include "host/platform/win32/win32_single_instance.h"
#include "host/platform/win32/win32_window_metrics.h"
#include "host/platform/win32/win32_executable_path.h"
#include "tests/win32/child_process.h"
#include "tests/win32/test_window.h"

namespace halvex::win32_tests {
namespace {

using namespace std::chrono_literals;
using host::win32_platform::ExecutionStatePowerRequest;
using host::win32_platform::RegistryPlacementStore;
using host::win32_platform::RunKeyStartupEntry;
using host::win32_platform::Win32SingleInstance;

// Helper modes, run as another process of this program: argv[1] mode, argv[2] instance name,
// argv[3] the name of an event set once the helper is in place.
int runHelper(const std::wstring& mode, const std::wstring& instance, const std::wstring& ready) {
  // The helper only sets the event, so it opens it with modify rights alone. If the open fails,
  // the handle is null, SetEvent does nothing, and the parent's wait runs out after 20 s.
  HANDLE readyEvent = OpenEventW(EVENT_MODIFY_STATE, FALSE, ready.c_str());
  // The guard uses the instance name the parent passed, so both processes contend for the same
  // start lock and see the same main-window mark.
  Win32SingleInstance guard(instance);
  if (mode == L"--hold-lock") {
    // The exit codes tell the parent what went wrong: 2 means the lock was refused, 3 means
    // marking failed, 4 means an unknown mode. Only 0 counts as success.
    if (!guard.acquireStartLock()) return 2;
    // The event is set only once the lock is held, so the parent's timing starts while the lock is
    // surely taken.
    SetEvent(readyEvent);
    // The lock is held for 400 ms, while the parent expects at least 250 ms of waiting. The gap
    // covers the time between SetEvent and the parent reading its start tick.
    Sleep(400);
    guard.releaseStartLock();
    return 0;
  }
  if (mode == L"--die-holding-lock") {
    // This helper never releases the lock and is killed while sleeping, which leaves an abandoned
    // lock for the parent to take over.
    if (!guard.acquireStartLock()) return 2;
    SetEvent(readyEvent);
    Sleep(60000);  // ended by the test
    return 0;
  }
  if (mode == L"--hidden-main") {
    if (!guard.acquireStartLock()) return 2;
    // The window stays hidden but answers activation, so a second start's request to show it gets
    // a reply.
    TestWindow window({.isVisible = false, .answersActivation = true});
    // The window is marked while the start lock is held, and ready is signalled only after
    // release. The parent's next acquireStartLock then finds the lock free and the mark already in
    // place.
    if (!guard.markAsMain(window.handle())) return 3;
    guard.releaseStartLock();
    SetEvent(readyEvent);
    Sleep(60000);
    return 0;
  }
  if (mode == L"--hung-main") {
    // A visible marked window whose thread never answers.
    HWND window = CreateWindowExW(0, L"STATIC", L"hung", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50,
                                  nullptr, nullptr, nullptr, nullptr);
    // No start lock is taken here. The thread then only sleeps and pumps no messages, so the
    // marked window never answers.
    if (!window || !guard.markAsMain(window)) return 3;
    SetEvent(readyEvent);
    Sleep(60000);
    return 0;
  }
  return 4;
}

// Helper starts this program again in one helper mode and waits on a named event. Members are
// built in declaration order, so the event exists before the child process starts and can open it
// by name.
struct Helper {
  std::wstring readyName = uniqueName(L"HalvexTestReady.");
  // The event is manual-reset and starts unset, so once the child sets it, the signal stays until
  // the handle is closed.
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, readyName.c_str());
  ChildProcess process;

  // mode, instance and readyName become the child's argv[1] to argv[3], which is what wmain needs
  // before it routes to runHelper.
  Helper(const wchar_t* mode, const std::wstring& instance)
      : process(L"", {mode, instance, readyName}) {}
  ~Helper() { CloseHandle(ready); }
  // This returns false after 20 s if the child never signals, for example when it exited early
  // with an error code.
  bool waitUntilReady() { return WaitForSingleObject(ready, 20000) == WAIT_OBJECT_0; }
};

// The instance name is the prefix Halvex.Main. followed by the decimal hash of the path's UTF-16
// units, so the empty path still gets a full name. Because only A to Z are lowered before hashing,
// paths that differ only in ASCII case share one instance.
TEST(Win32SingleInstance, NameIsTheHashOfTheExecutablePathLoweredForAsciiOnly) {
  EXPECT_EQ(host::instanceNameOfUnits(u"C:\\Apps\\Host\\host.exe"), u"Halvex.Main.117490805291761282");
  EXPECT_EQ(host::instanceNameOfUnits(u""), u"Halvex.Main.14695981039346656037");
  EXPECT_EQ(host::installationHashOfUnits(u"C:\\APPS\\HOST\\HOST.EXE"),
            host::installationHashOfUnits(u"c:\\apps\\host\\host.exe"));
  // Only A to Z are lowered: a capital outside ASCII keeps its own hash.
  EXPECT_NE(host::installationHashOfUnits(u"C:\\Ä"), host::installationHashOfUnits(u"C:\\ä"));
  // The running name must come from this test program's own path. On Windows, wchar_t and char16_t
  // are both 16-bit units, which is why the path can be reinterpreted without conversion.
  const std::wstring path = host::win32_platform::executablePathW();
  ASSERT_FALSE(path.empty());
  const std::u16string expected =
      host::instanceNameOfUnits(std::u16string_view(reinterpret_cast<const char16_t*>(path.data()), path.size()));
  EXPECT_EQ(host::win32_platform::runningInstanceName(), std::wstring(expected.begin(), expected.end()));
}

TEST(Win32SingleInstance, StartLockWaitsForTheOtherStartToRelease) {
  const std::wstring instance = uniqueName(L"Halvex.Main.test.");
  Helper holder(L"--hold-lock", instance);
  ASSERT_TRUE(holder.waitUntilReady());
  Win32SingleInstance guard(instance);
  // The clock starts only after the holder reports it has the lock, so the measured wait is time
  // spent blocked by the other process.
  const ULONGLONG start = GetTickCount64();
  ASSERT_TRUE(guard.acquireStartLock());
  EXPECT_GE(GetTickCount64() - start, 250u);  // the holder keeps it for 400 ms
  // Exit code 0 shows the helper got the lock and released it normally.
  EXPECT_EQ(holder.process.wait(10000), 0u);
}

TEST(Win32SingleInstance, StartLockOfAHolderThatDied_IsHandedOver) {
  const std::wstring instance = uniqueName(L"Halvex.Main.test.");
  Helper holder(L"--die-holding-lock", instance);
  ASSERT_TRUE(holder.waitUntilReady());
  // The holder is ended without releasing. The test expects the lock to be granted, rather than
  // refused or waited on forever.
  holder.process.terminate();
  Win32SingleInstance guard(instance);
  EXPECT_TRUE(guard.acquireStartLock());
}

TEST(Win32SingleInstance, SecondStartShowsTheHiddenMainWindowOfAnotherProcess) {
  const std::wstring instance = uniqueName(L"Halvex.Main.test.");
  Win32SingleInstance guard(instance);
  ASSERT_TRUE(guard.acquireStartLock());
  // With nobody marked, the ask fails even though it is given the full timeout.
  EXPECT_FALSE(guard.askRunningMainToShow(3000ms));  // nobody is marked yet
  // The lock is released so the helper's own acquireStartLock can succeed.
  guard.releaseStartLock();

  Helper main(L"--hidden-main", instance);
  ASSERT_TRUE(main.waitUntilReady());
  // The lock is held around the ask, the way a second start would hold it.
  ASSERT_TRUE(guard.acquireStartLock());
  EXPECT_TRUE(guard.askRunningMainToShow(3000ms));
  guard.releaseStartLock();

  // Another installation's name finds nothing.
  Win32SingleInstance other(instance + L"0");
  // A name differing by one extra character shares neither the lock nor the mark.
  EXPECT_FALSE(other.askRunningMainToShow(3000ms));
}

TEST(Win32SingleInstance, HungMainWindow_CountsAsNone) {
  const std::wstring instance = uniqueName(L"Halvex.Main.test.");
  Helper main(L"--hung-main", instance);
  ASSERT_TRUE(main.waitUntilReady());
  Win32SingleInstance guard(instance);
  const ULONGLONG start = GetTickCount64();
  // The hung window is visible and marked, yet it counts as no main window. The ask must also
  // return well within 5 s instead of blocking on the unanswering thread.
  EXPECT_FALSE(guard.askRunningMainToShow(500ms));
  EXPECT_LT(GetTickCount64() - start, 5000u);
}

class RegistryPlacement : public ::testing::Test {
 protected:
  // The saved placement is deleted first, so each test starts with nothing stored.
  void SetUp() override { RegDeleteKeyValueW(HKEY_CURRENT_USER, host::win32_platform::kPlacementKey,
                                             host::win32_platform::kPlacementValue); }
  // Raw bytes bypass store.write, which lets tests plant records that write would never produce.
  void storeRaw(const std::vector<std::uint8_t>& bytes) {
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, host::win32_platform::kPlacementKey,
                              host::win32_platform::kPlacementValue, REG_BINARY, bytes.data(),
                              static_cast<DWORD>(bytes.size())),
              ERROR_SUCCESS);
  }
  // GetWindowRect gives screen coordinates of the whole window, frame included.
  static RECT rectOf(HWND window) {
    RECT rect{};
    GetWindowRect(window, &rect);
    return rect;
  }
  RegistryPlacementStore store;
};

// The four bytes are copied in host order, which on x86 is the little-endian order the record
// uses.
std::uint32_t u32At(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  std::uint32_t value = 0;
  std::memcpy(&value, bytes.data() + offset, 4);
  return value;
}

TEST_F(RegistryPlacement, WindowPlacementIsStoredAsThe44ByteRecord) {
  TestWindow window({.left = 120, .top = 80, .width = 500, .height = 260});
  const std::optional<host::PlacementRecord> record = host::win32_platform::placementRecordOf(window.handle());
  ASSERT_TRUE(record);
  ASSERT_TRUE(store.write(*record));

  DWORD type = 0;
  DWORD size = 0;
  // A null buffer asks only for the type and size. This checks that the value exists under this
  // literal key and value name.
  ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, L"Software\\QuendarisEngine\\Client", L"WindowPlacement",
                         RRF_RT_ANY, &type, nullptr, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
  const std::optional<std::vector<std::uint8_t>> bytes = store.read();
  ASSERT_TRUE(bytes);
  ASSERT_EQ(bytes->size(), 44u);
  // The record begins with its own length, 44.
  EXPECT_EQ(u32At(*bytes, 0), 44u);
  EXPECT_EQ(u32At(*bytes, 8), static_cast<std::uint32_t>(SW_SHOWNORMAL));
  // The normal rectangle, little-endian, at 28: left, top, right, bottom.
  EXPECT_EQ(u32At(*bytes, 28), 120u);
  EXPECT_EQ(u32At(*bytes, 32), 80u);
  // right is left plus width, 120 + 500 = 620. bottom is top plus height, 80 + 260 = 340.
  EXPECT_EQ(u32At(*bytes, 36), 620u);
  EXPECT_EQ(u32At(*bytes, 40), 340u);
}

TEST_F(RegistryPlacement, SavedPlacementOpensNormalAndAtLeastTheMinimumSize) {
  host::WindowPlacement saved;
  saved.showCommand = host::kShowMaximized;
  saved.left = 200;
  saved.top = 150;
  saved.right = 300;  // 100 wide: narrower than the minimum
  saved.bottom = 550;
  const host::PlacementRecord record = host::encodePlacementRecord(saved);
  storeRaw(std::vector<std::uint8_t>(record.begin(), record.end()));

  TestWindow window({.left = 10, .top = 10, .width = 300, .height = 200, .isVisible = false});
  // The saved maximized state is opened as normal. The width of 100 is raised to the minimum 400,
  // so right becomes 200 + 400 = 600, while the height of 400 already meets 300.
  EXPECT_TRUE(host::win32_platform::restoreSavedPlacement(window.handle(), store.read(), {400, 300}));
  EXPECT_FALSE(IsZoomed(window.handle()));
  const RECT rect = rectOf(window.handle());
  EXPECT_EQ(rect.left, 200);
  EXPECT_EQ(rect.top, 150);
  EXPECT_EQ(rect.right, 600);   // widened to 400
  EXPECT_EQ(rect.bottom, 550);  // already taller than 300
}

TEST_F(RegistryPlacement, SavedPlacementIsWidenedToTheNearestMonitorsMinimum) {
  host::WindowPlacement saved;
  saved.left = 100;
  saved.top = 100;
  saved.right = 300;
  saved.bottom = 200;
  const host::PlacementRecord record = host::encodePlacementRecord(saved);
  storeRaw(std::vector<std::uint8_t>(record.begin(), record.end()));
  TestWindow window({.left = 10, .top = 10, .width = 300, .height = 200, .isVisible = false});
  // The minimum comes from the nearest monitor for a browser window. At 96 DPI that is 520 by 360,
  // scaled down from the 780 by 540 listed for 144 DPI, and the saved 200 by 100 is raised to it.
  EXPECT_TRUE(host::win32_platform::restoreSavedPlacement(window.handle(), store.read(), true));
  const RECT rect = rectOf(window.handle());
  EXPECT_EQ(rect.right - rect.left, 520);  // a browser window's minimum at 96 DPI
  EXPECT_EQ(rect.bottom - rect.top, 360);
}

TEST_F(RegistryPlacement, TruncatedLongerOrEmptyRecords_OpenTheWindowWhereItWasCreated) {
  host::WindowPlacement saved;
  saved.left = 200;
  saved.top = 150;
  saved.right = 700;
  saved.bottom = 550;
  const host::PlacementRecord good = host::encodePlacementRecord(saved);
  std::vector<std::vector<std::uint8_t>> cases;
  // Every prefix from 0 up to one byte short of the full record becomes its own case.
  for (std::size_t length = 0; length < good.size(); ++length) cases.emplace_back(good.begin(), good.begin() + length);
  std::vector<std::uint8_t> longer(good.begin(), good.end());
  longer.push_back(0);
  cases.push_back(longer);
  std::vector<std::uint8_t> wrongLength(good.begin(), good.end());
  // The size is right, but a length field of 45 does not match it.
  wrongLength[0] = 45;
  cases.push_back(wrongLength);
  host::WindowPlacement empty = saved;
  // A zero-width rectangle is encoded correctly but describes an empty window.
  empty.right = empty.left;
  const host::PlacementRecord emptyRecord = host::encodePlacementRecord(empty);
  cases.emplace_back(emptyRecord.begin(), emptyRecord.end());

  TestWindow window({.left = 30, .top = 40, .width = 300, .height = 200, .isVisible = false});
  for (const std::vector<std::uint8_t>& bytes : cases) {
    SCOPED_TRACE(bytes.size());
    // The zero-length case is stored as no value at all, so read returns nothing.
    if (bytes.empty()) {
      RegDeleteKeyValueW(HKEY_CURRENT_USER, host::win32_platform::kPlacementKey, host::win32_platform::kPlacementValue);
    } else {
      storeRaw(bytes);
    }
    // Each bad record still reports true, and the window keeps its created position and size. The
    // minimum of 100 by 100 is below 300 by 200, so it cannot move anything.
    EXPECT_TRUE(host::win32_platform::restoreSavedPlacement(window.handle(), store.read(), {100, 100}));
    const RECT rect = rectOf(window.handle());
    EXPECT_EQ(rect.left, 30);
    EXPECT_EQ(rect.top, 40);
    EXPECT_EQ(rect.right - rect.left, 300);
  }
}

TEST(WindowMetrics, CreatedWindowIs1130By711DipCentredAndCappedAtTheWorkArea) {
  struct Case {
    RECT workArea;
    UINT dpi;
    host::win32_platform::PixelRect expected;
  };
  // expected holds left, top, width and height. At 144 DPI, 1130 by 711 becomes 1695 by 1066, and
  // centring in 3840 by 2100 gives (3840 − 1695) / 2 = 1072 and (2100 − 1066) / 2 = 517. The 96
  // DPI case is offset by the work area's top of 40: 40 + (1160 − 711) / 2 = 264.
  const Case cases[] = {
      {{0, 0, 3840, 2100}, 144, {1072, 517, 1695, 1066}},
      {{0, 0, 1600, 900}, 144, {0, 0, 1600, 900}},  // capped: it starts at the work area's edge
      {{0, 40, 1920, 1200}, 96, {395, 264, 1130, 711}},
  };
  for (const Case& testCase : cases) {
    EXPECT_EQ(host::win32_platform::createdWindowRectFor(testCase.workArea, testCase.dpi), testCase.expected)
        << testCase.dpi;
  }
  RECT workArea{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &workArea, 0);
  const std::optional<host::win32_platform::PixelRect> created = host::win32_platform::createdWindowRect();
  ASSERT_TRUE(created);
  // The comparison uses 96 DPI, so this case expects the running system to report 96 DPI.
  EXPECT_EQ(*created, host::win32_platform::createdWindowRectFor(workArea, 96));
}

TEST(WindowMetrics, MinimumSizeScalesWithTheMonitorAndStaysInItsWorkArea) {
  struct Case {
    UINT dpi;
    std::optional<RECT> workArea;
    bool isBrowserWindow;
    int width;
    int height;
  };
  // The base minimum is 760 by 520 for a normal window and 520 by 360 for a browser window, scaled
  // by dpi / 96. At 100 DPI, 760 × 100 / 96 = 791.67 rounds to 792. The last case shows a work
  // area of 1000 by 600 capping the 1140 by 780 minimum.
  const Case cases[] = {
      {96, std::nullopt, false, 760, 520},
      {144, std::nullopt, false, 1140, 780},
      {144, std::nullopt, true, 780, 540},
      {100, std::nullopt, false, 792, 542},  // to the nearest pixel
      {144, RECT{0, 0, 1000, 600}, false, 1000, 600},
  };
  for (const Case& testCase : cases) {
    const host::win32_platform::PixelSize size =
        host::win32_platform::minimumWindowSizeFor(testCase.dpi, testCase.workArea, testCase.isBrowserWindow);
    EXPECT_EQ(size.width, testCase.width) << testCase.dpi;
    EXPECT_EQ(size.height, testCase.height) << testCase.dpi;
  }
}

class RunKey : public ::testing::Test {
 protected:
  void SetUp() override { RegDeleteKeyValueW(HKEY_CURRENT_USER, host::win32_platform::kRunKey, L"Halvex"); }
  static std::wstring storedText() {
    wchar_t text[1024] = {};
    // The size is given in bytes, not characters, because RegGetValueW expects bytes.
    DWORD size = sizeof text;
    if (RegGetValueW(HKEY_CURRENT_USER, host::win32_platform::kRunKey, L"Halvex", RRF_RT_REG_SZ, nullptr,
                     text, &size) != ERROR_SUCCESS) {
      return L"<none>";
    }
    return text;
  }
};

TEST_F(RunKey, EnableWritesTheQuotedPathAndDisableRemovesIt) {
  RunKeyStartupEntry entry(L"C:\\Program Files\\Halvex\\Halvex.exe");
  // Disabling when nothing is stored still reports Done.
  EXPECT_EQ(entry.disable(), RunKeyStartupEntry::Outcome::Done);  // nothing to remove
  EXPECT_FALSE(entry.isEnabled());
  EXPECT_EQ(entry.enable(), RunKeyStartupEntry::Outcome::Done);
  // A second enable also reports Done, and the stored text stays the same.
  EXPECT_EQ(entry.enable(), RunKeyStartupEntry::Outcome::Done);
  // The path is written wrapped in quotes, which matters here because it contains a space.
  EXPECT_EQ(storedText(), L"\"C:\\Program Files\\Halvex\\Halvex.exe\"");
  EXPECT_TRUE(entry.isEnabled());
  EXPECT_EQ(entry.disable(), RunKeyStartupEntry::Outcome::Done);
  EXPECT_EQ(storedText(), L"<none>");
  EXPECT_FALSE(entry.isEnabled());
}

TEST_F(RunKey, EmptyEntryIsNotEnabledAndNoPathIsUnavailable) {
  const wchar_t empty[] = L"";
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, host::win32_platform::kRunKey, L"Halvex", REG_SZ, empty,
                            sizeof empty),
            ERROR_SUCCESS);
  // An empty stored value does not count as enabled.
  EXPECT_FALSE(RunKeyStartupEntry(L"C:\\Halvex.exe").isEnabled());
  // An empty path gives PathUnavailable, and nothing is written.
  EXPECT_EQ(RunKeyStartupEntry(L"").enable(), RunKeyStartupEntry::Outcome::PathUnavailable);
  EXPECT_EQ(storedText(), L"");  // the failed enable left the earlier value
}

TEST(ExecutionStatePower, AwakeAddsSystemRequiredWithoutTheDisplayAndReleaseEndsIt) {
  ExecutionStatePowerRequest request;
  ASSERT_TRUE(request.setAwake(true));
  // The previous state the system reports is what the request set.
  EXPECT_EQ(SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED),
            static_cast<EXECUTION_STATE>(ES_CONTINUOUS | ES_SYSTEM_REQUIRED));
  // Turning awake off leaves ES_CONTINUOUS alone, which the next call's returned value confirms.
  ASSERT_TRUE(request.setAwake(false));
  EXPECT_EQ(SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED),
            static_cast<EXECUTION_STATE>(ES_CONTINUOUS));
  request.release();
  // After release the previous state is plain ES_CONTINUOUS.
  EXPECT_EQ(SetThreadExecutionState(ES_CONTINUOUS), static_cast<EXECUTION_STATE>(ES_CONTINUOUS));
}

}  // namespace
}  // namespace halvex::win32_tests

int wmain(int argc, wchar_t** argv) {
  // Exactly three arguments, the first starting with --, is how Helper launches a child. Any other
  // command line runs the tests.
  if (argc == 4 && std::wstring(argv[1]).rfind(L"--", 0) == 0) {
    return halvex::win32_tests::runHelper(argv[1], argv[2], argv[3]);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
