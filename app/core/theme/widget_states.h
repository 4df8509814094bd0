#pragma once

// Interaction states of a control and values that depend on them (a row's background while
// hovered, a label's colour while disabled).

#include <QColor>
#include <QMarginsF>
#include <QSizeF>
#include <functional>
#include <optional>

#include "app/core/theme/text_style.h"

namespace halvex {

struct WidgetStates {
  bool hovered = false;
  bool focused = false;
  bool pressed = false;
  bool selected = false;
  bool disabled = false;
};

// A colour per state; none means "no colour" (nothing is painted).
using StateColor = std::function<std::optional<QColor>(const WidgetStates&)>;

inline StateColor constantColor(std::optional<QColor> color) {
  return [color](const WidgetStates&) { return color; };
}

inline std::optional<QColor> resolve(const StateColor& color, const WidgetStates& states) {
  return color ? color(states) : std::nullopt;
}

// How a button-like row looks. Unset members leave the control's own default.
struct ButtonStyle {
  std::function<TextStyle(const WidgetStates&)> textStyle;
  StateColor foreground;
  StateColor background;
  StateColor overlay;  // painted over the background (hover and press ink)
  std::optional<QMarginsF> padding;
  std::optional<QSizeF> minimumSize;
  std::optional<double> cornerRadius;
  bool hasBorder = false;
  // A shrink-wrapped control takes exactly its size; otherwise it is padded up to the touch size.
  bool shrinkWrapTapTarget = false;

  ButtonStyle merged(const ButtonStyle& other) const {
    ButtonStyle result = *this;
    if (other.textStyle) result.textStyle = other.textStyle;
    if (other.foreground) result.foreground = other.foreground;
    if (other.background) result.background = other.background;
    if (other.overlay) result.overlay = other.overlay;
    if (other.padding) result.padding = other.padding;
    if (other.minimumSize) result.minimumSize = other.minimumSize;
    if (other.cornerRadius) result.cornerRadius = other.cornerRadius;
    return result;
  }
};

struct SwitchThemeData {
  StateColor thumb;  // states carry "selected" for on
  StateColor track;
  StateColor trackOutline;
  StateColor overlay;
  bool shrinkWrapTapTarget = false;
};

}  // namespace halvex
