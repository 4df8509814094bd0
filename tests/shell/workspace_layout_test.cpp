// The size rules of the workspace window: layouts by width, sidebar and right-pane limits and
// defaults, the drawer, and the on-screen keyboard insets.

#include <gtest/gtest.h>

#include "app/shell/workspace_layout.h"

namespace halvex {
namespace {

namespace layout = workspace_layout;

TEST(WorkspaceLayout, WidthsChooseTheLayouts) {
  EXPECT_TRUE(layout::isWide(900));
  EXPECT_FALSE(layout::isWide(899));
  EXPECT_TRUE(layout::isCompactMenu(629));
  EXPECT_FALSE(layout::isCompactMenu(630));
  EXPECT_TRUE(layout::isTouchNarrow(899, true));
  EXPECT_FALSE(layout::isTouchNarrow(899, false));
  EXPECT_TRUE(layout::isPhone(619, true));
  EXPECT_FALSE(layout::isPhone(620, true));
  EXPECT_FALSE(layout::isPhone(400, false));
}

struct SidebarCase {
  double window;
  std::optional<double> drag;
  std::optional<Json> stored;
  double expected;
};

TEST(WorkspaceLayout, SidebarWidthIsClampedToTheWindowsLimits) {
  EXPECT_EQ(layout::sidebarLimits(1000).minimum, 196);
  EXPECT_EQ(layout::sidebarLimits(1000).maximum, 360);
  EXPECT_EQ(layout::sidebarLimits(1200).maximum, 400);
  EXPECT_EQ(layout::sidebarLimits(760).maximum, 196);  // W − 640 below the minimum

  const SidebarCase cases[] = {
      {1000, std::nullopt, std::nullopt, 260},           // the default
      {1000, std::nullopt, Json(500), 360},              // stored above the maximum
      {1000, std::nullopt, Json(100), 196},              // stored below the minimum
      {1000, std::nullopt, Json(300.5), 300.5},
      {1000, std::nullopt, Json("wide"), 260},           // not a number: ignored
      {1000, std::nullopt, Json::array({280}), 260},
      {1000, 250.0, Json(300), 250},                     // a drag of this run wins
      {1000, 380.0, std::nullopt, 360},
      {1400, std::nullopt, Json(500), 400},
  };
  for (const SidebarCase& c : cases) {
    EXPECT_EQ(layout::sidebarWidth(c.drag, c.stored, c.window), c.expected)
        << "window " << c.window << " stored " << (c.stored ? c.stored->dump() : "none");
  }
}

TEST(WorkspaceLayout, DrawerIsSevenTenthsOfTheWindowAtMost310) {
  EXPECT_EQ(layout::drawerWidth(899), 310);  // 629 rounded, capped
  EXPECT_EQ(layout::drawerWidth(400), 280);
  EXPECT_EQ(layout::drawerWidth(401), 281);  // 280.7 rounds up
}

TEST(WorkspaceLayout, RightPaneDocksFrom720AndDefaultsWithinItsLimits) {
  EXPECT_FALSE(layout::paneDocks(700, false));
  EXPECT_TRUE(layout::paneDocks(720, false));
  EXPECT_FALSE(layout::paneDocks(1000, true));  // expanded covers the panel

  EXPECT_EQ(layout::paneLimits(1000).minimum, 320);
  EXPECT_EQ(layout::paneLimits(1000).maximum, 640);
  EXPECT_EQ(layout::paneLimits(600).maximum, 320);
  EXPECT_EQ(layout::paneDefaultWidth(1000), 470);   // clamp(420, 470, 620)
  EXPECT_EQ(layout::paneDefaultWidth(720), 360);    // clamp(302.4, 360, 620)
  EXPECT_EQ(layout::paneDefaultWidth(1600), 620);   // 672 capped
  EXPECT_DOUBLE_EQ(layout::paneDefaultWidth(1300), 546);

  EXPECT_EQ(layout::paneWidth(std::nullopt, Json(900), 1000), 640);
  EXPECT_EQ(layout::paneWidth(std::nullopt, Json(200), 1000), 320);
  EXPECT_EQ(layout::paneWidth(std::nullopt, Json("500"), 1000), 470);  // not a number: the default
  EXPECT_EQ(layout::paneWidth(700.0, Json(400), 1000), 640);           // the drag, clamped
}

TEST(WorkspaceLayout, KeyboardClosingInsetRemembersTheLastInsetWhileItShrinks) {
  layout::KeyboardInsets insets;
  insets = layout::nextKeyboardInsets(insets, 300, true, true, true);  // opening
  EXPECT_EQ(insets.inset, 300);
  EXPECT_EQ(insets.closingInset, 0);
  insets = layout::nextKeyboardInsets(insets, 200, true, true, true);  // closing starts
  EXPECT_EQ(insets.closingInset, 300);
  insets = layout::nextKeyboardInsets(insets, 100, true, true, true);  // keeps the first value
  EXPECT_EQ(insets.closingInset, 300);
  EXPECT_FALSE(insets.releaseComposerFocus);
  insets = layout::nextKeyboardInsets(insets, 0, true, true, true);  // closed: focus goes
  EXPECT_TRUE(insets.releaseComposerFocus);
  EXPECT_EQ(insets.inset, 0);

  layout::KeyboardInsets desktop{300, 0, false};
  EXPECT_FALSE(layout::nextKeyboardInsets(desktop, 0, true, false, true).releaseComposerFocus);
  EXPECT_EQ(layout::nextKeyboardInsets(desktop, 100, false, true, true).closingInset, 0);  // no focus
}

}  // namespace
}  // namespace halvex
