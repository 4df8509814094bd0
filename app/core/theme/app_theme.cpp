/*
 * Finds the theme in effect at a widget, installs themes on subtrees, blends two themes for
 * transitions, and maps a theme to the toolkit palette and base font. install stores an immutable
 * AppTheme under kThemeKey through the inherited helpers, sets the palette and font on the owner,
 * and only then notifies the subtree with changeEvent. of falls back to a plain theme built from
 * HalvexStyle when nothing is installed. lerp blends colours field by field and takes every other
 * field from whichever side T is nearer.
 */
#include "app/core/theme/app_theme.h"

#include <QWidget>

#include "app/core/theme/halvex_style.h"
#include "app/core/theme/inherited.h"

namespace halvex {

namespace {

constexpr const char* kThemeKey = "halvex.theme";

// Built once from HalvexStyle's colours and switch styles; the page background is the scheme's
// surface and every other field keeps its default.
const AppTheme& fallbackTheme() {
  static const AppTheme theme = [] {
    AppTheme plain;
    plain.colorScheme = HalvexStyle::colors();
    plain.pageBackground = plain.colorScheme.surface();
    plain.switches = HalvexStyle::switches();
    return plain;
  }();
  return theme;
}

// With a colour on only one side there is nothing to blend, so the value switches from A to B at t
// = 0.5, like the non-colour fields.
std::optional<QColor> lerpOptional(const std::optional<QColor>& a, const std::optional<QColor>& b, double t) {
  if (a && b) return lerpColor(*a, *b, t);
  return t < 0.5 ? a : b;
}

// Every field but the colour comes whole from the nearer side.
TextStyle lerpStyle(const TextStyle& a, const TextStyle& b, double t) {
  TextStyle result = t < 0.5 ? a : b;
  result.color = lerpOptional(a.color, b.color, t);
  return result;
}

// Elevation and corner radius come from the nearer side, switching at t = 0.5; only the colours
// and the text colour blend.
PanelStyle lerpPanel(const PanelStyle& a, const PanelStyle& b, double t) {
  PanelStyle result = t < 0.5 ? a : b;
  result.background = lerpColor(a.background, b.background, t);
  result.shadow = lerpColor(a.shadow, b.shadow, t);
  result.border = lerpColor(a.border, b.border, t);
  result.text = lerpStyle(a.text, b.text, t);
  return result;
}

}  // namespace

// Chosen at compile time; every build that is not Android, iOS or macOS reports Windows.
TargetPlatform defaultTargetPlatform() {
#if defined(Q_OS_ANDROID)
  return TargetPlatform::Android;
#elif defined(Q_OS_IOS)
  return TargetPlatform::IOS;
#elif defined(Q_OS_MACOS)
  return TargetPlatform::MacOS;
#else
  return TargetPlatform::Windows;
#endif
}

const AppTheme& AppTheme::of(const QWidget* context) {
  // The shared pointer lives in the owner's property, so the reference stays valid until the
  // owner installs another theme; callers read what they need at once.
  if (const auto theme = inherited::find<AppTheme>(context, kThemeKey)) return *theme;
  return fallbackTheme();
}

// The value is stored first, so of(owner) returns the new theme (THEME itself has been moved
// from); palette and font are set before the subtree is told, so receivers already see them.
void AppTheme::install(QWidget* owner, AppTheme theme) {
  inherited::set<AppTheme>(owner, kThemeKey, std::make_shared<const AppTheme>(std::move(theme)));
  const AppTheme& installed = of(owner);
  owner->setPalette(installed.palette());
  owner->setFont(installed.baseFont());
  inherited::notifySubtree(owner, changeEvent());
}

// Looks only at OWNER's own property, not at its ancestors; false for null.
bool AppTheme::isInstalledOn(const QWidget* owner) { return owner && owner->property(kThemeKey).isValid(); }

QEvent::Type AppTheme::changeEvent() {
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

// The ends return A or B unchanged. Example t = 0.3: the result starts as a copy of A, so
// textScale, platform and sizes are A's, while pageBackground lies 30% of the way to B's.
AppTheme AppTheme::lerp(const AppTheme& a, const AppTheme& b, double t) {
  if (t <= 0.0) return a;
  if (t >= 1.0) return b;
  AppTheme result = t < 0.5 ? a : b;
  result.colorScheme = ColorScheme::lerp(a.colorScheme, b.colorScheme, t);
  // Pointers to members let one loop blend each of TextTheme's six styles.
  for (auto member : {&TextTheme::titleLarge, &TextTheme::titleMedium, &TextTheme::bodyLarge,
                      &TextTheme::bodyMedium, &TextTheme::bodySmall, &TextTheme::labelLarge}) {
    result.textTheme.*member = lerpStyle(a.textTheme.*member, b.textTheme.*member, t);
  }
  result.iconTheme.color = lerpOptional(a.iconTheme.color, b.iconTheme.color, t);
  result.pageBackground = lerpColor(a.pageBackground, b.pageBackground, t);
  result.divider = lerpColor(a.divider, b.divider, t);
  result.muted = lerpColor(a.muted, b.muted, t);
  result.selection = {lerpColor(a.selection.cursor, b.selection.cursor, t),
                      lerpColor(a.selection.selection, b.selection.selection, t),
                      lerpColor(a.selection.handle, b.selection.handle, t)};
  result.menuPanel = lerpPanel(a.menuPanel, b.menuPanel, t);
  result.popupMenu = lerpPanel(a.popupMenu, b.popupMenu, t);
  result.dialog = lerpPanel(a.dialog, b.dialog, t);
  result.buttonForeground = lerpColor(a.buttonForeground, b.buttonForeground, t);
  // Only the list tile's title blends; its gaps and heights come from the nearer side.
  result.listTile.title = lerpStyle(a.listTile.title, b.listTile.title, t);
  return result;
}

// Unset (invalid) pageBackground, muted and selection colours fall back to scheme roles; disabled
// text uses onSurface at alpha 0.38, which withAlpha rounds to 97 of 255.
QPalette AppTheme::palette() const {
  const ColorScheme& s = colorScheme;
  QPalette palette;
  const QColor onSurface = s.onSurface();
  palette.setColor(QPalette::Window, pageBackground.isValid() ? pageBackground : s.surface());
  palette.setColor(QPalette::WindowText, onSurface);
  palette.setColor(QPalette::Base, s.surface());
  palette.setColor(QPalette::AlternateBase, s.surfaceContainerLow());
  palette.setColor(QPalette::Text, onSurface);
  palette.setColor(QPalette::Button, s.surface());
  palette.setColor(QPalette::ButtonText, onSurface);
  palette.setColor(QPalette::BrightText, s.onInverseSurface());
  palette.setColor(QPalette::ToolTipBase, s.inverseSurface());
  palette.setColor(QPalette::ToolTipText, s.onInverseSurface());
  palette.setColor(QPalette::PlaceholderText, muted.isValid() ? muted : s.onSurfaceVariant());
  palette.setColor(QPalette::Highlight, selection.selection.isValid() ? selection.selection : s.primary());
  palette.setColor(QPalette::HighlightedText, onSurface);
  palette.setColor(QPalette::Link, s.primary());
  palette.setColor(QPalette::Mid, s.outlineVariant());
  palette.setColor(QPalette::Shadow, s.shadow());
  palette.setColor(QPalette::Disabled, QPalette::WindowText, withAlpha(onSurface, 0.38));
  palette.setColor(QPalette::Disabled, QPalette::Text, withAlpha(onSurface, 0.38));
  palette.setColor(QPalette::Disabled, QPalette::ButtonText, withAlpha(onSurface, 0.38));
  return palette;
}

// The body-medium style, with the theme's family and fallbacks filled in only where the style
// leaves them unset.
QFont AppTheme::baseFont() const {
  TextStyle style = textTheme.bodyMedium;
  if (!style.family) style.family = fontFamily;
  if (!style.fallbacks) style.fallbacks = fontFallbacks;
  return fontFor(style, textScale);
}

}  // namespace halvex
