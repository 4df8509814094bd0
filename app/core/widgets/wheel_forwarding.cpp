/*
 * Finds the nearest scroll-area ancestor of a widget and re-sends a vertical wheel event to that
 * area's viewport, with the position mapped into the viewport's coordinates; the answer tells the
 * caller whether to ignore the original.
 */
#include "app/core/widgets/wheel_forwarding.h"

#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QWheelEvent>
#include <cstdlib>

namespace halvex {

bool forwardWheelToScrollArea(QWidget* source, QWheelEvent* event) {
  if (source == nullptr || event == nullptr) return false;
  // The angle delta is preferred; the pixel delta is read only when the angle delta is zero, so
  // angle (0,0) with pixel (0,-30) reads as vertical.
  const QPoint delta = event->angleDelta().isNull() ? event->pixelDelta() : event->angleDelta();
  // A tie such as (20,20) counts as vertical and is forwarded.
  if (std::abs(delta.x()) > std::abs(delta.y()) || event->modifiers().testFlag(Qt::ShiftModifier)) return false;
  QAbstractScrollArea* area = nullptr;
  for (QWidget* ancestor = source->parentWidget(); ancestor != nullptr && area == nullptr;
       ancestor = ancestor->parentWidget()) {
    area = qobject_cast<QAbstractScrollArea*>(ancestor);
  }
  if (area == nullptr) return false;
  QWidget* target = area->viewport();
  QWheelEvent forwarded(target->mapFromGlobal(event->globalPosition()), event->globalPosition(), event->pixelDelta(),
                        event->angleDelta(), event->buttons(), event->modifiers(), event->phase(), event->inverted(),
                        event->source(), event->pointingDevice());
  QCoreApplication::sendEvent(target, &forwarded);
  return true;
}

}  // namespace halvex
