// The window verbs of the real tool against windows of the test's own under Xvfb: the target
// checks in their order, and input arriving (or, after a failed check, not arriving) in the window.

// Qt before Xlib, whose macros clash with Qt's names.
#include "tests/desktop_tools/tool_process.h"

#include <QStringList>

#include "tests/desktop_tools/x11_desktop_fixture.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <string>
#include <vector>

namespace halvex::desktop_tools::testing {
namespace {

// Each test gets an 800x600 target at screen (100,50), focused.
class X11WindowVerbs : public X11DesktopTest {
 protected:
  void SetUp() override {
    X11DesktopTest::SetUp();
    if (HasFatalFailure()) return;
    target_ = desktop().createWindow(100, 50, 800, 600);
    desktop().focus(target_);
  }

  // The target's verb with its frame as the caller saw it.
  QStringList verb(const QString& name, const QStringList& rest) const {
    // Verb, window, pid, then the frame width and height, which match the target, then the verb's
    // own arguments.
    return QStringList{name, id(target_), ownProcess(), "800", "600"} + rest;
  }

  std::pair<int, int> pointer() {
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned int mask = 0;
    // The root coordinates are returned, not coordinates within a window.
    XQueryPointer(desktop().display(), desktop().root(), &root, &child, &rootX, &rootY, &x, &y, &mask);
    return {rootX, rootY};
  }

  Window target_ = 0;
};


TEST_F(X11WindowVerbs, FailedChecksGiveTheirWordsAndSendNothing) {
  const Window closed = desktop().createWindow(0, 0, 50, 50);
  desktop().destroy(closed);
  const Window hidden = desktop().createWindow(0, 0, 50, 50);
  desktop().unmap(hidden);
  // Same low 32 bits as the target but a larger id: with target 0x400001 this is 0x100400001. It
  // must be refused, not taken as the target.
  const QString wide = QString::number((1ull << 32) + target_);  // not cut down to the target

  struct Case {
    QStringList arguments;
    QByteArray error;
  };
  // The closed window with a bad pid gives window_changed, so the window is checked before the pid
  // is parsed. Pid 1 and the unmapped window also give window_changed. A frame off by one pixel,
  // or absent, is stale_frame. A frame of 0, 70000 or "800x" and points outside 0..799 and 0..599
  // are invalid_number. Text longer than 2000 characters is refused. An unknown verb with a full
  // frame gives invalid_input, but without one stale_frame.
  const Case cases[] = {
      {{"click", id(closed), "not-a-pid", "800", "600", "1", "2"}, "window_changed"},
      {{"click", wide, ownProcess(), "800", "600", "1", "2"}, "window_changed"},
      {{"click", id(target_), "1", "800", "600", "1", "2"}, "window_changed"},
      {{"click", id(hidden), ownProcess(), "50", "50", "1", "2"}, "window_changed"},
      {{"click", id(target_), "not-a-pid", "800", "600", "1", "2"}, "invalid stoul argument"},
      {verb("click", {"1"}), "invalid_args"},
      {verb("click", {"1", "2", "3"}), "invalid_args"},
      {{"click", id(target_), ownProcess(), "800", "600"}, "stale_frame"},
      {{"click", id(target_), ownProcess(), "801", "600", "1", "2"}, "stale_frame"},
      {{"click", id(target_), ownProcess(), "800", "599", "1", "2"}, "stale_frame"},
      {{"click", id(target_), ownProcess(), "0", "600", "1", "2"}, "invalid_number"},
      {{"click", id(target_), ownProcess(), "70000", "600", "1", "2"}, "invalid_number"},
      {{"click", id(target_), ownProcess(), "800x", "600", "1", "2"}, "invalid_number"},
      {verb("click", {"800", "2"}), "invalid_number"},
      {verb("click", {"1", "600"}), "invalid_number"},
      {verb("click", {"-1", "2"}), "invalid_number"},
      {verb("scroll", {"1", "2"}), "invalid_args"},
      {verb("scroll", {"1", "2", "7"}), "invalid_number"},
      {verb("type", {"a\tb"}), "invalid_text"},
      {verb("type", {""}), "invalid_text"},
      {verb("type", {QString(2001, 'x')}), "invalid_text"},
      {verb("type", {"a", "b"}), "invalid_text"},
      {verb("key", {"enter"}), "invalid_input"},
      {verb("key", {"Enter", "Tab"}), "invalid_key"},
      {verb("frobnicate", {"x"}), "invalid_input"},
      {{"frobnicate", id(target_), ownProcess()}, "stale_frame"},
      {{"capture", id(target_)}, "invalid_args"},
  };
  // Each failing run must exit 1, put exactly the word on stderr with no newline, and print
  // nothing on stdout.
  for (const Case& testCase : cases) {
    const ToolResult result = runTool(testCase.arguments);
    EXPECT_TRUE(result.hasFinished) << describe(testCase.arguments);
    EXPECT_EQ(result.exitCode, 1) << describe(testCase.arguments);
    EXPECT_EQ(result.error, testCase.error) << describe(testCase.arguments);
    EXPECT_EQ(result.output, QByteArray()) << describe(testCase.arguments);
  }
  EXPECT_TRUE(desktop().buttons(target_).empty());
  EXPECT_TRUE(desktop().keys(target_).empty());
}

TEST_F(X11WindowVerbs, ClickPressesAndReleasesTheLeftButtonAtThePoint) {
  // (0,0) and (799,599) are the first and last pixels of the 800x600 target.
  for (const auto& [x, y] : std::vector<std::pair<int, int>>{{10, 20}, {799, 599}, {0, 0}}) {
    const QStringList arguments = verb("click", {QString::number(x), QString::number(y)});
    const ToolResult result = runTool(arguments);
    EXPECT_EQ(result.exitCode, 0) << describe(arguments) << " " << result.error.toStdString();
    EXPECT_EQ(result.output, QByteArray());
    EXPECT_EQ(result.error, QByteArray());
  }
  // A frame size with leading white space is read as the C library reads it.
  EXPECT_EQ(runTool({"click", id(target_), ownProcess(), " 800", "600", "5", "6"}).exitCode, 0);

  // Each click is a press then a release of button 1 at the window-relative point, in run order.
  const std::vector<ReceivedButton> expected{
      {1, 10, 20, true},   {1, 10, 20, false}, {1, 799, 599, true}, {1, 799, 599, false},
      {1, 0, 0, true},     {1, 0, 0, false},   {1, 5, 6, true},     {1, 5, 6, false},
  };
  // The event thread records asynchronously, so the test waits for all eight before comparing.
  EXPECT_TRUE(desktop().waitUntil([&] { return desktop().buttons(target_).size() >= expected.size(); }));
  EXPECT_EQ(desktop().buttons(target_), expected);
}

TEST_F(X11WindowVerbs, CoveredPoint_IsObscuredAndNothingIsClicked) {
  // Stacked above the target, which keeps the focus and so stays where it is.
  const Window cover = desktop().createWindow(500, 300, 400, 400, WindowPicture::solid(0xFF00FF));
  desktop().focus(target_);

  EXPECT_EQ(runTool(verb("click", {"450", "300"})).error, "point_obscured");  // screen 550, 350
  EXPECT_EQ(runTool(verb("scroll", {"450", "300", "1"})).error, "point_obscured");
  // (10,10) is screen (110,60), outside the cover's 500..900 by 300..700, so it is delivered.
  EXPECT_EQ(runTool(verb("click", {"10", "10"})).exitCode, 0);

  EXPECT_TRUE(desktop().waitUntil([&] { return desktop().buttons(target_).size() >= 2; }));
  EXPECT_EQ(desktop().buttons(target_), (std::vector<ReceivedButton>{{1, 10, 10, true}, {1, 10, 10, false}}));
  EXPECT_TRUE(desktop().buttons(cover).empty());
}

TEST_F(X11WindowVerbs, WindowBehindAnother_IsBroughtToTheFrontBeforeThePointIsChecked) {
  // The cover was created later and is stacked above the target; focusing it keeps the focus off
  // the target.
  const Window cover = desktop().createWindow(500, 300, 400, 400, WindowPicture::solid(0xFF00FF));
  desktop().focus(cover);

  // Screen (550,350) lies under the cover, yet the click succeeds because the tool brings the
  // target forward and focuses it first.
  const ToolResult result = runTool(verb("click", {"450", "300"}));
  EXPECT_EQ(result.exitCode, 0) << result.error.toStdString();
  EXPECT_EQ(desktop().focusedWindow(), target_);
  EXPECT_TRUE(desktop().waitUntil([&] { return desktop().buttons(target_).size() >= 2; }));
  EXPECT_EQ(desktop().buttons(target_), (std::vector<ReceivedButton>{{1, 450, 300, true}, {1, 450, 300, false}}));
  EXPECT_TRUE(desktop().buttons(cover).empty());
}

TEST_F(X11WindowVerbs, ScrollTurnsTheWheelByItsSteps) {
  EXPECT_EQ(runTool(verb("scroll", {"30", "40", "2"})).exitCode, 0);
  EXPECT_EQ(runTool(verb("scroll", {"30", "40", "-1"})).exitCode, 0);
  EXPECT_EQ(runTool(verb("scroll", {"30", "40", "0"})).exitCode, 0);  // no distance: nothing to turn
  // Positive steps turn button 4 and negative steps button 5, the X wheel buttons, one press and
  // release each: 2 gives two pairs, -1 one pair, 0 none.
  const std::vector<ReceivedButton> expected{
      {4, 30, 40, true}, {4, 30, 40, false}, {4, 30, 40, true}, {4, 30, 40, false},
      {5, 30, 40, true}, {5, 30, 40, false},
  };
  EXPECT_TRUE(desktop().waitUntil([&] { return desktop().buttons(target_).size() >= expected.size(); }));
  EXPECT_EQ(desktop().buttons(target_), expected);

  // Too many steps are found only after the pointer has moved to the point.
  EXPECT_EQ(runTool(verb("scroll", {"300", "200", "7"})).error, "invalid_number");
  // Window point (300,200) plus the target's origin (100,50) is screen (400,250).
  EXPECT_EQ(pointer(), std::make_pair(400, 250));
  // The rejected step count sent no wheel events.
  EXPECT_EQ(desktop().buttons(target_).size(), expected.size());
}

std::vector<KeySym> keyboardMapping(Display* display) {
  int first = 0, last = 0, perCode = 0;
  XDisplayKeycodes(display, &first, &last);
  KeySym* symbols = XGetKeyboardMapping(display, static_cast<KeyCode>(first), last - first + 1, &perCode);
  // (last - first + 1) * perCode keysyms, copied out before XFree.
  std::vector<KeySym> mapping(symbols, symbols + (last - first + 1) * perCode);
  XFree(symbols);
  return mapping;
}

TEST_F(X11WindowVerbs, TypeDeliversAnyTextAndGivesTheKeyboardBack) {
  // Snapshot to show the keyboard mapping is the same after typing.
  const std::vector<KeySym> mappingBefore = keyboardMapping(desktop().display());
  // Mostly characters with no key on the keyboard. The emoji is one char32_t here though two
  // UTF-16 units in the QString.
  const std::u32string texts[] = {
      U"Hello, World! ~{}|<>?\"",
      U"你好，世界 Ünïcödé € ж 😀",
  };
  std::u32string expected;
  for (const std::u32string& text : texts) {
    const QString argument = QString::fromUcs4(text.data(), static_cast<qsizetype>(text.size()));
    const ToolResult result = runTool(verb("type", {argument}));
    EXPECT_EQ(result.exitCode, 0) << result.error.toStdString();
    expected += text;
  }
  EXPECT_TRUE(desktop().waitUntil([&] { return desktop().typedText(target_).size() >= expected.size(); }));
  EXPECT_EQ(desktop().typedText(target_), expected);
  EXPECT_EQ(keyboardMapping(desktop().display()), mappingBefore);
}

TEST_F(X11WindowVerbs, LongestTextOfDistinctCharacters_ArrivesWholeWithinTheCallersTime) {
  // Far more characters than spare key codes, so the keyboard is remapped run after run.
  std::u32string text;
  // 2000 consecutive code points from U+4E00: the longest text, since 2001 characters is
  // invalid_text.
  for (char32_t character = 0x4E00; character < 0x4E00 + 2000; ++character) text += character;
  const QString argument = QString::fromUcs4(text.data(), static_cast<qsizetype>(text.size()));
  // runTool's default 8000 ms stands for the callers' time.
  const ToolResult result = runTool(verb("type", {argument}));
  EXPECT_EQ(result.exitCode, 0) << result.error.toStdString();
  EXPECT_TRUE(desktop().waitUntil([&] { return desktop().typedText(target_).size() >= text.size(); }));
  EXPECT_EQ(desktop().typedText(target_), text);
}

TEST_F(X11WindowVerbs, KeyNamesPressAndReleaseTheirKeys) {
  const std::pair<const char*, KeySym> keys[] = {
      {"Enter", XK_Return}, {"Escape", XK_Escape}, {"Tab", XK_Tab},          {"Space", XK_space},
      {"Up", XK_Up},        {"Down", XK_Down},     {"Backspace", XK_BackSpace},
  };
  std::vector<KeySym> expected;
  for (const auto& [name, keysym] : keys) {
    EXPECT_EQ(runTool(verb("key", {name})).exitCode, 0) << name;
    expected.push_back(keysym);
    // Once for the press and once for the release.
    expected.push_back(keysym);
  }
  EXPECT_TRUE(desktop().waitUntil([&] { return desktop().keys(target_).size() >= expected.size(); }));
  std::vector<KeySym> received;
  std::vector<bool> presses;
  for (const ReceivedKey& key : desktop().keys(target_)) {
    received.push_back(key.keysym);
    presses.push_back(key.isPress);
  }
  EXPECT_EQ(received, expected);
  // Even positions must be presses and odd ones releases.
  for (std::size_t index = 0; index < presses.size(); ++index) EXPECT_EQ(presses[index], index % 2 == 0);
}

}  // namespace
}  // namespace halvex::desktop_tools::testing
