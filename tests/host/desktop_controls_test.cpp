/*
 * Tests the control bar's rendered picture, the edge ring's geometry, phase and colours, and
 * DesktopControls driven over a messenger pair as in the host. The fixture routes desktopControls
 * and desktopIndicator calls from the application's MethodChannel through SettingsChannel into
 * DesktopControls. It routes the bar's commandChosen back through sendDesktopControl to the
 * application's handler, which records each command as an "id:action" string. call() spins the
 * event loop until the answer arrives, so each state change has taken effect before the checks
 * that follow it.
 */
#include "host/desktop_controls.h"

#include <QMouseEvent>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "channel/engine.h"
#include "host/control_bar_picture.h"
#include "host/edge_ring.h"
#include "tests/host/fake_services.h"
#include "tests/support/coro_test.h"

namespace halvex::host {
namespace {

using channel::EncodableList;
using channel::EncodableValue;

// Size scales linearly from 254x40 at 96 dpi: 120 dpi gives 254*1.25=317.5, rounded to 318, and
// 40*1.25=50. A dpi of 0 yields a null image instead of a zero-size one.
TEST(ControlBarPicture, SizeFollowsTheDpi) {
  struct Case {
    int dpi, width, height;
  };
  for (const Case& test : {Case{96, 254, 40}, Case{120, 318, 50}, Case{144, 381, 60}, Case{192, 508, 80}}) {
    const QImage picture = renderControlBarPicture(test.dpi, false, controlBarStatusText("电脑", false), {});
    EXPECT_EQ(picture.size(), QSize(test.width, test.height)) << test.dpi;
  }
  EXPECT_TRUE(renderControlBarPicture(0, false, "x", {}).isNull());
}

// pillAlpha takes the row first, then the column, then width and height; row 0, column 0 is the
// corner cut off by the rounded end.
TEST(ControlBarPicture, PillMaskIsSoftOnePixelEdgeAndPremultiplied) {
  // Outside the rounded ends nothing; inside everything; the rim in between.
  EXPECT_EQ(pillAlpha(0, 0, 254, 40), 0);
  EXPECT_EQ(pillAlpha(39, 253, 254, 40), 0);
  EXPECT_EQ(pillAlpha(20, 127, 254, 40), 255);
  EXPECT_EQ(pillAlpha(0, 127, 254, 40), 255);  // the straight top edge is whole
  // Row 20, column 0 is the leftmost point of the rounded end at mid-height, which lies on the
  // one-pixel soft rim and so is only partly covered.
  const int rim = pillAlpha(20, 0, 254, 40);
  EXPECT_GT(rim, 200);
  EXPECT_LT(rim, 255);
  const QImage picture = renderControlBarPicture(96, true, "x", {});
  // Every pixel's alpha must equal the mask, and no colour channel may exceed its alpha, which
  // premultiplied storage requires.
  for (int y = 0; y < picture.height(); ++y) {
    for (int x = 0; x < picture.width(); ++x) {
      const QRgb pixel = picture.pixel(x, y);
      ASSERT_EQ(qAlpha(pixel), pillAlpha(y, x, picture.width(), picture.height()));
      ASSERT_LE(std::max({qRed(pixel), qGreen(pixel), qBlue(pixel)}), qAlpha(pixel));
    }
  }
}

// Whole ARGB values are compared at fixed points of the 96-dpi, 254x40 picture, so moving the dot
// or the button symbols there fails these checks.
TEST(ControlBarPicture, DotShowsRunningOrPaused) {
  const QImage running = renderControlBarPicture(96, false, "x", {});
  const QImage paused = renderControlBarPicture(96, true, "x", {});
  EXPECT_EQ(running.pixel(41, 20), 0xFF3F9369u);
  EXPECT_EQ(paused.pixel(41, 20), 0xFFB97C24u);
  // Paused: the continue triangle where the take-over symbol's tail is while running.
  EXPECT_EQ(paused.pixel(200, 20), 0xFF212728u);
  EXPECT_EQ(paused.pixel(203, 25), 0xFFFFFFFFu);
  EXPECT_EQ(running.pixel(203, 25), 0xFF212728u);
}

// Four device-independent pixels scale as dpi/96*4: 144 gives 6, 192 gives 8 and 48 gives 2. Below
// that, the two-pixel floor holds, so 24 and even 1 still give 2.
TEST(EdgeRing, ThicknessIsFourDipNeverBelowTwoPixels) {
  struct Case {
    int dpi, thickness;
  };
  for (const Case& test : {Case{96, 4}, Case{144, 6}, Case{192, 8}, Case{48, 2}, Case{24, 2}, Case{1, 2}}) {
    EXPECT_EQ(edgeThickness(test.dpi), test.thickness) << test.dpi;
  }
}

// The union of the pieces must equal edgeRingRegion exactly, with no gaps or extra area. The count
// is two runs across the width and two down the height, each cut into pieces of at most
// kEdgePieceLength.
TEST(EdgeRing, PiecesCoverExactlyTheRing) {
  struct Case {
    int width, height, thickness;
  };
  for (const Case& test : {Case{1920, 1080, 4}, Case{1366, 768, 6}, Case{13, 9, 2}}) {
    const QRegion ring = edgeRingRegion(QRect(0, 0, test.width, test.height), test.thickness);
    QRegion covered;
    const auto pieces = edgePieces(test.width, test.height, test.thickness, 0.3);
    for (const EdgePiece& piece : pieces) covered += piece.rect;
    EXPECT_EQ(covered, ring) << test.width;
    // This is ceiling division: a length one beyond a multiple of kEdgePieceLength adds a whole
    // piece.
    const auto along = [](int length) { return (length + kEdgePieceLength - 1) / kEdgePieceLength; };
    EXPECT_EQ(pieces.size(), static_cast<std::size_t>(2 * (along(test.width) + along(test.height))));
  }
  // A zero-width screen yields no pieces at all.
  EXPECT_TRUE(edgePieces(0, 10, 4, 0).empty());
}

// edgePhase is 0 whenever animation is off, whatever the time, while with animation 7500 ms gives
// a quarter. At phase 0, intensity is full at position 0 and at half the perimeter, and zero a
// quarter of the way round.
TEST(EdgeRing, StillRingHasItsHeadsAtTopLeftAndBottomRight) {
  EXPECT_EQ(edgePhase(123456, false), 0.0);
  EXPECT_DOUBLE_EQ(edgePhase(7500, true), 0.25);
  const double perimeter = 2.0 * (1920 + 1080);
  EXPECT_DOUBLE_EQ(edgeIntensity(0, 0, perimeter), 1.0);
  EXPECT_DOUBLE_EQ(edgeIntensity(0, perimeter / 2, perimeter), 1.0);
  EXPECT_DOUBLE_EQ(edgeIntensity(0, perimeter / 4, perimeter), 0.0);
  EXPECT_EQ(edgeColour(0), QColor(86, 133, 247));
  EXPECT_EQ(edgeColour(1), QColor(216, 237, 255));
  // The first piece sits at a head, so it takes the full-intensity colour edgeColour(1).
  const auto pieces = edgePieces(1920, 1080, 4, 0);
  EXPECT_EQ(pieces.front().colour, QColor(216, 237, 255));
}

class DesktopControlsTest : public ::testing::Test {
 protected:
  DesktopControlsTest() {
    // Only the two control methods are claimed; returning false leaves any other method to be
    // handled elsewhere.
    settings.addServiceHandler([this](const channel::MethodCall& call, channel::MethodResult& result) {
      if (call.method == "desktopControls") {
        controls.desktopControls(call.arguments, std::move(result));
      } else if (call.method == "desktopIndicator") {
        controls.desktopIndicator(call.arguments, std::move(result));
      } else {
        return false;
      }
      return true;
    });
    // Forwards each command the bar chooses to the application end, as the host does, so clicks
    // show up in commands.
    QObject::connect(&controls, &DesktopControls::commandChosen, &controls,
                     [this](const std::string& id, DesktopControlAction action) { settings.sendDesktopControl(id, action); });
    application.setMethodCallHandler([this](const channel::MethodCall& call, channel::MethodResult result) {
      const auto* list = call.arguments.as<EncodableList>();
      // Records only desktopControl calls with exactly two arguments, and answers every call with
      // success.
      if (call.method == "desktopControl" && list && list->size() == 2) {
        commands.push_back(*(*list)[0].as<std::string>() + ":" + *(*list)[1].as<std::string>());
      }
      result.success();
    });
  }

  // If spinUntil times out, value_or hands back a no_answer error, so the test fails on its checks
  // instead of crashing on an empty optional.
  channel::MethodResponse call(const std::string& method, const EncodableValue& argument) {
    std::optional<channel::MethodResponse> answer;
    application.invokeMethod(method, argument, [&](const channel::MethodResponse& response) { answer = response; });
    EXPECT_TRUE(halvex::testing::spinUntil([&] { return answer.has_value(); }));
    return answer.value_or(channel::MethodResponse::error("no_answer", ""));
  }
  channel::MethodResponse send(const EncodableValue& argument) { return call("desktopControls", argument); }

  // The order is id, label, paused, edge: the four-entry list that desktopControls accepts.
  static EncodableValue state(std::string id, std::string label, bool paused, bool edge) {
    return EncodableList{EncodableValue(std::move(id)), EncodableValue(std::move(label)), EncodableValue(paused),
                         EncodableValue(edge)};
  }

  // Clicks the centre of the chosen button's rectangle, in bar coordinates.
  void click(int buttonId) {
    const QPoint point = (buttonId == kControlBarStopButtonId ? kControlBarStopButton : kControlBarPauseButton).center();
    QTest::mouseClick(controls.bar(), Qt::LeftButton, {}, point);
  }

  // Declared before controls, so it outlives the callback stored in controls that pushes to it.
  std::vector<unsigned long long> swapsStarted;
  DesktopControls controls{[this](unsigned long long window) { swapsStarted.push_back(window); }};
  testing::FakeStartupEntry startupEntry;
  testing::FakePowerRequest powerRequest;
  // Declared before settings and application, which take its ends at construction, so the order of
  // these members matters.
  channel::MessengerPair messengers;
  SettingsChannel settings{messengers.hostEnd(), startupEntry, powerRequest};
  channel::MethodChannel application{messengers.appEnd(), kSettingsChannel};
  std::vector<std::string> commands;
};

// Six shapes are refused: no value, a bare string, three entries, five entries, a non-string id,
// and paused given as the integer 0. Each one answers code "controls".
TEST_F(DesktopControlsTest, MalformedState_IsRefusedAndChangesNothing) {
  const std::vector<EncodableValue> bad = {
      EncodableValue(), EncodableValue("t1"),
      EncodableList{EncodableValue("t1"), EncodableValue("电脑"), EncodableValue(false)},
      EncodableList{EncodableValue("t1"), EncodableValue("电脑"), EncodableValue(false), EncodableValue(true),
                    EncodableValue(true)},
      EncodableList{EncodableValue(1), EncodableValue("电脑"), EncodableValue(false), EncodableValue(true)},
      EncodableList{EncodableValue("t1"), EncodableValue("电脑"), EncodableValue(0), EncodableValue(true)},
  };
  for (const EncodableValue& argument : bad) {
    const auto answer = send(argument);
    ASSERT_TRUE(answer.isError());
    EXPECT_EQ(answer.code, "controls");
    EXPECT_EQ(answer.message, "Invalid control state");
  }
  // A refused state creates neither a bar nor an edge.
  EXPECT_EQ(controls.bar(), nullptr);
  EXPECT_FALSE(controls.edge().isOn());
}

// An empty id means no run to control: the edge flag alone is applied.
TEST_F(DesktopControlsTest, EmptyId_SwitchesTheEdgeOnAndLeavesTheBarHidden) {
  EXPECT_TRUE(send(state("", "电脑", false, true)).isSuccess());
  EXPECT_TRUE(controls.edge().isOn());
  EXPECT_EQ(controls.bar(), nullptr);
  // On while on: one ring, one tool.
  EXPECT_TRUE(send(state("", "电脑", false, true)).isSuccess());
  ASSERT_EQ(swapsStarted.size(), 1u);
  EXPECT_EQ(swapsStarted[0], static_cast<unsigned long long>(controls.edge().window()->winId()));
  // The edge window must neither take focus nor catch input, so the desktop under it stays usable.
  EXPECT_TRUE(controls.edge().window()->testAttribute(Qt::WA_ShowWithoutActivating));
  EXPECT_TRUE(controls.edge().window()->windowFlags() & Qt::WindowTransparentForInput);
  EXPECT_TRUE(send(state("", "电脑", false, false)).isSuccess());
  EXPECT_FALSE(controls.edge().isOn());
  // Off then on again counts as a fresh start, so a second swap is recorded.
  EXPECT_TRUE(send(state("", "电脑", false, true)).isSuccess());
  EXPECT_EQ(swapsStarted.size(), 2u);
}

// set() emits changed so that listeners re-read enabled().
class SwitchableAnimations : public DesktopAnimations {
 public:
  bool enabled() const override { return on; }
  void set(bool value) {
    on = value;
    emit changed();
  }
  bool on = true;
};

TEST(DesktopEdgeTest, TheRingFollowsTheDesktopsAnimationSwitch) {
  SwitchableAnimations animations;
  animations.on = false;
  DesktopEdge edge({}, &animations);
  edge.setOn(true);
  ASSERT_NE(edge.window(), nullptr);
  EXPECT_FALSE(edge.window()->animates());  // a still ring from the start
  animations.set(true);
  EXPECT_TRUE(edge.window()->animates());
  animations.set(false);
  EXPECT_FALSE(edge.window()->animates());
  // Once the ring is off, a switch change has nothing to update, and turning it back on reads the
  // current setting.
  edge.setOn(false);
  animations.set(true);  // no ring left to follow
  edge.setOn(true);
  EXPECT_TRUE(edge.window()->animates());
}

TEST_F(DesktopControlsTest, Bar_ShowsStateAndStaysPutWhenPaused) {
  EXPECT_TRUE(send(state("t1", "电脑", false, false)).isSuccess());
  DesktopControlBar* bar = controls.bar();
  ASSERT_NE(bar, nullptr);
  EXPECT_TRUE(bar->isVisible());
  EXPECT_EQ(bar->statusText(), "正在操作 电脑");
  EXPECT_EQ(bar->buttonTextAt(kControlBarPauseButton.center()), "我来操作");
  EXPECT_EQ(bar->buttonTextAt(kControlBarStopButton.center()), "停止");
  EXPECT_TRUE(bar->windowFlags() & Qt::WindowDoesNotAcceptFocus);
  EXPECT_TRUE(bar->windowFlags() & Qt::WindowStaysOnTopHint);
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  // The bar is centred across the primary screen's available area, 254 being its 96-dpi width, and
  // sits 12 pixels below the top.
  EXPECT_EQ(bar->pos(), QPoint((area.left() + area.left() + area.width() - 254) / 2, area.top() + 12));

  // A position the user dragged to is kept across state updates for the same run.
  bar->move(bar->pos() + QPoint(30, 40));
  const QPoint moved = bar->pos();
  EXPECT_TRUE(send(state("t1", "电脑", true, false)).isSuccess());
  EXPECT_EQ(bar->statusText(), "你正在操作 电脑");
  EXPECT_EQ(bar->buttonTextAt(kControlBarPauseButton.center()), "让 Halvex 继续");
  EXPECT_EQ(bar->pos(), moved);

  // An empty id hides the bar, and a new id shows it again at the default place, dropping the
  // dragged position.
  EXPECT_TRUE(send(state("", "电脑", true, false)).isSuccess());
  EXPECT_FALSE(bar->isVisible());
  EXPECT_TRUE(send(state("t2", "电脑", false, false)).isSuccess());
  EXPECT_TRUE(bar->isVisible());
  EXPECT_EQ(bar->pos(), QPoint((area.left() + area.left() + area.width() - 254) / 2, area.top() + 12));
}

// Pressing pause while running sends pause and pressing it while paused sends resume, so exactly
// three commands are expected from these clicks.
TEST_F(DesktopControlsTest, BarButtons_SendStopPauseAndResumeForTheShownId) {
  ASSERT_TRUE(send(state("t1", "电脑", false, true)).isSuccess());
  click(kControlBarPauseButtonId);
  click(kControlBarStopButtonId);
  ASSERT_TRUE(send(state("t1", "电脑", true, true)).isSuccess());
  click(kControlBarPauseButtonId);
  // Elsewhere on the bar: nothing.
  QTest::mouseClick(controls.bar(), Qt::LeftButton, {}, QPoint(100, 20));
  // A press on a button released off it, or on the other button, is no click.
  QTest::mousePress(controls.bar(), Qt::LeftButton, {}, kControlBarStopButton.center());
  QTest::mouseRelease(controls.bar(), Qt::LeftButton, {}, QPoint(100, 20));
  QTest::mousePress(controls.bar(), Qt::LeftButton, {}, kControlBarStopButton.center());
  QTest::mouseRelease(controls.bar(), Qt::LeftButton, {}, kControlBarPauseButton.center());
  // Released off the bar's buttons after a press elsewhere: nothing either.
  QTest::mousePress(controls.bar(), Qt::LeftButton, {}, QPoint(100, 20));
  QTest::mouseRelease(controls.bar(), Qt::LeftButton, {}, kControlBarStopButton.center());
  // After the three commands arrive, the test waits 30 ms more so that any stray fourth command
  // would be caught.
  ASSERT_TRUE(halvex::testing::spinUntil([&] { return commands.size() == 3; }));
  halvex::testing::spinUntil([] { return false; }, std::chrono::milliseconds(30));
  EXPECT_EQ(commands, (std::vector<std::string>{"t1:pause", "t1:stop", "t1:resume"}));
}

TEST_F(DesktopControlsTest, Indicator_ShowsItsTextAndHidesWithout) {
  ASSERT_TRUE(call("desktopIndicator", EncodableValue("整理文件")).isSuccess());
  EXPECT_EQ(controls.indicator()->text(), "Halvex 正在操作电脑  ·  整理文件");
  EXPECT_TRUE(controls.indicator()->isVisible());
  // Long text is cut, never inside a surrogate pair.
  ASSERT_TRUE(call("desktopIndicator", EncodableValue(std::string(126, 'a') + "\xF0\x9F\x98\x80")).isSuccess());
  EXPECT_TRUE(controls.indicator()->text().endsWith(QString(126, u'a')));
  // An empty value hides the indicator.
  ASSERT_TRUE(call("desktopIndicator", EncodableValue()).isSuccess());
  EXPECT_FALSE(controls.indicator()->isVisible());
}

}  // namespace
}  // namespace halvex::host
