#pragma once

// Hands an up-or-down wheel turn that a content view takes for itself without scrolling (an
// embedded browser page as tall as its content takes every wheel event) to the list around it,
// so that the list scrolls as it does over any other row.

class QWheelEvent;
class QWidget;

namespace halvex {

// Sends EVENT, which SOURCE received, to the viewport of SOURCE's nearest scroll-area ancestor
// and answers true (SOURCE should then ignore it); false for a sideways turn or shift-turn, which
// stays with SOURCE's own horizontal scrolling, or without such an ancestor.
bool forwardWheelToScrollArea(QWidget* source, QWheelEvent* event);

}  // namespace halvex
