/*
 * Turns the preference map into an AppTheme. A base scheme is picked first: the fixed dark one, or
 * the house light scheme with a low surface container tinted from `theme`. A seed from the theme
 * mode, when there is one, replaces that scheme. Every panel, text and list style is then drawn
 * from the final scheme's onSurface, surface and outline variant, plus a fixed muted colour. The
 * other functions map the same preferences to the shown brightness and the locale, each falling
 * back to the system.
 */
#include "app/root/client_theme.h"

#include "app/core/theme/halvex_style.h"

namespace halvex {

namespace {

constexpr QRgb kDarkSeed = 0xFFB7D8C5;

// Starts from a seeded dark scheme, then pins the listed roles to fixed values. The surface tint
// is fully transparent, so the tint role adds no colour.
ColorScheme darkScheme() {
  ColorScheme scheme = ColorScheme::fromSeed(kDarkSeed, Brightness::Dark);
  scheme.set(SchemeRole::Primary, 0xFFB7D8C5)
      .set(SchemeRole::OnPrimary, 0xFF102219)
      .set(SchemeRole::Secondary, 0xFFB7D8C5)
      .set(SchemeRole::Surface, 0xFF181A1D)
      .set(SchemeRole::SurfaceContainerLow, 0xFF202225)
      .set(SchemeRole::SurfaceContainerHighest, 0xFF303338)
      .set(SchemeRole::OutlineVariant, 0xFF383B40)
      .set(SchemeRole::SurfaceTint, 0x00000000);
  return scheme;
}

// Letter spacing is always zero; a weight or line height of none stays unset in the style.
TextStyle style(double size, std::optional<int> weight, std::optional<double> lineHeight, QColor color) {
  TextStyle text;
  text.size = size;
  text.weight = weight;
  text.lineHeight = lineHeight;
  text.letterSpacing = 0.0;
  text.color = color;
  return text;
}

PanelStyle panel(QColor background, QColor shadow, double elevation, double radius, QColor border) {
  PanelStyle result;
  result.background = background;
  result.shadow = shadow;
  result.elevation = elevation;
  result.cornerRadius = radius;
  result.border = border;
  return result;
}

}  // namespace

std::optional<QString> textPreference(const Preferences& preferences, const QString& name) {
  const auto it = preferences.find(name);
  // An absent key and a non-string JSON value (number, boolean, null) are treated alike, so
  // "themeMode": 1 behaves as if it were missing.
  if (it == preferences.end() || !it->second.is_string()) return std::nullopt;
  return QString::fromStdString(it->second.get<std::string>());
}

QRgb panelToneOf(const std::optional<QString>& theme) {
  // An empty optional never equals a string, so a missing `theme` falls through to the default
  // tone, as any unlisted text does.
  if (theme == QStringLiteral("雾蓝")) return 0xFFE9EFF5;
  if (theme == QStringLiteral("浅绿")) return 0xFFE9F1EC;
  return 0xFFF8F8F8;  // "浅色" and anything else
}

AppTheme clientTheme(const Preferences& preferences, bool dark) {
  const std::optional<QString> themeMode = textPreference(preferences, QStringLiteral("themeMode"));
  const Brightness brightness = dark ? Brightness::Dark : Brightness::Light;

  ColorScheme scheme;
  if (dark) {
    scheme = darkScheme();
  } else {
    scheme = HalvexStyle::colors();
    scheme.set(SchemeRole::SurfaceContainerLow, panelToneOf(textPreference(preferences, QStringLiteral("theme"))));
  }
  const std::optional<QRgb> pictureSeed = seedOfThemeMode(themeMode);
  // A seed replaces the dark or tinted light scheme wholesale, with the brightness from `dark`.
  // For example, dark false with a seed gives fromSeed(seed, Light), and the panelToneOf tint is
  // lost.
  if (pictureSeed) {
    scheme = ColorScheme::fromSeed(*pictureSeed, brightness);
    scheme.set(SchemeRole::SurfaceTint, 0x00000000);
  }

  const QColor onSurface = scheme.onSurface();
  const QColor surface = scheme.surface();
  const QColor outlineVariant = scheme.outlineVariant();
  // Muted is fixed per brightness rather than read from the scheme, so a seeded scheme leaves it
  // unchanged.
  const QColor muted = QColor::fromRgba(dark ? 0xFFB2B6BB : 0xFF737373);

  AppTheme theme;
  theme.colorScheme = scheme;
  theme.fontFamily = fonts::kInterfaceFamily;
  theme.fontFallbacks = fonts::cjkFallbacks();
  // A picture shows through the page; the root's canvas paints it.
  theme.pageBackground = pictureSeed ? QColor(Qt::transparent) : surface;
  theme.divider = outlineVariant;
  theme.dividerSpace = 10;
  theme.dividerThickness = 1;
  theme.iconTheme.size = 16;
  theme.iconTheme.color = onSurface;
  theme.muted = muted;

  theme.menuPanel = panel(surface, QColor::fromRgba(0x33000000), 5, 14, outlineVariant);
  theme.popupMenu = panel(surface, QColor::fromRgba(0x66000000), 5, 14, outlineVariant);
  theme.popupMenu.text = style(13, std::nullopt, std::nullopt, onSurface);
  theme.popupMenu.text.family = fonts::kInterfaceFamily;
  // The dialog has zero elevation and a fully transparent shadow, and a larger corner radius than
  // the menus.
  theme.dialog = panel(surface, QColor::fromRgba(0x00000000), 0, 22, outlineVariant);
  theme.dialog.text = style(16, 600, std::nullopt, onSurface);
  theme.dialog.text.family = fonts::kInterfaceFamily;
  theme.buttonForeground = onSurface;
  theme.buttonCornerRadius = 8;

  // Selection colours differ by brightness: the dark set reuses onSurface and muted, while the
  // light set uses fixed values.
  theme.selection = dark ? SelectionColors{onSurface, QColor::fromRgba(0x80618B72), muted}
                         : SelectionColors{QColor::fromRgba(0xFF222222), QColor::fromRgba(0x26737373),
                                           QColor::fromRgba(0xFF777777)};

  theme.textTheme.titleLarge = style(16, 600, std::nullopt, onSurface);
  theme.textTheme.titleMedium = style(16, 600, std::nullopt, onSurface);
  theme.textTheme.bodyLarge = style(14, std::nullopt, 1.45, onSurface);
  theme.textTheme.bodyMedium = style(14, std::nullopt, 1.45, onSurface);
  theme.textTheme.bodySmall = style(12, std::nullopt, std::nullopt, muted);
  theme.textTheme.labelLarge = style(13, 500, std::nullopt, onSurface);

  theme.listTile.title = style(14, std::nullopt, std::nullopt, onSurface);
  theme.listTile.title.family = fonts::kInterfaceFamily;
  theme.listTile.title.fallbacks = fonts::cjkFallbacks();
  theme.listTile.leadingGap = 10;
  theme.listTile.minimumLeadingWidth = 20;
  theme.listTile.minimumHeight = 40;

  theme.switches = HalvexStyle::switches();
  return theme;
}

Brightness shownBrightness(const Preferences& preferences, Brightness system) {
  switch (brightnessOfThemeMode(textPreference(preferences, QStringLiteral("themeMode")))) {
    case ThemeModeBrightness::Light: return Brightness::Light;
    case ThemeModeBrightness::Dark: return Brightness::Dark;
    case ThemeModeBrightness::System: return system;
  }
  // Reached only for a value outside the three enumerators; it then follows the system as well.
  return system;
}

QLocale localeOf(const Preferences& preferences, const QLocale& system) {
  const QLocale chinese(QLocale::Chinese, QLocale::China);
  // Any language other than "跟随系统", including a missing one, gives Chinese (China), whatever the
  // system says.
  if (textPreference(preferences, QStringLiteral("language")) != QStringLiteral("跟随系统")) return chinese;
  // The supported locales are Chinese and English, Chinese first: a system language that is
  // neither resolves to the first.
  if (system.language() == QLocale::English) return QLocale(QLocale::English, system.territory());
  return chinese;
}

// Leaves the chat-size factor to HalvexStyle::interfaceScale and applies baseFactor on top of it
// in scale().
InterfaceTextScaler InterfaceTextScaler::forChatFontSize(int chatFontSize, double baseFactor) {
  return InterfaceTextScaler(baseFactor, HalvexStyle::interfaceScale(chatFontSize));
}

}  // namespace halvex
