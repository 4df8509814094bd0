/*
 * An event filter on one widget turns its Enter and Leave events into a remembered hover state.
 * set ignores repeats, repaints the widget and then runs the callback.
 */
#include "app/core/widgets/hover_tracker.h"

#include <QEvent>
#include <QWidget>

namespace halvex {

HoverTracker::HoverTracker(QWidget* widget, std::function<void(bool)> changed)
    : QObject(widget), widget_(widget), changed_(std::move(changed)) {
  widget->installEventFilter(this);
}

bool HoverTracker::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::Enter:
      set(true);
      break;
    case QEvent::Leave:
      set(false);
      break;
    default:
      break;
  }
  // Events are only observed and passed on, never consumed.
  return QObject::eventFilter(watched, event);
}

void HoverTracker::set(bool hovered) {
  // A second Enter or Leave with no change does nothing: no repaint and no callback.
  if (hovered == hovered_) return;
  hovered_ = hovered;
  widget_->update();
  if (changed_) changed_(hovered);
}

}  // namespace halvex
