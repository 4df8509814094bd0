#include "host/host_window.h"

#include <QGuiApplication>
#include <QScreen>
#include <gtest/gtest.h>

#include <cstdlib>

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

TEST(HostWindow, OpensHiddenCentredWithTheRolesMinimum) {
  AppHostWindow main(HostRole::Main);
  EXPECT_FALSE(main.isVisible());
  EXPECT_EQ(main.windowTitle(), "Halvex");
  EXPECT_TRUE(main.isMainWindow());
  EXPECT_EQ(main.layout(), nullptr);  // the application sets its own

  const QRect workArea = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_EQ(main.minimumSize(), minimumWindowSize(HostRole::Main, workArea.size()));
  EXPECT_EQ(main.size(), initialWindowSize(workArea.size()));
  EXPECT_LE(std::abs(main.geometry().center().x() - workArea.center().x()), 1);
  EXPECT_LE(std::abs(main.geometry().center().y() - workArea.center().y()), 1);

  AppHostWindow browser(HostRole::BrowserWindow);
  EXPECT_FALSE(browser.isMainWindow());
  EXPECT_EQ(browser.minimumSize(), minimumWindowSize(HostRole::BrowserWindow, workArea.size()));
}

}  // namespace
}  // namespace halvex::host
