#pragma once

// The button styles of menu rows: desktopMenuRow for the rows of desktop menus, and
// chatSelectionButtonStyle for the rows of the menu that acts on text selected in a conversation.

#include "app/core/theme/widget_states.h"

class QWidget;

namespace halvex {

// 13 px interface text, 14 px inner spacing left and right, at least 28 high, corners of 4, no
// border, no extra tap target. No colours: each menu adds its own (most add hoverOverlay).
const ButtonStyle& desktopMenuRow();

// desktopMenuRow with the chat text at 15 px (14 on Windows) and line height 1.3, on-surface
// text, and a background that darkens when hovered or pressed, composited over surface.
ButtonStyle chatSelectionButtonStyle(const QWidget* context);

}  // namespace halvex
