#pragma once

// The style decisions every screen shares: desktop or touch layout, the standard control extent,
// the interface scale, the chat text styles, the hover tint and the base light scheme. Only
// static members; a CONTEXT is the widget from whose place the current theme is read.

#include <QColor>

#include "app/core/theme/app_theme.h"
#include "app/core/theme/color_scheme.h"
#include "app/core/theme/text_style.h"
#include "app/core/theme/widget_states.h"

class QWidget;

namespace halvex {

class HalvexStyle {
 public:
  HalvexStyle() = delete;

  // The base light scheme: monochrome from 0xFF202020 with the application's own roles.
  static const ColorScheme& colors();
  static const SwitchThemeData& switches();

  // True when the theme follows Android or iOS; the one switch between desktop and touch layouts.
  static bool isTouchPlatform(const QWidget* context);
  static bool isTouchPlatform(TargetPlatform platform);
  static bool useMobileLogin(const QWidget* context) { return isTouchPlatform(context); }
  // Height of standard buttons and rows: 48 on touch platforms, 32 otherwise.
  static double controlExtent(const QWidget* context);

  // The chat font size clamped to 14..17, divided by 15.
  static double interfaceScale(int chatFontSize);

  static TextStyle chatBodyStyle(const QWidget* context, const TextStyle& style);
  static TextStyle chatBodyStyle(TargetPlatform platform, const TextStyle& style);
  static TextStyle chatMenuText(const QWidget* context);
  static TextStyle chatMenuText(TargetPlatform platform);
  static TextStyle chatActivityStyle(const QWidget* context);

  // On-surface at alpha 0.06: the hover background of rows and buttons.
  static QColor hoverTint(const ColorScheme& scheme);
  // The hover tint while hovered; no colour in every other state.
  static StateColor hoverOverlay(const ColorScheme& scheme);

  static QColor mobileScheduleSurface(const QWidget* context);
  static QColor mobileLibrarySurface(const QWidget* context);
};

}  // namespace halvex
