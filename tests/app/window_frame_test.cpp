// The resize frame of the window without a system title bar: an 8 px band on top with its
// corners, thin bands elsewhere, none while maximised.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>

#include "app/root/window_frame.h"

namespace halvex {
namespace {

TEST(WindowResizeFrame, TopBandAndCornersResizeUntilTheWindowIsMaximised) {
  QWidget window;
  window.resize(800, 500);
  auto* frame = new WindowResizeFrame(&window);
  window.show();
  EXPECT_EQ(frame->edgesAt({400, 7}), Qt::TopEdge);
  EXPECT_EQ(frame->edgesAt({400, 8}), Qt::Edges());
  EXPECT_EQ(frame->edgesAt({3, 3}), Qt::TopEdge | Qt::LeftEdge);
  EXPECT_EQ(frame->edgesAt({796, 5}), Qt::TopEdge | Qt::RightEdge);
  EXPECT_EQ(frame->edgesAt({0, 250}), Qt::LeftEdge);
  EXPECT_EQ(frame->edgesAt({799, 499}), Qt::BottomEdge | Qt::RightEdge);
  EXPECT_EQ(frame->edgesAt({400, 250}), Qt::Edges());

  // A page added later does not cover the bands.
  auto* page = new QLabel(QStringLiteral("页面"), &window);
  page->setGeometry(window.rect());
  page->show();
  QCoreApplication::processEvents();
  EXPECT_NE(window.childAt(400, 3), page);

  window.showMaximized();
  EXPECT_FALSE(frame->isActive());
  EXPECT_EQ(frame->edgesAt({400, 3}), Qt::Edges());
  window.showNormal();
  EXPECT_TRUE(frame->isActive());
}

}  // namespace
}  // namespace halvex
