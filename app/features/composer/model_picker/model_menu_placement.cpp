/*
 * Works out where the model menu and its facts panel sit from the window size and the button's
 * bounds, as plain numbers with no widgets involved. The menu is right-aligned to the button and
 * kept 10 px from the window edges. Room for the facts panel is reserved on the side away from the
 * button's half of the window. The menu opens on the preferred side unless that side has under 48
 * px, in which case it takes the roomier side.
 */
#include "app/features/composer/model_picker/model_menu_placement.h"

#include <algorithm>

namespace halvex {

namespace {

// Never inverted bounds: a very narrow window pins the panel to the lower bound.
double clampTo(double value, double low, double high) { return std::max(low, std::min(value, high)); }

}  // namespace

QRectF ModelMenuPlacement::panelRect(double left, double width, double height) const {
  // Opening above, the edge is the panels' bottom, so the panel extends upward by its height.
  const double top = opensAbove ? edge - height : edge;
  return QRectF(left, top, width, height);
}

ModelMenuPlacement placeModelMenu(QSizeF window, QRectF anchor, bool placeAbove) {
  const double width = window.width();
  const double height = window.height();
  ModelMenuPlacement placement;
  placement.menuWidth = std::min(width - 20, 256.0);
  placement.factsWidth = std::min(width - placement.menuWidth - 28, 266.0);
  placement.factsOnLeft = anchor.center().x() >= width / 2;

  const double sideRoom = placement.factsWidth + 8;
  const double low = 10 + (placement.factsOnLeft ? sideRoom : 0);
  const double high = width - placement.menuWidth - 10 - (placement.factsOnLeft ? 0 : sideRoom);
  // Example: a 1000×800 window with the anchor at x 700..800 (centre 750, so facts on the left).
  // This gives menuWidth 256 and factsWidth 266. The bounds are low 284 and high 734, so menuLeft
  // is clamp(544) = 544 and factsLeft is 278.
  placement.menuLeft = clampTo(anchor.right() - placement.menuWidth, low, high);

  const double roomAbove = anchor.top() - 18;
  const double roomBelow = height - anchor.bottom() - 18;
  bool above = placeAbove;
  const double preferredRoom = above ? roomAbove : roomBelow;
  // With the same window and anchor y 700..736, the room below is 46, under 48, so the menu flips
  // to open above. The room above is 682, giving edge 692 and maxHeight 440.
  if (preferredRoom < 48) above = roomAbove > roomBelow;
  placement.opensAbove = above;
  placement.edge = above ? anchor.top() - 8 : anchor.bottom() + 8;
  placement.maxHeight = std::clamp(above ? roomAbove : roomBelow, 0.0, 440.0);

  placement.factsFit = placement.factsWidth >= 160;
  placement.factsLeft = placement.factsOnLeft ? placement.menuLeft - placement.factsWidth
                                              : placement.menuLeft + placement.menuWidth;
  return placement;
}

}  // namespace halvex
