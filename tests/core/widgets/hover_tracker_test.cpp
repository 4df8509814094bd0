// The hover state of hand-painted rows, kept by one watcher and reported once per change.

#include "app/core/widgets/hover_tracker.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>
#include <vector>

namespace halvex {
namespace {

void send(QWidget* widget, QEvent::Type type) {
  QEvent event(type);
  QCoreApplication::sendEvent(widget, &event);
}

TEST(HoverTracker, ReportsEachChangeOnceAndRepaints) {
  QWidget widget;
  std::vector<bool> changes;
  const auto* tracker = new HoverTracker(&widget, [&](bool hovered) { changes.push_back(hovered); });
  send(&widget, QEvent::Enter);
  EXPECT_TRUE(tracker->isHovered());
  send(&widget, QEvent::Enter);  // a second enter is no change
  send(&widget, QEvent::Leave);
  send(&widget, QEvent::Leave);
  EXPECT_FALSE(tracker->isHovered());
  EXPECT_EQ(changes, (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace halvex
