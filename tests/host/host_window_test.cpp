// The host window's size rules on two screens of the offscreen platform (two_screens.json):
// "primary", 1200 x 700 at (0, 0), and "secondary", 700 x 500 at (1200, 0). The platform orders
// its screens by name, and the first is the primary one.

#include "host/host_window.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <gtest/gtest.h>

#include "host/window_placement.h"
#include "tests/host/fake_services.h"

namespace halvex::host {
namespace {

TEST(HostWindow, SizesAreCappedToTheWorkArea) {
  EXPECT_EQ(initialWindowSize(QSize(1920, 1040)), QSize(1130, 711));
  EXPECT_EQ(initialWindowSize(QSize(1024, 700)), QSize(1024, 700));
  EXPECT_EQ(minimumWindowSize(HostRole::Main, QSize(1920, 1040)), QSize(760, 520));
  EXPECT_EQ(minimumWindowSize(HostRole::Secondary, QSize(1920, 1040)), QSize(760, 520));
  EXPECT_EQ(minimumWindowSize(HostRole::BrowserWindow, QSize(1920, 1040)), QSize(520, 360));
  EXPECT_EQ(minimumWindowSize(HostRole::Main, QSize(700, 500)), QSize(700, 500));
  EXPECT_EQ(minimumWindowSize(HostRole::BrowserWindow, QSize(500, 400)), QSize(500, 360));
}

class TwoScreens : public ::testing::Test {
 protected:
  void SetUp() override {
    const QList<QScreen*> screens = QGuiApplication::screens();
    ASSERT_EQ(screens.size(), 2) << "the two-screen offscreen configuration is missing";
    ASSERT_EQ(QGuiApplication::primaryScreen()->availableGeometry(), QRect(0, 0, 1200, 700));
    ASSERT_EQ(screens[1]->availableGeometry(), QRect(1200, 0, 700, 500));
  }
};

TEST_F(TwoScreens, OpensHiddenCentredOnThePrimaryWithTheRolesMinimum) {
  AppHostWindow main(HostRole::Main);
  EXPECT_FALSE(main.isVisible());
  EXPECT_EQ(main.windowTitle(), "Halvex");
  EXPECT_TRUE(main.isMainWindow());
  EXPECT_EQ(main.layout(), nullptr);  // the application sets its own
  // 1130 wide, centred: (1200 - 1130) / 2; 711 high is capped to the 700 there, so it starts at
  // the top edge.
  EXPECT_EQ(main.geometry(), QRect(35, 0, 1130, 700));
  EXPECT_EQ(main.minimumSize(), QSize(760, 520));

  AppHostWindow browser(HostRole::BrowserWindow);
  EXPECT_FALSE(browser.isMainWindow());
  EXPECT_EQ(browser.minimumSize(), QSize(520, 360));
}

TEST_F(TwoScreens, MinimumFollowsTheScreenTheWindowIsOn) {
  AppHostWindow window(HostRole::Main);
  window.show();
  window.move(1250, 20);
  QApplication::processEvents();
  // The secondary screen's work area caps the 760 x 520, and the user can make it that small there.
  EXPECT_EQ(window.minimumSize(), QSize(700, 500));
  window.resize(640, 460);
  QApplication::processEvents();
  EXPECT_EQ(window.size(), QSize(700, 500));

  window.move(100, 50);
  QApplication::processEvents();
  EXPECT_EQ(window.minimumSize(), QSize(760, 520));
  EXPECT_EQ(window.size(), QSize(760, 520));
}

TEST_F(TwoScreens, PlacementSavedOnTheSecondaryScreen_OpensThereAtItsMinimum) {
  testing::FakePlacementStore store;
  WindowPlacement saved;
  saved.left = 1210;
  saved.top = 10;
  saved.right = 1710;
  saved.bottom = 410;
  store.stored = encodeWindowPlacement(saved);
  AppHostWindow window(HostRole::Main, &store);
  ASSERT_TRUE(window.restoreWindowPlacement());
  QApplication::processEvents();
  EXPECT_EQ(window.geometry(), QRect(1210, 10, 700, 500));
  EXPECT_EQ(window.minimumSize(), QSize(700, 500));
}

}  // namespace
}  // namespace halvex::host
