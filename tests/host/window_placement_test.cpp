/*
 * Checks the window placement record and the host window that uses it: the 44-byte little-endian
 * encoding and which records parse, how a saved rectangle becomes a normal window's geometry
 * widened to a minimum, how a live window becomes a record, and how an off-screen rectangle is
 * moved into a work area. AppHostWindow tests then restore from and save to a FakePlacementStore,
 * and only the main role writes.
 */
#include "host/window_placement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QtEndian>
#include <gtest/gtest.h>

#include "host/host_window.h"
#include "tests/host/fake_services.h"

namespace halvex::host {
namespace {

WindowPlacement normalAt(int left, int top, int right, int bottom, std::uint32_t showCommand = kShowNormal) {
  WindowPlacement placement;
  placement.showCommand = showCommand;
  placement.left = left;
  placement.top = top;
  placement.right = right;
  placement.bottom = bottom;
  return placement;
}

TEST(WindowPlacementRecord, EncodesTheWindowsLayout) {
  WindowPlacement placement = normalAt(-5, 20, 1000, 700, kShowMaximized);
  placement.flags = 2;
  const QByteArray record = encodeWindowPlacement(placement);
  // Layout traced through field: length at 0, flags at 4, show command at 8 (maximised reads 3),
  // -1 at 12 and 24, then left, top, right and bottom at 28 to 40.
  ASSERT_EQ(record.size(), 44);
  const auto field = [&](int offset) { return qFromLittleEndian<qint32>(record.constData() + offset); };
  EXPECT_EQ(field(0), 44);
  EXPECT_EQ(field(4), 2);
  EXPECT_EQ(field(8), 3);
  EXPECT_EQ(field(12), -1);  // minimised and maximised positions: none
  EXPECT_EQ(field(24), -1);
  EXPECT_EQ(field(28), -5);
  EXPECT_EQ(field(32), 20);
  EXPECT_EQ(field(36), 1000);
  EXPECT_EQ(field(40), 700);
  EXPECT_EQ(parseWindowPlacement(record), placement);
}

TEST(WindowPlacementRecord, OnlyAWellFormedRecordIsUsed) {
  const QByteArray good = encodeWindowPlacement(normalAt(10, 10, 900, 700));
  QByteArray wrongLength = good;
  // Keeps 44 bytes but writes 40 into the length field, so the parser must check the field, not
  // only the size.
  qToLittleEndian<quint32>(40, wrongLength.data());

  struct Case {
    const char* what;
    QByteArray record;
    bool isUsable;
  };
  const Case cases[] = {
      {"44 bytes", good, true},
      {"43 bytes", good.left(43), false},
      {"45 bytes", good + '\0', false},
      {"empty", QByteArray(), false},
      {"length field 40", wrongLength, false},
      {"zero width", encodeWindowPlacement(normalAt(10, 10, 10, 700)), false},
      {"negative height", encodeWindowPlacement(normalAt(10, 700, 900, 10)), false},
      {"one pixel", encodeWindowPlacement(normalAt(10, 10, 11, 11)), true},
  };
  for (const Case& testCase : cases) {
    EXPECT_EQ(parseWindowPlacement(testCase.record).has_value(), testCase.isUsable) << testCase.what;
  }
}

TEST(WindowPlacementRecord, RestoredAsANormalWindowWidenedToTheMinimum) {
  const QSize minimum(760, 520);
  // Width and height come from right-left and bottom-top and grow to at least 760 by 520, whatever
  // the show command: 300 by 250 becomes 760 by 520, 1200 by 250 becomes 1200 by 520, and 900 by
  // 850 stays.
  EXPECT_EQ(restoredGeometry(normalAt(100, 50, 400, 300, kShowMaximized), minimum), QRect(100, 50, 760, 520));
  EXPECT_EQ(restoredGeometry(normalAt(100, 50, 1300, 300), minimum), QRect(100, 50, 1200, 520));
  EXPECT_EQ(restoredGeometry(normalAt(-1800, 50, -900, 900, kShowMinimized), minimum), QRect(-1800, 50, 900, 850));
  // Extreme saved values stay within what a window can be instead of overflowing.
  const QRect extreme = restoredGeometry(normalAt(INT32_MAX - 10, INT32_MIN, INT32_MAX, INT32_MAX), minimum);
  EXPECT_GT(extreme.width(), 0);
  EXPECT_GT(extreme.height(), 0);
  EXPECT_LE(extreme.right(), 2 * QWIDGETSIZE_MAX);
}

TEST(WindowPlacementRecord, PlacementOfAMaximisedWindowKeepsItsNormalRectangle) {
  // The record's right and bottom are exclusive: 15 + 770 = 785 and 25 + 530 = 555, unlike
  // QRect::right(), which would give 784.
  EXPECT_EQ(placementOf(QRect(15, 25, 770, 530), true, false), normalAt(15, 25, 785, 555, kShowMaximized));
  EXPECT_EQ(placementOf(QRect(15, 25, 770, 530), false, false), normalAt(15, 25, 785, 555, kShowNormal));
  EXPECT_EQ(placementOf(QRect(15, 25, 770, 530), true, true).showCommand, kShowMinimized);
}

TEST(WindowPlacementRecord, AWindowOffEveryScreenMovesIntoTheNearestWorkArea) {
  const QList<QRect> screens{QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024)};
  const QList<QRect> workAreas{QRect(0, 0, 1920, 1040), QRect(1920, 0, 1280, 984)};
  // A rectangle that overlaps a screen is kept, even straddling two (1900 + 800 crosses 1920); at
  // 5000 it overlaps neither and is pulled into the second work area with its right edge at 1920 +
  // 1280 = 3200, so left 2400; far up-left it lands at the first area's corner.
  EXPECT_EQ(keptOnScreen(QRect(100, 100, 800, 600), screens, workAreas), QRect(100, 100, 800, 600));
  EXPECT_EQ(keptOnScreen(QRect(1900, 100, 800, 600), screens, workAreas), QRect(1900, 100, 800, 600));
  EXPECT_EQ(keptOnScreen(QRect(5000, 100, 800, 600), screens, workAreas), QRect(2400, 100, 800, 600));
  EXPECT_EQ(keptOnScreen(QRect(-3000, -2000, 800, 600), screens, workAreas), QRect(0, 0, 800, 600));
  // 1800..2200 puts 120 pixels on the first area and 280 on the second.
  EXPECT_EQ(nearestWorkArea(QRect(1800, 0, 400, 400), workAreas), 1);  // more of it on the second
}

class HostWindowPlacementTest : public ::testing::Test {
 protected:
  QRect workArea() const { return QGuiApplication::primaryScreen()->availableGeometry(); }

  testing::FakePlacementStore store;
};

TEST_F(HostWindowPlacementTest, SavedPlacementOpensNormalAndWidened) {
  // Maximised and too narrow when it was saved.
  store.stored = encodeWindowPlacement(normalAt(10, 20, 310, workArea().height() - 20, kShowMaximized));
  for (const HostRole role : {HostRole::Main, HostRole::Secondary, HostRole::BrowserWindow}) {
    AppHostWindow window(role, &store);
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(window.restoreWindowPlacement());
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.isMaximized());
    const QSize minimum = minimumWindowSize(role, workArea().size());
    EXPECT_EQ(window.geometry(), QRect(10, 20, minimum.width(), workArea().height() - 40));
  }
}

TEST_F(HostWindowPlacementTest, UnusableOrUnreadablePlacement_OpensWhereCreated) {
  const QByteArray good = encodeWindowPlacement(normalAt(10, 20, 700, 500));
  // No record, 43 bytes and 45 bytes are each unusable, yet restoring still succeeds and leaves
  // the created geometry.
  for (const std::optional<QByteArray>& stored :
       {std::optional<QByteArray>(), std::optional<QByteArray>(good.left(43)), std::optional<QByteArray>(good + 'x')}) {
    store.stored = stored;
    AppHostWindow window(HostRole::Main, &store);
    const QRect created = window.geometry();
    EXPECT_TRUE(window.restoreWindowPlacement());
    EXPECT_EQ(window.geometry(), created);
  }
}

TEST_F(HostWindowPlacementTest, OnlyTheMainWindowSaves) {
  for (const HostRole role : {HostRole::Secondary, HostRole::BrowserWindow}) {
    AppHostWindow window(role, &store);
    window.restoreWindowPlacement();
    window.saveWindowPlacement();
  }
  // Secondary and browser windows write nothing even when asked to save.
  EXPECT_EQ(store.writes, 0);

  AppHostWindow main(HostRole::Main, &store);
  main.restoreWindowPlacement();
  main.setGeometry(15, 25, 770, 530);
  main.saveWindowPlacement();
  ASSERT_EQ(store.writes, 1);
  // The main window's 770 by 530 at 15,25 is stored as 15,25 to 785,555 with the normal show
  // command.
  EXPECT_EQ(parseWindowPlacement(*store.stored), normalAt(15, 25, 785, 555));
}

TEST_F(HostWindowPlacementTest, ShowAndActivate_RestoresAMinimisedOrHiddenWindow) {
  AppHostWindow window(HostRole::Main, &store);
  window.restoreWindowPlacement();
  window.showMinimized();
  ASSERT_TRUE(window.isMinimized());
  // Both a minimised and a hidden window come back visible through the same call.
  EXPECT_TRUE(window.showAndActivate());
  EXPECT_FALSE(window.isMinimized());

  window.hide();
  EXPECT_TRUE(window.showAndActivate());
  EXPECT_TRUE(window.isVisible());
}

}  // namespace
}  // namespace halvex::host
