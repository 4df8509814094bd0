#include <QCoreApplication>
#include <QEvent>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "app/features/chat/view/history_viewport.h"
#include "tests/features/chat/view/test_rows.h"
#include "tests/support/coro_test.h"

namespace halvex::testing {
namespace {

void flushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

class HistoryViewportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    viewport.resize(400, 600);
    viewport.setListPadding(QMargins(8, 20, 8, 12));
  }
  void load() {
    viewport.setSource(&rows);
    flushDeletes();
  }
  // What the reader sees: the first visible row and where it stands on screen.
  std::pair<QString, int> firstVisible() const {
    const int index = viewport.firstVisibleRow();
    return {rows.keys[index], viewport.rowViewportTop(index)};
  }

  TestRows rows;
  HistoryViewport viewport;
};

TEST_F(HistoryViewportTest, ThousandRows_OnlyRowsNearTheViewportHoldWidgets) {
  rows.append(1000, 60);
  load();
  EXPECT_LT(rows.liveWidgets, 60);
  // Scrolling the whole list builds rows as they come and releases those left behind.
  for (int offset = 0; offset <= viewport.maxScrollOffset(); offset += 250) {
    viewport.verticalScrollBar()->setValue(offset);
    flushDeletes();
    ASSERT_LT(rows.liveWidgets, 80) << "at " << offset;
  }
  EXPECT_GE(rows.builds, 1000);
  // Every row has been measured on the way: the content is exactly as high as its rows.
  EXPECT_EQ(viewport.contentHeight(), 20 + 1000 * 60 + 12);
  EXPECT_EQ(viewport.rowWidget(0), nullptr);
  EXPECT_NE(viewport.rowWidget(999), nullptr);
}

TEST_F(HistoryViewportTest, ReleasedRows_GiveTheFreedHeapBackOnceTheListIsQuiet) {
  rows.append(20, 60);
  load();
  ASSERT_GT(rows.liveWidgets, 0);
  QCoreApplication::processEvents();
  EXPECT_EQ(viewport.heapReleaseCount(), 0) << "nothing was released yet";

  // The conversation is left: every row goes at once, and the heap is given back once.
  rows.keys.clear();
  viewport.reload();
  flushDeletes();
  EXPECT_EQ(rows.liveWidgets, 0);
  EXPECT_TRUE(spinUntil([&] { return viewport.heapReleaseCount() > 0; }, std::chrono::milliseconds(4000)));
  QTest::qWait(1200);
  EXPECT_EQ(viewport.heapReleaseCount(), 1);
}

TEST_F(HistoryViewportTest, RowsAreMeasuredWhenBuilt_TheirHeightsAreKeptByKey) {
  rows.append(30, 150);
  load();
  viewport.jumpToEnd();
  // Every row near the end was measured at its real height, not the estimate.
  const int last = viewport.rowCount() - 1;
  EXPECT_EQ(viewport.rowHeight(last), 150);
  EXPECT_EQ(viewport.extentAfter(), 0);
  EXPECT_EQ(viewport.rowViewportTop(last) + 150 + 12, viewport.viewport()->height());
}

TEST_F(HistoryViewportTest, PrependingAnEarlierPage_KeepsTheFirstVisibleRowWhereItWas) {
  rows.append(100, 70);
  load();
  viewport.scrollToOffset(3000 + 23);
  const auto before = firstVisible();
  // Earlier rows of other heights go in front; none of them has been measured yet.
  rows.prepend(50, 110);
  viewport.reload();
  EXPECT_EQ(firstVisible(), before);
  // Scrolling up into the new rows measures them without moving what is read.
  viewport.verticalScrollBar()->setValue(viewport.scrollOffset() - 300);
  const auto reading = firstVisible();
  viewport.reload();
  EXPECT_EQ(firstVisible(), reading);
}

TEST_F(HistoryViewportTest, ARowAboveTheViewportChangingHeight_DoesNotMoveTheVisibleRows) {
  rows.append(40, 60);
  load();
  viewport.scrollToOffset(900);
  const auto before = firstVisible();
  const int above = viewport.firstVisibleRow() - 2;
  ASSERT_NE(viewport.rowWidget(above), nullptr);
  rows.heights[rows.keys[above]] = 200;
  viewport.remeasureRow(above);
  EXPECT_EQ(firstVisible(), before);
}

TEST_F(HistoryViewportTest, GrowingLastRow_FollowingStaysAtTheEnd_ScrolledUpStaysPut) {
  rows.append(50, 60);
  load();
  viewport.setFollowEnd(true);
  ASSERT_EQ(viewport.extentAfter(), 0);
  rows.heights[rows.keys.back()] = 400;
  viewport.reload();
  EXPECT_EQ(viewport.extentAfter(), 0);
  EXPECT_EQ(viewport.rowHeight(49), 400);

  viewport.setFollowEnd(false);
  viewport.verticalScrollBar()->setValue(viewport.scrollOffset() - 500);
  EXPECT_FALSE(viewport.followsEnd());
  const auto before = firstVisible();
  const int after = viewport.extentAfter();
  rows.heights[rows.keys.back()] = 900;
  viewport.reload();
  EXPECT_EQ(firstVisible(), before);
  EXPECT_EQ(viewport.extentAfter(), after + 500);
}

TEST_F(HistoryViewportTest, Reload_KeepsLiveWidgetsByKeyAndReplacesThoseWhoseKeyLeft) {
  rows.append(10, 60);
  load();
  QWidget* kept = viewport.rowWidget(5);
  QWidget* replaced = viewport.rowWidget(9);
  ASSERT_NE(kept, nullptr);
  ASSERT_NE(replaced, nullptr);
  rows.keys[9] = QStringLiteral("reply-final");
  rows.heights[rows.keys[9]] = 60;
  rows.prepend(2, 60);
  viewport.reload();
  flushDeletes();
  EXPECT_EQ(viewport.rowWidget(7), kept);
  EXPECT_EQ(static_cast<TestRowWidget*>(kept)->updates, 1);
  EXPECT_NE(viewport.rowWidget(11), replaced);
  EXPECT_EQ(static_cast<TestRowWidget*>(viewport.rowWidget(11))->key, QStringLiteral("reply-final"));
}

TEST_F(HistoryViewportTest, RowsTheSourceVouchesFor_AreNotReadAgain_TheirLiveWidgetsStillUpdated) {
  rows.append(1000, 60);
  load();
  viewport.setFollowEnd(true);
  QWidget* kept = viewport.rowWidget(997);
  QWidget* replaced = viewport.rowWidget(999);
  ASSERT_NE(kept, nullptr);
  ASSERT_NE(replaced, nullptr);
  const int updatesBefore = static_cast<TestRowWidget*>(kept)->updates;
  // Only the last row changed its key, and the last-but-one grows: the rest is vouched for.
  rows.keys[999] = QStringLiteral("reply-final");
  rows.heights[rows.keys[999]] = 60;
  rows.heights[rows.keys[998]] = 300;
  rows.unchangedRows = 998;
  rows.keyReads = 0;
  viewport.reload();
  flushDeletes();
  EXPECT_EQ(rows.keyReads, 2);
  EXPECT_EQ(viewport.rowWidget(997), kept);
  EXPECT_EQ(static_cast<TestRowWidget*>(kept)->updates, updatesBefore + 1);
  EXPECT_EQ(viewport.rowHeight(998), 300);
  EXPECT_NE(viewport.rowWidget(999), replaced);
  EXPECT_EQ(static_cast<TestRowWidget*>(viewport.rowWidget(999))->key, QStringLiteral("reply-final"));
  EXPECT_EQ(viewport.extentAfter(), 0);

  // An answer beyond the rows there are is held to them: a shorter list is read as it is.
  rows.keys.resize(500);
  rows.unchangedRows = 1000;
  viewport.reload();
  flushDeletes();
  EXPECT_EQ(viewport.rowCount(), 500);
  EXPECT_EQ(viewport.extentAfter(), 0);
  EXPECT_NE(viewport.rowWidget(499), nullptr);
  EXPECT_EQ(static_cast<TestRowWidget*>(viewport.rowWidget(499))->key, rows.keys[499]);
}

TEST_F(HistoryViewportTest, OnlyUserScrollsAreReported) {
  rows.append(100, 60);
  load();
  QSignalSpy scrolled(&viewport, &HistoryViewport::userScrolled);
  viewport.jumpToEnd();
  viewport.scrollToOffset(100);
  EXPECT_EQ(scrolled.count(), 0);
  viewport.verticalScrollBar()->setValue(40);
  ASSERT_EQ(scrolled.count(), 1);
  EXPECT_EQ(scrolled.at(0).at(0).toInt(), -60);
}

// The source changed its rows and a jump came before the reload: the rows are read first, so
// no row is built at a place the source no longer has (a long history switched for a short one).
TEST_F(HistoryViewportTest, RowsChangedBeforeTheirReload_AreReadBeforeAnyLayout) {
  rows.append(130, 60);
  load();
  viewport.setFollowEnd(true);
  viewport.setFollowEnd(false);
  viewport.verticalScrollBar()->setValue(viewport.scrollOffset() - 4 * 600);
  flushDeletes();
  ASSERT_EQ(viewport.rowWidget(125), nullptr) << "the end was left far behind";
  rows.keys.resize(6);
  viewport.setFollowEnd(true);
  flushDeletes();
  EXPECT_EQ(viewport.rowCount(), 6);
  EXPECT_EQ(viewport.extentAfter(), 0);
  for (int index = 0; index < 6; ++index) {
    ASSERT_NE(viewport.rowWidget(index), nullptr) << index;
    EXPECT_EQ(static_cast<TestRowWidget*>(viewport.rowWidget(index))->key, rows.keys[index]);
  }
  EXPECT_EQ(rows.liveWidgets, 6);
}

// An earlier page goes in front and the first visible row's key changes with it (a user
// message's key carries its list index): the rows below it keep the reader's place.
TEST_F(HistoryViewportTest, PrependingWhileTheFirstVisibleKeyChanges_KeepsThePlaceByTheRowsBelow) {
  rows.append(50, 70);
  load();
  viewport.scrollToOffset(0);
  const int first = viewport.firstVisibleRow();
  const QString below = rows.keys[first + 1];
  const int belowTop = viewport.rowViewportTop(first + 1);
  rows.keys[first] = QStringLiteral("moved-") + rows.keys[first];
  rows.heights[rows.keys[first]] = 70;
  rows.prepend(50, 90);
  viewport.reload();
  const int moved = first + 51;
  ASSERT_EQ(rows.keys[moved], below);
  EXPECT_EQ(viewport.rowViewportTop(moved), belowTop);
  EXPECT_GT(viewport.extentBefore(), 50 * 60);
}

// A step upwards at the top moves nothing; it is still told, unlike every other step.
TEST_F(HistoryViewportTest, StepsUpwardsAtTheTop_AreReportedAsOverscroll) {
  rows.append(100, 60);
  load();
  QSignalSpy overscrolled(&viewport, &HistoryViewport::overscrolledTop);
  const auto wheel = [&](QPoint angle, QPoint pixels = {}) {
    QWheelEvent event(QPointF(50, 50), viewport.viewport()->mapToGlobal(QPointF(50, 50)), pixels, angle, Qt::NoButton,
                      Qt::NoModifier, pixels.isNull() ? Qt::NoScrollPhase : Qt::ScrollUpdate, false);
    QCoreApplication::sendEvent(viewport.viewport(), &event);
  };
  viewport.scrollToOffset(300);
  wheel(QPoint(0, 120));
  QTest::keyClick(&viewport, Qt::Key_PageUp);
  EXPECT_EQ(viewport.scrollOffset(), 0);
  EXPECT_EQ(overscrolled.count(), 0) << "both steps moved the list";
  wheel(QPoint(0, 120));
  wheel(QPoint(), QPoint(0, 14));
  QTest::keyClick(&viewport, Qt::Key_PageUp);
  QTest::keyClick(&viewport, Qt::Key_Up);
  EXPECT_EQ(overscrolled.count(), 4);
  wheel(QPoint(0, -120));
  wheel(QPoint(120, 0));
  EXPECT_EQ(overscrolled.count(), 4) << "downwards and sideways are no overscroll";
}

}  // namespace
}  // namespace halvex::testing
