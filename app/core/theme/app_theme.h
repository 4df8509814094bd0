#pragma once

// The theme in effect at a place in the widget tree: its colour scheme, the platform whose
// conventions the layouts follow, the interface text scale and the styles of the shared parts.
// The root installs one on the window; a subtree may install its own (a toast keeps the theme of
// the place that showed it). Widgets read it with AppTheme::of(this).

#include <QColor>
#include <QEvent>
#include <QPalette>
#include <memory>
#include <optional>

#include "app/core/theme/color_scheme.h"
#include "app/core/theme/text_style.h"
#include "app/core/theme/widget_states.h"

class QWidget;

namespace halvex {

// The platform whose conventions a theme follows (not necessarily the one it runs on).
enum class TargetPlatform { Android, Fuchsia, IOS, Linux, MacOS, Windows };

// The platform of this build. The Linux desktop build follows the Windows conventions.
TargetPlatform defaultTargetPlatform();

struct IconThemeData {
  std::optional<double> size;
  std::optional<QColor> color;
  std::optional<double> opacity;
};

struct TextTheme {
  TextStyle titleLarge, titleMedium, bodyLarge, bodyMedium, bodySmall, labelLarge;
};

// A panel drawn above the page: menus, pop-ups, dialogs.
struct PanelStyle {
  QColor background;
  QColor shadow;
  double elevation = 0;
  double cornerRadius = 0;
  QColor border;  // transparent: no border
  TextStyle text;
};

struct SelectionColors {
  QColor cursor, selection, handle;
};

struct ListTileStyle {
  TextStyle title;
  double leadingGap = 10;
  double minimumLeadingWidth = 20;
  double minimumHeight = 40;
};

struct AppTheme {
  ColorScheme colorScheme;
  TargetPlatform platform = defaultTargetPlatform();
  // The interface text scale: every text size is multiplied by it.
  double textScale = 1.0;
  // The platform asked for reduced motion: animations jump to their end.
  bool disableAnimations = false;

  QString fontFamily = fonts::kInterfaceFamily;
  QStringList fontFallbacks = fonts::cjkFallbacks();
  TextTheme textTheme;
  IconThemeData iconTheme;
  QColor pageBackground;
  QColor divider;
  double dividerSpace = 10;
  double dividerThickness = 1;
  QColor muted;
  SelectionColors selection;
  PanelStyle menuPanel, popupMenu, dialog;
  QColor buttonForeground;
  double buttonCornerRadius = 8;
  ListTileStyle listTile;
  SwitchThemeData switches;

  Brightness brightness() const { return colorScheme.brightness(); }
  bool isDark() const { return colorScheme.isDark(); }

  // The theme in effect at CONTEXT: the nearest one installed at or above it, else a plain
  // light theme (no icon colour, the base light scheme).
  static const AppTheme& of(const QWidget* context);
  // Installs THEME on OWNER for it and everything inside it, and tells the subtree.
  static void install(QWidget* owner, AppTheme theme);
  static bool isInstalledOn(const QWidget* owner);
  // The event the subtree receives when its theme changed.
  static QEvent::Type changeEvent();

  // Every colour blended from A to B by T; everything else is B's (A's while T < 0.5).
  static AppTheme lerp(const AppTheme& a, const AppTheme& b, double t);

  // The toolkit palette of this theme, for the standard widgets.
  QPalette palette() const;
  // The interface font at body size, scaled.
  QFont baseFont() const;
  // STYLE at this theme's text scale.
  QFont font(const TextStyle& style) const { return fontFor(style, textScale); }
};

}  // namespace halvex
