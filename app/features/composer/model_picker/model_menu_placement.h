#pragma once

// Where the desktop model menu and its facts panel go, for a window size and the button's
// bounds in the window. Pure geometry, so the rules can be checked without widgets.

#include <QRectF>
#include <QSizeF>

namespace halvex {

struct ModelMenuPlacement {
  double menuLeft = 0;
  double menuWidth = 0;
  double factsLeft = 0;
  double factsWidth = 0;
  bool factsOnLeft = false;
  // The facts panel has room at all (it still needs a highlighted model to show).
  bool factsFit = false;
  bool opensAbove = false;
  // Opening above: the panels' bottom edge; below: their top edge.
  double edge = 0;
  double maxHeight = 0;

  // A panel of HEIGHT (already bounded by maxHeight) at LEFT and WIDTH.
  QRectF panelRect(double left, double width, double height) const;
};

ModelMenuPlacement placeModelMenu(QSizeF window, QRectF anchor, bool placeAbove);

}  // namespace halvex
