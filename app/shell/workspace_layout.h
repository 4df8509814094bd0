#pragma once

// The size rules of the workspace window, apart from any widget: which layout a width gets, the
// limits of the sidebar and of the docked right pane, their defaults, the drawer and the header.
// W is the window's width, P the width of the main panel.

#include <optional>

#include "app/core/api/json.h"
#include "app/session/workspace_section.h"

namespace halvex::workspace_layout {

inline constexpr double kWideWidth = 900;         // wide layout from here on
inline constexpr double kPhoneWidth = 620;        // touch platforms below this are phones
inline constexpr double kCompactMenuWidth = 630;  // below: the one "应用菜单" button
inline constexpr double kPaneDockWidth = 720;     // a panel this wide docks the right pane
inline constexpr double kSidebarMinimum = 196;
inline constexpr double kSidebarDefault = 260;
inline constexpr double kPaneMinimum = 320;
inline constexpr double kResizeStripWidth = 8;
inline constexpr double kCaptionHeight = 40;
inline constexpr double kTouchCaptionHeight = 48;
inline constexpr double kPanelInset = 6;

inline bool isWide(double windowWidth) { return windowWidth >= kWideWidth; }
inline bool isCompactMenu(double windowWidth) { return windowWidth < kCompactMenuWidth; }
inline bool isTouchNarrow(double windowWidth, bool touch) { return touch && windowWidth < kWideWidth; }
inline bool isPhone(double windowWidth, bool touch) { return touch && windowWidth < kPhoneWidth; }

struct Limits {
  double minimum;
  double maximum;
  double clamp(double value) const;
};

// 196 .. max(196, min(W − 640, 400)).
Limits sidebarLimits(double windowWidth);
// The used width: the drag width of this run, else the stored one when it is a number, else 260,
// within the limits.
double sidebarWidth(std::optional<double> dragWidth, const std::optional<Json>& stored, double windowWidth);

// min(round(0.7 × W), 310): the drawer of the narrow layouts.
double drawerWidth(double windowWidth);

inline bool paneDocks(double panelWidth, bool expanded) { return panelWidth >= kPaneDockWidth && !expanded; }
// 320 .. max(320, P − 360).
Limits paneLimits(double panelWidth);
// clamp(0.42 × P, clamp(P − 360, 310, 470), 620), then within the limits.
double paneDefaultWidth(double panelWidth);
// The docked width: the drag width, else a stored number, else the default; within the limits.
double paneWidth(std::optional<double> dragWidth, const std::optional<Json>& stored, double panelWidth);

// A stored width counts only when it is a number (anything else is ignored, as if absent).
std::optional<double> storedNumber(const std::optional<Json>& stored);

// The on-screen keyboard's bottom inset as the touch layouts follow it.
struct KeyboardInsets {
  double inset = 0;
  double closingInset = 0;
  bool releaseComposerFocus = false;  // after the next frame, if still focused with no inset
};
// The insets after the bottom inset became BOTTOM (touch layouts; harmless on desktop).
KeyboardInsets nextKeyboardInsets(const KeyboardInsets& last, double bottom, bool composerFocused, bool touch,
                                  bool routeIsCurrent);

}  // namespace halvex::workspace_layout
