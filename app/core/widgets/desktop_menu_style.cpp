/*
 * Builds the button styles of menu rows. One shared desktop row style carries metrics and type but
 * no colours. A chat-selection variant copies it and adds chat text, on-surface text and
 * state-dependent fills taken from the given widget's theme.
 */
#include "app/core/widgets/desktop_menu_style.h"

#include "app/core/theme/app_theme.h"
#include "app/core/theme/halvex_style.h"

namespace halvex {

const ButtonStyle& desktopMenuRow() {
  // Built once on first call and returned by const reference, so any change needs a copy, as
  // chatSelectionButtonStyle makes.
  static const ButtonStyle style = [] {
    ButtonStyle row;
    TextStyle text;
    text.family = fonts::kInterfaceFamily;
    text.fallbacks = fonts::cjkFallbacks();
    text.size = 13.0;
    text.weight = 400;
    text.letterSpacing = 0.0;
    text.lineHeight = 1.45;
    row.textStyle = [text](const WidgetStates&) { return text; };
    row.padding = QMarginsF(14, 0, 14, 0);
    row.minimumSize = QSizeF(0, 28);
    row.cornerRadius = 4.0;
    row.hasBorder = false;
    row.shrinkWrapTapTarget = true;
    return row;
  }();
  return style;
}

ButtonStyle chatSelectionButtonStyle(const QWidget* context) {
  TextStyle body;
  body.size = 15.0;
  body.weight = 400;
  TextStyle text = HalvexStyle::chatBodyStyle(context, body);
  text.lineHeight = 1.3;

  const ColorScheme& scheme = AppTheme::of(context).colorScheme;
  const QColor onSurface = scheme.onSurface();
  const QColor surface = scheme.surface();
  const bool dark = scheme.isDark();

  ButtonStyle style = desktopMenuRow();
  style.textStyle = [text](const WidgetStates&) { return text; };
  style.foreground = [onSurface](const WidgetStates& states) -> std::optional<QColor> {
    return states.disabled ? withAlpha(onSurface, 0.38) : onSurface;
  };
  style.background = [onSurface, surface, dark](const WidgetStates& states) -> std::optional<QColor> {
    if (states.disabled) return std::nullopt;
    // The tint is blended onto surface so the row fills with one flat colour. Dark themes use
    // stronger tints, for example 0.23 instead of 0.16 when pressed.
    if (states.pressed) return compositeOver(withAlpha(onSurface, dark ? 0.23 : 0.16), surface);
    if (states.hovered || states.focused) return compositeOver(withAlpha(onSurface, dark ? 0.16 : 0.10), surface);
    return std::nullopt;
  };
  style.overlay = constantColor(QColor::fromRgba(0x00000000));
  return style;
}

}  // namespace halvex
