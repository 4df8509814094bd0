/*
 * Computes the workspace window's sizes from plain numbers, with no widgets involved. The sidebar
 * and right-pane widths each take a drag width first, then a stored JSON number, then a default,
 * and every path ends inside limits derived from the window or panel width. Keyboard insets are
 * tracked as a small state machine: each call takes the last insets and returns the next.
 */
#include "app/shell/workspace_layout.h"

#include <algorithm>
#include <cmath>

namespace halvex::workspace_layout {

double Limits::clamp(double value) const { return std::clamp(value, minimum, maximum); }

Limits sidebarLimits(double windowWidth) {
  // The maximum never falls below 196, which keeps std::clamp's precondition. At W = 1000 the
  // range is 196..360; at W = 700, W − 640 = 60, so the range collapses to 196..196.
  return {kSidebarMinimum, std::max(kSidebarMinimum, std::min(windowWidth - 640, 400.0))};
}

std::optional<double> storedNumber(const std::optional<Json>& stored) {
  if (!stored || !stored->is_number()) return std::nullopt;
  const double value = stored->get<double>();
  // A NaN would pass through std::clamp unchanged, and an infinity would pin the width to a limit,
  // so both count as absent.
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

double sidebarWidth(std::optional<double> dragWidth, const std::optional<Json>& stored, double windowWidth) {
  const double wanted = dragWidth ? *dragWidth : storedNumber(stored).value_or(kSidebarDefault);
  return sidebarLimits(windowWidth).clamp(wanted);
}

double drawerWidth(double windowWidth) { return std::min(std::round(0.7 * windowWidth), 310.0); }

Limits paneLimits(double panelWidth) { return {kPaneMinimum, std::max(kPaneMinimum, panelWidth - 360)}; }

double paneDefaultWidth(double panelWidth) {
  // At P = 1000 the floor is 470 and 0.42 × P = 420 rises to 470, which lies inside 320..640. At P
  // = 720 the floor is 360, and 302.4 rises to 360, the limits' maximum.
  const double floor = std::clamp(panelWidth - 360, 310.0, 470.0);
  // The floor can pass 620 nowhere (470 at most), so clamp's order holds.
  return paneLimits(panelWidth).clamp(std::clamp(0.42 * panelWidth, floor, 620.0));
}

double paneWidth(std::optional<double> dragWidth, const std::optional<Json>& stored, double panelWidth) {
  if (dragWidth) return paneLimits(panelWidth).clamp(*dragWidth);
  if (const auto number = storedNumber(stored)) return paneLimits(panelWidth).clamp(*number);
  return paneDefaultWidth(panelWidth);
}

KeyboardInsets nextKeyboardInsets(const KeyboardInsets& last, double bottom, bool composerFocused, bool touch,
                                  bool routeIsCurrent) {
  KeyboardInsets next = last;
  // closingInset keeps the inset at which the keyboard began to close. It is set only on the first
  // shrink, so later shrink steps keep that start. Growth or a loss of composer focus clears it.
  if (bottom > last.inset || !composerFocused) {
    next.closingInset = 0;
  } else if (bottom < last.inset && last.closingInset == 0) {
    next.closingInset = last.inset;
  }
  // True only on the step from a positive inset to zero.
  next.releaseComposerFocus = last.inset > 0 && bottom == 0 && composerFocused && touch && routeIsCurrent;
  next.inset = bottom;
  return next;
}

}  // namespace halvex::workspace_layout
