/*
 * Supplies the style values shared by all screens. It builds a base colour scheme and a switch
 * theme once each, tests the platform to choose touch or desktop sizes, and builds text styles
 * whose font family, size and line height depend on the target platform. Each overload that takes
 * a widget reads the platform or scheme through AppTheme::of and forwards to the platform
 * overload, so both overloads give the same result.
 */
#include "app/core/theme/halvex_style.h"

#include <algorithm>

namespace halvex {

const ColorScheme& HalvexStyle::colors() {
  // The scheme is built once, on the first call, and the returned reference stays valid for the
  // rest of the program. The monochrome seed supplies the roles, then ten of them are overridden
  // with fixed colours; every other role keeps the value fromSeed gave it.
  static const ColorScheme scheme = [] {
    ColorScheme base = ColorScheme::fromSeed(0xFF202020, Brightness::Light, SchemeVariant::Monochrome);
    base.set(SchemeRole::Primary, 0xFF202020)
        .set(SchemeRole::OnPrimary, 0xFFFFFFFF)
        .set(SchemeRole::Secondary, 0xFF202020)
        .set(SchemeRole::Surface, 0xFFFFFFFF)
        .set(SchemeRole::OnSurface, 0xFF202020)
        .set(SchemeRole::OnSurfaceVariant, 0xFF737373)
        .set(SchemeRole::SurfaceContainerHighest, 0xFFEAEAEA)
        .set(SchemeRole::SurfaceTint, 0x00000000)
        .set(SchemeRole::OutlineVariant, 0xFFE4E4E4)
        .set(SchemeRole::Error, 0xFFB3261E);
    return base;
  }();
  return scheme;
}

const SwitchThemeData& HalvexStyle::switches() {
  static const SwitchThemeData theme = [] {
    SwitchThemeData data;
    data.thumb = constantColor(QColor::fromRgba(0xFFFFFFFF));
    // Disabled takes precedence over selected; in every other state the track follows selection.
    data.track = [](const WidgetStates& states) -> std::optional<QColor> {
      if (states.disabled) return QColor::fromRgba(0xFFE4E4E4);
      return QColor::fromRgba(states.selected ? 0xFF009F80 : 0xFFCACACA);
    };
    data.trackOutline = constantColor(QColor::fromRgba(0x00000000));
    data.overlay = constantColor(QColor::fromRgba(0x00000000));
    data.shrinkWrapTapTarget = true;
    return data;
  }();
  return theme;
}

bool HalvexStyle::isTouchPlatform(TargetPlatform platform) {
  return platform == TargetPlatform::Android || platform == TargetPlatform::IOS;
}

bool HalvexStyle::isTouchPlatform(const QWidget* context) {
  return isTouchPlatform(AppTheme::of(context).platform);
}

double HalvexStyle::controlExtent(const QWidget* context) { return isTouchPlatform(context) ? 48.0 : 32.0; }

// For example, size 12 clamps to 14 and gives about 0.933; 15 gives exactly 1.0; 20 clamps to 17
// and gives about 1.133.
double HalvexStyle::interfaceScale(int chatFontSize) { return std::clamp(chatFontSize, 14, 17) / 15.0; }

// Windows shares the compact metrics of the touch platforms. The font family is replaced on every
// platform. On compact platforms the size is scaled by 14/15 (the default 15 becomes 14) and the
// line height is set to 1.786. Letter spacing is always reset to 0.
TextStyle HalvexStyle::chatBodyStyle(TargetPlatform platform, const TextStyle& style) {
  const bool windows = platform == TargetPlatform::Windows;
  const bool compact = windows || isTouchPlatform(platform);
  TextStyle result = style;
  if (platform == TargetPlatform::Android) {
    result.family = QStringLiteral("Roboto");
  } else if (platform == TargetPlatform::IOS || windows) {
    result.family = QStringLiteral("PingFang SC");
  } else {
    result.family = fonts::kInterfaceFamily;
  }
  // Windows gets its own fallback list; every other platform gets the CJK fallbacks.
  result.fallbacks = windows ? fonts::windowsFallbacks() : fonts::cjkFallbacks();
  if (compact) {
    result.size = style.size.value_or(15.0) * 14.0 / 15.0;
    result.lineHeight = 1.786;
  }
  result.letterSpacing = 0.0;
  return result;
}

TextStyle HalvexStyle::chatBodyStyle(const QWidget* context, const TextStyle& style) {
  return chatBodyStyle(AppTheme::of(context).platform, style);
}

TextStyle HalvexStyle::chatMenuText(TargetPlatform platform) {
  TextStyle style;
  style.size = 13.0;
  style.weight = 400;
  style.letterSpacing = 0.0;
  style.lineHeight = 1.45;
  // On Windows, the menu text uses the same family as the chat body text.
  if (platform == TargetPlatform::Windows) {
    style.family = QStringLiteral("PingFang SC");
    style.fallbacks = fonts::windowsFallbacks();
  } else {
    style.family = fonts::kInterfaceFamily;
    style.fallbacks = fonts::cjkFallbacks();
  }
  return style;
}

TextStyle HalvexStyle::chatMenuText(const QWidget* context) { return chatMenuText(AppTheme::of(context).platform); }

TextStyle HalvexStyle::chatActivityStyle(const QWidget* context) {
  TextStyle style;
  style.size = 15.0;
  style.weight = 400;
  // The colour comes from the context's current scheme. chatBodyStyle then applies the platform
  // rules, so the 15 set here becomes 14 on compact platforms.
  style.color = AppTheme::of(context).colorScheme.onSurfaceVariant();
  return chatBodyStyle(context, style);
}

QColor HalvexStyle::hoverTint(const ColorScheme& scheme) { return withAlpha(scheme.onSurface(), 0.06); }

StateColor HalvexStyle::hoverOverlay(const ColorScheme& scheme) {
  // The tint is computed now and captured by value, so the returned function keeps this scheme's
  // colour even if the theme changes later.
  const QColor tint = hoverTint(scheme);
  return [tint](const WidgetStates& states) -> std::optional<QColor> {
    if (states.hovered) return tint;
    return std::nullopt;
  };
}

QColor HalvexStyle::mobileScheduleSurface(const QWidget* context) {
  const ColorScheme& scheme = AppTheme::of(context).colorScheme;
  // In dark themes the colour comes from the scheme; in light themes it is a fixed colour,
  // whatever the scheme holds.
  return scheme.isDark() ? scheme.surfaceContainerLowest() : QColor::fromRgba(0xFFF8F8F8);
}

QColor HalvexStyle::mobileLibrarySurface(const QWidget* context) {
  const ColorScheme& scheme = AppTheme::of(context).colorScheme;
  // Follows the same rule as mobileScheduleSurface, using the scheme's surface role in dark
  // themes.
  return scheme.isDark() ? scheme.surface() : QColor::fromRgba(0xFFF3F3F3);
}

}  // namespace halvex
