#include "desktop_tools/desktop_tool.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "desktop_tools/tool_error.h"

namespace halvex::desktop_tools {
namespace {

using Kind = InputEvent::Kind;
using namespace std::chrono_literals;

// One 800 x 600 window at (100, 50), handle 42, owned by process 7, visible and in front.
class FakeDesktop final : public DesktopSystem {
 public:
  WindowHandle window = 42;
  ProcessId owner = 7;
  bool isVisible = true;
  bool isMinimised = false;
  bool restoresWhenAsked = true;
  bool isForeground = true;
  bool comesForwardWhenAsked = true;
  int foregroundChecksBeforeLoss = -1;  // >= 0: the window loses the front after so many checks
  std::optional<WindowRect> rect = WindowRect{100, 50, 900, 650};
  std::optional<WindowHandle> windowUnderPoint = 42;
  bool canMovePointer = true;
  std::size_t acceptedEventLimit = SIZE_MAX;
  std::vector<std::uint8_t> jpeg{0xFF, 0xD8, 0xFF, 0xD9};
  bool hasOutputDevice = true;
  float volume = 0.37f;

  // The pointer swap's owner: host process 4242 and its edge window 77, which closes after
  // `edgeChecksLeft` looks at its class (negative: never).
  ProcessId hostProcess = 4242;
  WindowHandle edgeWindow = 77;
  ProcessId edgeOwner = 4242;
  std::string edgeClass = "HalvexDesktopEdge";
  int edgeChecksLeft = 3;
  std::vector<PointerOwnerLock::Wait> lockWaits;  // answered in turn, then Acquired
  bool canReplaceArrow = true;
  bool canRestoreSavedArrow = true;
  bool isStopping = false;

  // What the tool did.
  std::vector<std::string> actions;
  std::optional<std::pair<std::int64_t, std::int64_t>> pointer;
  std::vector<std::vector<InputEvent>> sendCalls;

  ProcessId windowProcessId(WindowHandle handle) override {
    if (handle == edgeWindow) return edgeChecksLeft == 0 ? 0 : edgeOwner;
    return handle == window ? owner : 0;
  }
  bool isWindowVisible(WindowHandle) override { return isVisible; }
  bool isWindowMinimised(WindowHandle) override { return isMinimised; }
  void requestRestore(WindowHandle) override {
    actions.push_back("restore");
    if (restoresWhenAsked) isMinimised = false;
  }
  bool isForegroundWindow(WindowHandle) override {
    if (foregroundChecksBeforeLoss == 0) isForeground = false;
    if (foregroundChecksBeforeLoss > 0) --foregroundChecksBeforeLoss;
    return isForeground;
  }
  void requestForeground(WindowHandle) override {
    actions.push_back("foreground");
    if (comesForwardWhenAsked) isForeground = true;
  }
  void pause(std::chrono::milliseconds duration) override {
    actions.push_back("pause " + std::to_string(duration.count()));
  }
  std::optional<WindowRect> windowRect(WindowHandle) override { return rect; }
  std::string windowClassName(WindowHandle handle) override {
    if (handle != edgeWindow || edgeChecksLeft == 0) return {};
    if (edgeChecksLeft > 0) --edgeChecksLeft;
    return edgeClass;
  }
  std::optional<WindowHandle> topLevelWindowAt(std::int64_t, std::int64_t) override {
    return windowUnderPoint;
  }
  bool movePointer(std::int64_t x, std::int64_t y) override {
    if (!canMovePointer) return false;
    pointer = {x, y};
    return true;
  }
  std::size_t sendInput(const std::vector<InputEvent>& events) override {
    sendCalls.push_back(events);
    return std::min(events.size(), acceptedEventLimit);
  }
  std::vector<std::uint8_t> captureWindow(WindowHandle, int width, int height, int pictureWidth,
                                          int pictureHeight) override {
    actions.push_back("capture " + std::to_string(width) + "x" + std::to_string(height) + " as " +
                      std::to_string(pictureWidth) + "x" + std::to_string(pictureHeight));
    return jpeg;
  }
  bool openDefaultOutput() override { return hasOutputDevice; }
  std::optional<float> outputVolume() override { return volume; }
  bool setOutputVolume(float newVolume) override {
    volume = newVolume;
    return true;
  }

  class FakeProcess final : public WatchedProcess {
   public:
    explicit FakeProcess(FakeDesktop& desktop) : desktop_(desktop) {}
    bool isRunning() override { return true; }
    void waitForExit(std::chrono::milliseconds timeout) override {
      desktop_.actions.push_back("watch " + std::to_string(timeout.count()));
    }

   private:
    FakeDesktop& desktop_;
  };
  class FakeLock final : public PointerOwnerLock {
   public:
    explicit FakeLock(FakeDesktop& desktop) : desktop_(desktop) {}
    Wait wait(std::chrono::milliseconds slice) override {
      desktop_.actions.push_back("lock " + std::to_string(slice.count()));
      if (desktop_.lockWaits.empty()) return Wait::Acquired;
      const Wait result = desktop_.lockWaits.front();
      desktop_.lockWaits.erase(desktop_.lockWaits.begin());
      return result;
    }
    void noteArrowReplaced(bool isReplaced) override {
      desktop_.actions.push_back(isReplaced ? "mark replaced" : "mark restored");
    }

   private:
    FakeDesktop& desktop_;
  };
  struct FakeShape final : PointerShape {
    explicit FakeShape(std::string name) : name(std::move(name)) {}
    std::string name;
  };

  std::unique_ptr<WatchedProcess> watchProcess(ProcessId process) override {
    if (process != hostProcess) return nullptr;
    return std::make_unique<FakeProcess>(*this);
  }
  std::unique_ptr<PointerOwnerLock> openPointerOwnerLock() override { return std::make_unique<FakeLock>(*this); }
  std::unique_ptr<PointerShape> copyArrowPointer() override {
    actions.push_back("copy arrow");
    return std::make_unique<FakeShape>("saved arrow");
  }
  std::unique_ptr<PointerShape> loadIcePointer() override {
    actions.push_back("load ice");
    return std::make_unique<FakeShape>("ice");
  }
  bool replaceArrowPointer(std::unique_ptr<PointerShape> shape) override {
    const std::string name = static_cast<FakeShape&>(*shape).name;
    actions.push_back("show " + name);
    return name == "ice" ? canReplaceArrow : canRestoreSavedArrow;
  }
  void restoreArrowFromTheme() override { actions.push_back("show theme arrow"); }
  bool isStopRequested() override { return isStopping; }
};

struct RunCase {
  Arguments arguments;
  int exitCode;
  std::string output;
  std::string error;
};

TEST(DesktopTool, CommandLinesGiveTheirWordsWithTheFakeDesktop) {
  const std::string jpeg{'\xFF', '\xD8', '\xFF', '\xD9'};
  const RunCase cases[] = {
      {{}, 1, "", "invalid_args"},
      {{"click", "1"}, 1, "", "invalid_args"},
      {{"click", "x", "7"}, 1, "", "invalid stoull argument"},
      // The window is tested before the process id is read.
      {{"click", "41", "pid", "800", "600", "1", "2"}, 1, "", "window_changed"},
      {{"click", "42", "pid", "800", "600", "1", "2"}, 1, "", "invalid stoul argument"},
      {{"click", "42", "8", "800", "600", "1", "2"}, 1, "", "window_changed"},
      {{"click", "42", "7", "800", "600", "1", "2"}, 0, "", ""},
      {{"click", "42", "7", "800", "600", "1"}, 1, "", "invalid_args"},
      {{"click", "42", "7", "800", "600", "1", "2", "3"}, 1, "", "invalid_args"},
      {{"click", "42", "7", "800", "600"}, 1, "", "stale_frame"},
      {{"click", "42", "7", "0", "600", "1", "2"}, 1, "", "invalid_number"},
      {{"click", "42", "7", "70000", "600", "1", "2"}, 1, "", "invalid_number"},
      {{"click", "42", "7", "801", "600", "1", "2"}, 1, "", "stale_frame"},
      {{"click", "42", "7", "800", "601", "1", "2"}, 1, "", "stale_frame"},
      {{"click", "42", "7", " 800", "600", "1", "2"}, 0, "", ""},
      {{"click", "42", "7", "800", "600", "800", "2"}, 1, "", "invalid_number"},
      {{"click", "42", "7", "800", "600", "1", "600"}, 1, "", "invalid_number"},
      {{"scroll", "42", "7", "800", "600", "1", "2", "-6"}, 0, "", ""},
      {{"scroll", "42", "7", "800", "600", "1", "2", "7"}, 1, "", "invalid_number"},
      {{"scroll", "42", "7", "800", "600", "1", "2"}, 1, "", "invalid_args"},
      {{"type", "42", "7", "800", "600", "hello"}, 0, "", ""},
      {{"type", "42", "7", "800", "600", "a\tb"}, 1, "", "invalid_text"},
      {{"type", "42", "7", "800", "600", ""}, 1, "", "invalid_text"},
      {{"type", "42", "7", "800", "600", "\xC3"}, 1, "", "invalid_text"},
      {{"type", "42", "7", "800", "600", "a", "b"}, 1, "", "invalid_text"},
      {{"type", "42", "7", "800", "600"}, 1, "", "stale_frame"},
      {{"key", "42", "7", "800", "600", "Enter"}, 0, "", ""},
      {{"key", "42", "7", "800", "600", "enter"}, 1, "", "invalid_input"},
      {{"key", "42", "7", "800", "600", "Enter", "Tab"}, 1, "", "invalid_key"},
      // Verbs compare exactly; anything else passes the checks and then has nothing to send.
      {{"Click", "42", "7", "800", "600", "1", "2"}, 1, "", "invalid_input"},
      {{"frobnicate", "42", "7", "800", "600", "x"}, 1, "", "invalid_input"},
      {{"frobnicate", "42", "7"}, 1, "", "stale_frame"},
      {{"capture", "42", "7", "ignored", "too"}, 0, "800 600 800 600\n" + jpeg, ""},
      {{"volume"}, 0, "37 37", ""},
      {{"volume", "50"}, 0, "37 50", ""},
      {{"volume", "101"}, 1, "", "invalid_number"},
      {{"volume", "5a"}, 1, "", "invalid_number"},
      {{"volume", "1", "2"}, 1, "", "invalid_volume"},
      {{"ice-pointer", "1"}, 1, "", "invalid_pointer_args"},
      {{"ice-pointer", "1", "2", "3"}, 1, "", "invalid_pointer_args"},
      {{"ice-pointer", "x", "2"}, 1, "", "invalid stoul argument"},
      {{"ice-pointer", "1", "x"}, 1, "", "invalid stoull argument"},
      {{"ice-pointer", "7", "99"}, 0, "", ""},
      {{"ice-pointer", "4242", "77"}, 0, "", ""},
  };
  for (const RunCase& testCase : cases) {
    FakeDesktop desktop;
    const ToolRun run = runDesktopTool(testCase.arguments, desktop);
    std::string commandLine;
    for (const std::string& argument : testCase.arguments) commandLine += "[" + argument + "]";
    EXPECT_EQ(run.exitCode, testCase.exitCode) << commandLine;
    EXPECT_EQ(run.output, testCase.output) << commandLine;
    EXPECT_EQ(run.error, testCase.error) << commandLine;
    // Nothing is sent unless the run succeeds.
    if (testCase.exitCode != 0) {
      EXPECT_TRUE(desktop.sendCalls.empty()) << commandLine;
    }
  }
}

std::vector<InputEvent> sentBy(const Arguments& arguments, FakeDesktop& desktop) {
  const ToolRun run = runDesktopTool(arguments, desktop);
  EXPECT_EQ(run.error, "");
  EXPECT_EQ(desktop.sendCalls.size(), 1u);
  return desktop.sendCalls.empty() ? std::vector<InputEvent>{} : desktop.sendCalls.front();
}

TEST(DesktopTool, ClickPressesAndReleasesAtTheWindowPoint) {
  FakeDesktop desktop;
  const auto events = sentBy({"click", "42", "7", "800", "600", "799", "599"}, desktop);
  EXPECT_EQ(events, (std::vector<InputEvent>{{Kind::LeftButtonDown, 0}, {Kind::LeftButtonUp, 0}}));
  EXPECT_EQ(desktop.pointer, std::make_pair(std::int64_t{899}, std::int64_t{649}));
}

TEST(DesktopTool, ScrollSendsOneWheelEventOf120PerStep) {
  FakeDesktop up;
  EXPECT_EQ(sentBy({"scroll", "42", "7", "800", "600", "5", "5", "6"}, up),
            (std::vector<InputEvent>{{Kind::Wheel, 720}}));
  FakeDesktop none;
  EXPECT_EQ(sentBy({"scroll", "42", "7", "800", "600", "5", "5", "0"}, none),
            (std::vector<InputEvent>{{Kind::Wheel, 0}}));
}

TEST(DesktopTool, ScrollWithInvalidSteps_MovesThePointerButSendsNothing) {
  FakeDesktop desktop;
  const ToolRun run = runDesktopTool({"scroll", "42", "7", "800", "600", "10", "20", "7"}, desktop);
  EXPECT_EQ(run.error, "invalid_number");
  EXPECT_EQ(desktop.pointer, std::make_pair(std::int64_t{110}, std::int64_t{70}));
  EXPECT_TRUE(desktop.sendCalls.empty());
}

TEST(DesktopTool, CoveredPointOrImmovablePointer_IsObscuredAndNothingIsClicked) {
  FakeDesktop covered;
  covered.windowUnderPoint = 43;
  EXPECT_EQ(runDesktopTool({"click", "42", "7", "800", "600", "1", "2"}, covered).error,
            "point_obscured");
  EXPECT_FALSE(covered.pointer.has_value());

  FakeDesktop stuck;
  stuck.canMovePointer = false;
  EXPECT_EQ(runDesktopTool({"click", "42", "7", "800", "600", "1", "2"}, stuck).error,
            "point_obscured");
  EXPECT_TRUE(covered.sendCalls.empty());
  EXPECT_TRUE(stuck.sendCalls.empty());
}

TEST(DesktopTool, TypeSendsDownAndUpPerUtf16UnitUpTo2000Units) {
  FakeDesktop desktop;
  const auto events = sentBy({"type", "42", "7", "800", "600", "A\xF0\x9F\x98\x80"}, desktop);
  EXPECT_EQ(events, (std::vector<InputEvent>{{Kind::TextUnitDown, 'A'},
                                             {Kind::TextUnitUp, 'A'},
                                             {Kind::TextUnitDown, 0xD83D},
                                             {Kind::TextUnitUp, 0xD83D},
                                             {Kind::TextUnitDown, 0xDE00},
                                             {Kind::TextUnitUp, 0xDE00}}));

  FakeDesktop longest;
  EXPECT_EQ(sentBy({"type", "42", "7", "800", "600", std::string(2000, 'x')}, longest).size(),
            4000u);

  FakeDesktop tooLong;
  EXPECT_EQ(runDesktopTool({"type", "42", "7", "800", "600", std::string(2001, 'x')}, tooLong).error,
            "invalid_text");
  // 1000 characters outside the basic plane are 2000 units; one more is too many.
  std::string astral;
  for (int index = 0; index < 1000; ++index) astral += "\xF0\x9F\x98\x80";
  FakeDesktop astralFits;
  EXPECT_EQ(sentBy({"type", "42", "7", "800", "600", astral}, astralFits).size(), 4000u);
  FakeDesktop astralTooLong;
  EXPECT_EQ(runDesktopTool({"type", "42", "7", "800", "600", astral + "x"}, astralTooLong).error,
            "invalid_text");
}

TEST(DesktopTool, KeyEnterIsVirtualKey13DownThenUp) {
  FakeDesktop desktop;
  EXPECT_EQ(sentBy({"key", "42", "7", "800", "600", "Enter"}, desktop),
            (std::vector<InputEvent>{{Kind::KeyDown, 13}, {Kind::KeyUp, 13}}));
}

TEST(DesktopTool, MinimisedTarget_IsRestoredBroughtForwardThenChecked) {
  FakeDesktop desktop;
  desktop.isMinimised = true;
  desktop.isForeground = false;
  EXPECT_EQ(runDesktopTool({"click", "42", "7", "800", "600", "1", "2"}, desktop).exitCode, 0);
  EXPECT_EQ(desktop.actions, (std::vector<std::string>{"restore", "foreground", "pause 100"}));

  FakeDesktop stillMinimised;
  stillMinimised.isMinimised = true;
  stillMinimised.restoresWhenAsked = false;
  EXPECT_EQ(runDesktopTool({"capture", "42", "7"}, stillMinimised).error, "window_unavailable");

  FakeDesktop noRect;
  noRect.rect.reset();
  EXPECT_EQ(runDesktopTool({"capture", "42", "7"}, noRect).error, "window_unavailable");
}

TEST(DesktopTool, ForegroundIsRequiredBeforeAndAtSending) {
  FakeDesktop staysBehind;
  staysBehind.isForeground = false;
  staysBehind.comesForwardWhenAsked = false;
  EXPECT_EQ(runDesktopTool({"click", "42", "7", "800", "600", "1", "2"}, staysBehind).error,
            "window_not_foreground");
  // Hidden windows never get that far.
  FakeDesktop hidden;
  hidden.isVisible = false;
  EXPECT_EQ(runDesktopTool({"click", "42", "7", "800", "600", "1", "2"}, hidden).error,
            "window_changed");

  FakeDesktop losesFront;
  losesFront.foregroundChecksBeforeLoss = 2;  // in front at the start and at step 10, then lost
  EXPECT_EQ(runDesktopTool({"key", "42", "7", "800", "600", "Tab"}, losesFront).error,
            "invalid_input");
  EXPECT_TRUE(losesFront.sendCalls.empty());
}

TEST(DesktopTool, FewerEventsAccepted_IsUncertain) {
  FakeDesktop desktop;
  desktop.acceptedEventLimit = 1;
  EXPECT_EQ(runDesktopTool({"key", "42", "7", "800", "600", "Tab"}, desktop).error,
            "input_uncertain");
}

TEST(DesktopTool, WindowSizeOutsideTheLimits_IsInvalidSizeBeforeAnyCapture) {
  const WindowRect rects[] = {
      {0, 0, 7000, 6000},  // 42,000,000 pixels
      {0, 0, 0, 600},
      {0, 0, 800, -1},
      {0, 0, INT64_MAX / 2, INT64_MAX / 2},  // the product must not wrap into range
  };
  for (const WindowRect& rect : rects) {
    FakeDesktop desktop;
    desktop.rect = rect;
    EXPECT_EQ(runDesktopTool({"capture", "42", "7"}, desktop).error, "invalid_size");
    EXPECT_TRUE(desktop.actions.empty()) << "capture was attempted";
  }
  FakeDesktop largest;
  largest.rect = WindowRect{0, 0, 8000, 5000};  // exactly 40,000,000
  EXPECT_EQ(runDesktopTool({"capture", "42", "7"}, largest).exitCode, 0);
}

TEST(DesktopTool, PictureKeepsItsLongerSideAtMost1440) {
  struct SizeCase {
    int width, height, pictureWidth, pictureHeight;
  };
  const SizeCase cases[] = {
      {2880, 1620, 1440, 810},
      {1000, 700, 1000, 700},
      {1440, 1440, 1440, 1440},
      {20000, 1, 1440, 1},
      {1, 20000, 1, 1440},
  };
  for (const SizeCase& size : cases) {
    const PictureSize picture = pictureSizeFor(size.width, size.height);
    EXPECT_EQ(picture.width, size.pictureWidth) << size.width << "x" << size.height;
    EXPECT_EQ(picture.height, size.pictureHeight) << size.width << "x" << size.height;
  }

  FakeDesktop desktop;
  desktop.rect = WindowRect{0, 0, 2880, 1620};
  const ToolRun run = runDesktopTool({"capture", "42", "7"}, desktop);
  EXPECT_EQ(run.output.substr(0, run.output.find('\n') + 1), "2880 1620 1440 810\n");
  EXPECT_EQ(desktop.actions, (std::vector<std::string>{"capture 2880x1620 as 1440x810"}));
}

TEST(DesktopTool, PictureOverTheOutputLimit_IsTooLargeWithNoOutput) {
  FakeDesktop atLimit;
  atLimit.jpeg.assign(1'600'000, 0x55);
  EXPECT_EQ(runDesktopTool({"capture", "42", "7"}, atLimit).exitCode, 0);

  FakeDesktop overLimit;
  overLimit.jpeg.assign(1'600'001, 0x55);
  const ToolRun run = runDesktopTool({"capture", "42", "7"}, overLimit);
  EXPECT_EQ(run.error, "image_too_large");
  EXPECT_EQ(run.output, "");
}

TEST(DesktopTool, VolumeWithoutDevice_IsUnavailableWhateverThePercent) {
  FakeDesktop desktop;
  desktop.hasOutputDevice = false;
  EXPECT_EQ(runDesktopTool({"volume", "101"}, desktop).error, "audio_unavailable");
  EXPECT_EQ(runDesktopTool({"volume"}, desktop).error, "audio_unavailable");
}

TEST(DesktopTool, VolumeSetsThePercentAndReportsRoundedPercents) {
  FakeDesktop desktop;
  EXPECT_EQ(runDesktopTool({"volume", "50"}, desktop).output, "37 50");
  EXPECT_FLOAT_EQ(desktop.volume, 0.5f);

  FakeDesktop halfway;
  halfway.volume = 0.125f;  // 12.5 % rounds away from zero
  EXPECT_EQ(runDesktopTool({"volume"}, halfway).output, "13 13");
}

std::vector<std::string> icePointerActions(FakeDesktop& desktop) {
  const ToolRun run = runDesktopTool({"ice-pointer", "4242", "77"}, desktop);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(run.error, "");
  return desktop.actions;
}

TEST(DesktopTool, IcePointerShowsWhileTheOwnerLivesThenPutsTheSavedArrowBack) {
  FakeDesktop desktop;  // the edge closes at the third look
  EXPECT_EQ(icePointerActions(desktop),
            (std::vector<std::string>{"lock 40", "copy arrow", "load ice", "mark replaced", "show ice", "watch 32",
                                      "show saved arrow", "mark restored"}));
}

TEST(DesktopTool, PreviousOwnerDiedWithTheIcePointer_TheThemeArrowIsBackBeforeTheCopy) {
  FakeDesktop desktop;
  desktop.lockWaits = {PointerOwnerLock::Wait::AcquiredFromDeadOwner};
  const std::vector<std::string> actions = icePointerActions(desktop);
  ASSERT_GE(actions.size(), 3u);
  EXPECT_EQ(actions[1], "show theme arrow");
  EXPECT_EQ(actions[2], "copy arrow");

  // Also when this run's own edge is gone by then: the dead owner's ice pointer goes.
  FakeDesktop edgeGone;
  edgeGone.lockWaits = {PointerOwnerLock::Wait::AcquiredFromDeadOwner};
  edgeGone.edgeChecksLeft = 1;
  EXPECT_EQ(icePointerActions(edgeGone), (std::vector<std::string>{"lock 40", "show theme arrow"}));
}

TEST(DesktopTool, IcePointerWaitsForTheLockOnlyWhileItsOwnEdgeLives) {
  FakeDesktop desktop;
  desktop.lockWaits = {PointerOwnerLock::Wait::TimedOut, PointerOwnerLock::Wait::TimedOut,
                       PointerOwnerLock::Wait::TimedOut, PointerOwnerLock::Wait::TimedOut};
  EXPECT_EQ(icePointerActions(desktop), (std::vector<std::string>{"lock 40", "lock 40", "lock 40"}));

  FakeDesktop failing;
  failing.lockWaits = {PointerOwnerLock::Wait::Failed};
  EXPECT_EQ(icePointerActions(failing), (std::vector<std::string>{"lock 40"}));
}

TEST(DesktopTool, IcePointerOfAnOwnerThatIsNotAlive_ChangesNothing) {
  FakeDesktop otherClass;
  otherClass.edgeClass = "HalvexDesktopEdgeX";
  EXPECT_TRUE(icePointerActions(otherClass).empty());

  FakeDesktop otherProcess;
  otherProcess.edgeOwner = 4243;
  EXPECT_TRUE(icePointerActions(otherProcess).empty());

  FakeDesktop hostGone;
  hostGone.hostProcess = 1;  // the host cannot be opened
  EXPECT_TRUE(icePointerActions(hostGone).empty());

  FakeDesktop stopping;
  stopping.isStopping = true;
  EXPECT_TRUE(icePointerActions(stopping).empty());
}

TEST(DesktopTool, IcePointerFailures_NeverLeaveTheIcePointerBehind) {
  FakeDesktop notReplaced;
  notReplaced.canReplaceArrow = false;
  EXPECT_EQ(icePointerActions(notReplaced),
            (std::vector<std::string>{"lock 40", "copy arrow", "load ice", "mark replaced", "show ice",
                                      "mark restored"}));

  FakeDesktop copyNotBack;
  copyNotBack.canRestoreSavedArrow = false;
  const std::vector<std::string> actions = icePointerActions(copyNotBack);
  ASSERT_GE(actions.size(), 2u);
  EXPECT_EQ(actions[actions.size() - 2], "show theme arrow");
  EXPECT_EQ(actions.back(), "mark restored");
}

}  // namespace
}  // namespace halvex::desktop_tools
