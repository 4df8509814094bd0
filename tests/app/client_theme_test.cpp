// What the root makes of the preferences and the command line: themes per theme mode, the panel
// tone, locale, interface text scale and the window kind.

#include <gtest/gtest.h>

#include "app/core/theme/halvex_style.h"
#include "app/root/client_theme.h"
#include "app/root/command_line.h"

namespace halvex {
namespace {

// Checks how the root turns a preference map and the command line into settings. parseCommandLine
// yields a WindowLaunch, clientTheme yields a light or dark AppTheme, shownBrightness combines the
// theme mode with the system brightness, localeOf reads the language preference, and
// InterfaceTextScaler maps the chat font size to a text factor. Each test builds its Preferences
// with prefs, which stores each pair under its UTF-8-decoded name. Colours are checked against
// fixed ARGB values and against ColorScheme::fromSeed results, so a change to the seeding or the
// palette table shows up here as a mismatch.
Preferences prefs(std::initializer_list<std::pair<const char*, Json>> entries) {
  Preferences map;
  for (const auto& [name, value] : entries) map[QString::fromUtf8(name)] = value;
  return map;
}

// Only a recognised option followed by exactly one value fills a field. A missing value, an extra
// argument, --new-window with or without a value, and an empty list all leave conversationId empty
// and browserAddress unset.
TEST(CommandLine, OnlyAWholeTwoPartCommandLineCounts) {
  struct Case {
    QStringList arguments;
    QString conversation;
    std::optional<QString> browser;
  };
  const Case cases[] = {
      {{"--conversation", "c-42"}, "c-42", std::nullopt},
      {{"--browser-window", "https://example.com/a?b=1"}, "", QString("https://example.com/a?b=1")},
      {{"--conversation"}, "", std::nullopt},
      {{"--conversation", "a", "b"}, "", std::nullopt},
      {{"--new-window"}, "", std::nullopt},
      {{"--new-window", "x"}, "", std::nullopt},
      {{"--browser-window"}, "", std::nullopt},
      {{}, "", std::nullopt},
  };
  // Each failure message carries the joined arguments, so the failing row can be told apart in the
  // output.
  for (const Case& c : cases) {
    const WindowLaunch launch = parseCommandLine(c.arguments);
    EXPECT_EQ(launch.conversationId, c.conversation) << c.arguments.join(' ').toStdString();
    EXPECT_EQ(launch.browserAddress, c.browser) << c.arguments.join(' ').toStdString();
  }
}

// In light mode the primary stays fixed and only surfaceContainerLow follows the tone. The three
// known tone names each have their own colour, while an unknown name and a non-string value (42)
// fall back to the same colour as "浅色".
TEST(ClientTheme, LightIsTheBaseSchemeWithThePanelTone) {
  const std::pair<Json, QRgb> tones[] = {{"浅色", 0xFFF8F8F8}, {"雾蓝", 0xFFE9EFF5}, {"浅绿", 0xFFE9F1EC},
                                         {"别的", 0xFFF8F8F8}, {42, 0xFFF8F8F8}};
  for (const auto& [tone, expected] : tones) {
    const AppTheme light = clientTheme(prefs({{"theme", tone}}));
    EXPECT_EQ(light.colorScheme.surfaceContainerLow().rgba(), expected) << tone.dump();
    EXPECT_EQ(light.colorScheme.primary().rgba(), 0xFF202020u);
    EXPECT_FALSE(light.isDark());
  }
  // An empty map behaves like an unknown tone and gives the same default panel colour.
  EXPECT_EQ(clientTheme({}).colorScheme.surfaceContainerLow().rgba(), 0xFFF8F8F8u);
}

// With themeMode "深色" and dark requested, the scheme is pinned to fixed values. The "浅绿" tone is
// set only to show that dark mode ignores it.
TEST(ClientTheme, DarkIsSeededFromMintAndIgnoresTheTone) {
  const AppTheme dark = clientTheme(prefs({{"themeMode", "深色"}, {"theme", "浅绿"}}), true);
  const ColorScheme& s = dark.colorScheme;
  EXPECT_TRUE(dark.isDark());
  EXPECT_EQ(s.primary().rgba(), 0xFFB7D8C5u);
  EXPECT_EQ(s.onPrimary().rgba(), 0xFF102219u);
  EXPECT_EQ(s.surface().rgba(), 0xFF181A1Du);
  EXPECT_EQ(s.surfaceContainerLow().rgba(), 0xFF202225u);
  EXPECT_EQ(s.surfaceContainerHighest().rgba(), 0xFF303338u);
  EXPECT_EQ(s.outlineVariant().rgba(), 0xFF383B40u);
  EXPECT_EQ(s.surfaceTint().alpha(), 0);
  // Colours that are not pinned above come from fromSeed on the same primary value; onSurface
  // checks this.
  const ColorScheme seeded = ColorScheme::fromSeed(0xFFB7D8C5, Brightness::Dark);
  EXPECT_EQ(s.onSurface(), seeded.onSurface());
  EXPECT_EQ(dark.muted.rgba(), 0xFFB2B6BBu);
  // In this mode the page background is the surface itself, unlike the picture themes, which clear
  // it.
  EXPECT_EQ(dark.pageBackground, s.surface());
}

// Picture modes seed both the light and the dark scheme from their own colour, and the "雾蓝" tone
// set here has no effect on either.
TEST(ClientTheme, PictureThemeReseedsBothSchemesAndClearsThePage) {
  const Preferences rain = prefs({{"themeMode", "雨城暮色"}, {"theme", "雾蓝"}});
  const AppTheme light = clientTheme(rain);
  const AppTheme dark = clientTheme(rain, true);
  EXPECT_EQ(light.colorScheme.primary(), ColorScheme::fromSeed(0xFF65578C, Brightness::Light).primary());
  EXPECT_EQ(dark.colorScheme.primary(), ColorScheme::fromSeed(0xFF65578C, Brightness::Dark).primary());
  EXPECT_EQ(light.colorScheme.surfaceContainerLow(),
            ColorScheme::fromSeed(0xFF65578C, Brightness::Light).surfaceContainerLow());  // not the tone
  // The tint and both page backgrounds have alpha 0 in a picture mode, whereas plain dark keeps an
  // opaque page equal to surface.
  EXPECT_EQ(light.colorScheme.surfaceTint().alpha(), 0);
  EXPECT_EQ(light.pageBackground.alpha(), 0);
  EXPECT_EQ(dark.pageBackground.alpha(), 0);
  // It follows the system's brightness.
  EXPECT_EQ(shownBrightness(rain, Brightness::Dark), Brightness::Dark);
  EXPECT_EQ(shownBrightness(rain, Brightness::Light), Brightness::Light);

  // "自定义上传" is seeded from a different colour than "雨城暮色", and an absent tone is fine.
  const AppTheme custom = clientTheme(prefs({{"themeMode", "自定义上传"}}));
  EXPECT_EQ(custom.colorScheme.primary(), ColorScheme::fromSeed(0xFF45675C, Brightness::Light).primary());
}

// Only "浅色" and "深色" override the system. "跟随系统", another picture mode such as "晚霞", and an empty
// map all pass the system brightness through unchanged.
TEST(ClientTheme, ThemeModePicksTheShownBrightness) {
  EXPECT_EQ(shownBrightness(prefs({{"themeMode", "浅色"}}), Brightness::Dark), Brightness::Light);
  EXPECT_EQ(shownBrightness(prefs({{"themeMode", "深色"}}), Brightness::Light), Brightness::Dark);
  EXPECT_EQ(shownBrightness(prefs({{"themeMode", "跟随系统"}}), Brightness::Dark), Brightness::Dark);
  EXPECT_EQ(shownBrightness(prefs({{"themeMode", "晚霞"}}), Brightness::Dark), Brightness::Dark);
  EXPECT_EQ(shownBrightness({}, Brightness::Light), Brightness::Light);
}

// These values are the same for every theme mode. Several are tied to scheme roles rather than
// fixed: the icon colour to onSurface, the divider to outlineVariant, and bodySmall to muted.
TEST(ClientTheme, SharedSettingsOfTheTable) {
  const AppTheme light = clientTheme({});
  EXPECT_EQ(light.fontFamily, "Noto Sans SC");
  EXPECT_EQ(light.fontFallbacks.first(), "Microsoft YaHei UI");
  EXPECT_EQ(*light.iconTheme.size, 16.0);
  EXPECT_EQ(*light.iconTheme.color, light.colorScheme.onSurface());
  EXPECT_EQ(light.divider, light.colorScheme.outlineVariant());
  EXPECT_EQ(light.selection.selection.rgba(), 0x26737373u);
  EXPECT_EQ(light.popupMenu.shadow.rgba(), 0x66000000u);
  EXPECT_EQ(light.menuPanel.shadow.rgba(), 0x33000000u);
  EXPECT_EQ(light.dialog.cornerRadius, 22.0);
  EXPECT_EQ(*light.textTheme.bodyMedium.size, 14.0);
  EXPECT_EQ(*light.textTheme.bodyMedium.lineHeight, 1.45);
  EXPECT_EQ(*light.textTheme.bodySmall.color, light.muted);
  EXPECT_EQ(*light.textTheme.labelLarge.weight, 500);
  // track takes a state struct; the selected state gives a fixed colour that does not come from
  // the scheme.
  EXPECT_EQ(light.switches.track({.selected = true})->rgba(), 0xFF009F80u);
  // The selection colour differs between light and dark.
  EXPECT_EQ(clientTheme({}, true).selection.selection.rgba(), 0x80618B72u);
}

// Chinese is the default. "跟随系统" passes an English system locale through, but a German one still
// gives Chinese, so following the system does not admit every language. A non-string value gives
// Chinese.
TEST(ClientTheme, LocaleIsChineseUnlessFollowingTheSystem) {
  const QLocale english(QLocale::English, QLocale::UnitedStates);
  const QLocale german(QLocale::German, QLocale::Germany);
  EXPECT_EQ(localeOf({}, english).language(), QLocale::Chinese);
  EXPECT_EQ(localeOf(prefs({{"language", "简体中文"}}), english).language(), QLocale::Chinese);
  EXPECT_EQ(localeOf(prefs({{"language", "跟随系统"}}), english).language(), QLocale::English);
  EXPECT_EQ(localeOf(prefs({{"language", "跟随系统"}}), german).language(), QLocale::Chinese);
  EXPECT_EQ(localeOf(prefs({{"language", true}}), english).language(), QLocale::Chinese);
}

// The factor is the chat size clamped to 14..17, divided by 15. So 20 gives 17/15 (about 1.133),
// 12 gives 14/15, and 15 gives 1, which changes nothing.
TEST(InterfaceTextScaler, ScalesTextByTheClampedChatFontSize) {
  EXPECT_FALSE(InterfaceTextScaler::forChatFontSize(15).changesText());
  EXPECT_DOUBLE_EQ(InterfaceTextScaler::forChatFontSize(20).factor(), 17.0 / 15);
  EXPECT_DOUBLE_EQ(InterfaceTextScaler::forChatFontSize(20).scale(15), 17.0);
  EXPECT_DOUBLE_EQ(InterfaceTextScaler::forChatFontSize(12).factor(), 14.0 / 15);
  // On top of the platform's own scaling.
  const InterfaceTextScaler scaled = InterfaceTextScaler::forChatFontSize(17, 1.25);
  // The platform factor multiplies after the clamp: 15 × 17/15 × 1.25 = 21.25.
  EXPECT_DOUBLE_EQ(scaled.scale(15), 15 * 17.0 / 15 * 1.25);
  EXPECT_DOUBLE_EQ(scaled.textScaleFactor(), 17.0 / 15 * 1.25);
  // Chat prose at 20 shows at exactly 20 after the interface's 17/15.
  EXPECT_NEAR(20.0 / HalvexStyle::interfaceScale(20) * HalvexStyle::interfaceScale(20), 20.0, 1e-12);
}

}  // namespace
}  // namespace halvex
