// The shared style rules: interface scale, chat text styles per platform, hover colours, the
// touch switch read from the theme, and the base light scheme.

#include <gtest/gtest.h>

#include <QWidget>

#include "app/core/theme/app_theme.h"
#include "app/core/theme/halvex_style.h"
#include "app/core/widgets/desktop_menu_style.h"

namespace halvex {
namespace {

// A widget whose theme follows PLATFORM with SCHEME.
std::unique_ptr<QWidget> themed(TargetPlatform platform, ColorScheme scheme = HalvexStyle::colors()) {
  // Installs an AppTheme on a fresh parentless widget. HalvexStyle reads the platform and scheme
  // from it, and a child reads those of its ancestor.
  auto widget = std::make_unique<QWidget>();
  AppTheme theme;
  theme.platform = platform;
  theme.colorScheme = std::move(scheme);
  AppTheme::install(widget.get(), theme);
  return widget;
}

TEST(HalvexStyle, InterfaceScaleClampsTheChatFontSizeTo14Through17) {
  // Sizes 14 to 17 scale by size / 15. Smaller sizes clamp to 14 and larger ones to 17, so 12
  // gives 14/15 and 20 gives 17/15.
  const std::pair<int, double> cases[] = {{15, 1.0},         {14, 14.0 / 15}, {16, 16.0 / 15}, {17, 17.0 / 15},
                                          {13, 14.0 / 15},   {12, 14.0 / 15}, {18, 17.0 / 15}, {20, 17.0 / 15}};
  for (const auto& [size, scale] : cases) EXPECT_DOUBLE_EQ(HalvexStyle::interfaceScale(size), scale) << size;
  // EXPECT_EQ rather than the tolerant comparison, because the 15 case must be exactly 1.0.
  EXPECT_EQ(HalvexStyle::interfaceScale(15), 1.0);  // exactly: the root then applies no scaling
}

TEST(HalvexStyle, ChatBodyStyleIsCompactOnWindowsAndTouchOnly) {
  TextStyle fifteen;
  fifteen.size = 15;
  fifteen.weight = 500;
  fifteen.color = QColor(1, 2, 3);
  fifteen.lineHeight = 1.2;

  // Windows replaces the size with 14 and the line height with 1.786, sets the family, fallbacks
  // and zero letter spacing, and keeps weight and colour from the input.
  const TextStyle windows = HalvexStyle::chatBodyStyle(TargetPlatform::Windows, fifteen);
  EXPECT_DOUBLE_EQ(*windows.size, 14.0);
  EXPECT_DOUBLE_EQ(*windows.lineHeight, 1.786);
  EXPECT_EQ(*windows.family, "PingFang SC");
  EXPECT_EQ(windows.fallbacks->first(), "Segoe UI");
  EXPECT_EQ(windows.fallbacks->last(), "sans-serif");
  EXPECT_EQ(*windows.weight, 500);            // kept
  EXPECT_EQ(*windows.color, QColor(1, 2, 3)); // kept
  EXPECT_EQ(*windows.letterSpacing, 0.0);

  // Linux keeps the input size and line height and changes only the fonts.
  const TextStyle linux = HalvexStyle::chatBodyStyle(TargetPlatform::Linux, fifteen);
  EXPECT_DOUBLE_EQ(*linux.size, 15.0);
  EXPECT_DOUBLE_EQ(*linux.lineHeight, 1.2);
  EXPECT_EQ(*linux.family, "Noto Sans SC");
  EXPECT_EQ(linux.fallbacks->first(), "Microsoft YaHei UI");

  EXPECT_EQ(*HalvexStyle::chatBodyStyle(TargetPlatform::Android, fifteen).family, "Roboto");
  EXPECT_EQ(*HalvexStyle::chatBodyStyle(TargetPlatform::IOS, fifteen).family, "PingFang SC");
  // iOS also gets the 14 size.
  EXPECT_DOUBLE_EQ(*HalvexStyle::chatBodyStyle(TargetPlatform::IOS, fifteen).size, 14.0);
}

TEST(HalvexStyle, ChatBodyStyleWithoutSizeIs14OnWindowsAndUnsetElsewhere) {
  const TextStyle none;
  // With no size in the input, Windows still sets 14, while Linux and macOS leave it unset.
  EXPECT_DOUBLE_EQ(*HalvexStyle::chatBodyStyle(TargetPlatform::Windows, none).size, 14.0);
  EXPECT_FALSE(HalvexStyle::chatBodyStyle(TargetPlatform::Linux, none).size.has_value());
  EXPECT_FALSE(HalvexStyle::chatBodyStyle(TargetPlatform::MacOS, none).size.has_value());
}

TEST(HalvexStyle, ChatActivityStyleFallsBackToOnSurfaceWithoutOnSurfaceVariant) {
  ColorScheme scheme = HalvexStyle::colors();
  auto withVariant = themed(TargetPlatform::Linux, scheme);
  // With the base scheme, the activity text takes OnSurfaceVariant.
  EXPECT_EQ(*HalvexStyle::chatActivityStyle(withVariant.get()).color, QColor::fromRgba(0xFF737373));

  // Once that role is unset, the colour falls back to OnSurface, 0xFF202020, while size 15 and
  // weight 400 are unaffected.
  scheme.unset(SchemeRole::OnSurfaceVariant);
  auto without = themed(TargetPlatform::Linux, scheme);
  const TextStyle style = HalvexStyle::chatActivityStyle(without.get());
  EXPECT_EQ(*style.color, QColor::fromRgba(0xFF202020));
  EXPECT_DOUBLE_EQ(*style.size, 15.0);
  EXPECT_EQ(*style.weight, 400);
}

TEST(HalvexStyle, HoverOverlayColoursOnlyHoveredStates) {
  // 0.06 of 255 is 15.3, which gives alpha 0x0F over the on-surface rgb 0x202020.
  const StateColor overlay = HalvexStyle::hoverOverlay(HalvexStyle::colors());
  const QColor tint = HalvexStyle::hoverTint(HalvexStyle::colors());
  EXPECT_EQ(tint.rgba(), 0x0F202020u);  // on-surface at 0.06
  EXPECT_EQ(overlay({.hovered = true}), tint);
  // Pressed, focused and no state give no colour; only hover is tinted.
  EXPECT_FALSE(overlay({.pressed = true}).has_value());
  EXPECT_FALSE(overlay({.focused = true}).has_value());
  EXPECT_FALSE(overlay({}).has_value());
}

TEST(HalvexStyle, TouchValuesFollowTheThemesPlatformNotTheComputer) {
  // Android gives touch, the mobile login and controls 48 high.
  auto android = themed(TargetPlatform::Android);
  EXPECT_TRUE(HalvexStyle::isTouchPlatform(android.get()));
  EXPECT_TRUE(HalvexStyle::useMobileLogin(android.get()));
  EXPECT_EQ(HalvexStyle::controlExtent(android.get()), 48.0);

  // Each desktop platform, Fuchsia included, gives no touch and controls 32 high.
  for (TargetPlatform desktop : {TargetPlatform::Windows, TargetPlatform::Linux, TargetPlatform::MacOS,
                                 TargetPlatform::Fuchsia}) {
    auto widget = themed(desktop);
    EXPECT_FALSE(HalvexStyle::isTouchPlatform(widget.get()));
    EXPECT_EQ(HalvexStyle::controlExtent(widget.get()), 32.0);
  }
  // A child reads the theme of its ancestor; this build's own theme is a desktop one.
  QWidget child(android.get());
  EXPECT_TRUE(HalvexStyle::isTouchPlatform(&child));
  QWidget loose;
  EXPECT_FALSE(HalvexStyle::isTouchPlatform(&loose));
}

TEST(HalvexStyle, BaseLightSchemeAndSwitchTheme) {
  // The base light scheme sets these roles explicitly.
  const ColorScheme& colors = HalvexStyle::colors();
  EXPECT_EQ(colors.primary().rgba(), 0xFF202020u);
  EXPECT_EQ(colors.onPrimary().rgba(), 0xFFFFFFFFu);
  EXPECT_EQ(colors.surface().rgba(), 0xFFFFFFFFu);
  EXPECT_EQ(colors.surfaceContainerHighest().rgba(), 0xFFEAEAEAu);
  EXPECT_EQ(colors.surfaceTint().rgba(), 0x00000000u);
  EXPECT_EQ(colors.outlineVariant().rgba(), 0xFFE4E4E4u);
  EXPECT_EQ(colors.error().rgba(), 0xFFB3261Eu);
  // Roles not set explicitly come from the monochrome scheme of the seed.
  EXPECT_EQ(colors.color(SchemeRole::PrimaryContainer).rgba(),
            ColorScheme::fromSeed(0xFF202020, Brightness::Light, SchemeVariant::Monochrome)
                .color(SchemeRole::PrimaryContainer)
                .rgba());

  const SwitchThemeData& switches = HalvexStyle::switches();
  // A track that is both disabled and selected takes the disabled colour, so disabled is checked
  // before selected.
  EXPECT_EQ(switches.track({.selected = true, .disabled = true})->rgba(), 0xFFE4E4E4u);  // disabled first
  EXPECT_EQ(switches.track({.selected = true})->rgba(), 0xFF009F80u);
  EXPECT_EQ(switches.track({})->rgba(), 0xFFCACACAu);
  EXPECT_EQ(switches.thumb({.pressed = true})->rgba(), 0xFFFFFFFFu);
  // Hover adds no visible overlay: its alpha is 0.
  EXPECT_EQ(switches.overlay({.hovered = true})->alpha(), 0);
  EXPECT_TRUE(switches.shrinkWrapTapTarget);
}

TEST(DesktopMenuStyle, ChatSelectionRowBackgroundsPerStateAndBrightness) {
  // A dark scheme made from a seed, so the expected colours are computed from its own roles rather
  // than fixed.
  ColorScheme dark = ColorScheme::fromSeed(0xFFB7D8C5, Brightness::Dark);
  auto darkWidget = themed(TargetPlatform::Windows, dark);
  const ButtonStyle style = chatSelectionButtonStyle(darkWidget.get());
  // Pressed is on-surface at 0.23 composited over the surface, which leaves an opaque colour with
  // alpha 255.
  const QColor expectedPressed = compositeOver(withAlpha(dark.onSurface(), 0.23), dark.surface());
  EXPECT_EQ(*style.background({.pressed = true}), expectedPressed);
  EXPECT_EQ(style.background({.pressed = true})->alpha(), 255);
  EXPECT_EQ(*style.background({.hovered = true}), compositeOver(withAlpha(dark.onSurface(), 0.16), dark.surface()));
  // Disabled wins over hover and gives no background; with no state there is none either.
  EXPECT_FALSE(style.background({.hovered = true, .disabled = true}).has_value());
  EXPECT_FALSE(style.background({}).has_value());
  EXPECT_EQ(style.foreground({.disabled = true})->alpha(), 97);  // 0.38
  EXPECT_EQ(style.overlay({.pressed = true})->alpha(), 0);

  auto lightWidget = themed(TargetPlatform::Windows);
  const ButtonStyle light = chatSelectionButtonStyle(lightWidget.get());
  // In the light scheme, focus uses 0.10 of 0xFF202020 over white.
  EXPECT_EQ(*light.background({.focused = true}),
            compositeOver(withAlpha(QColor::fromRgba(0xFF202020), 0.10), QColor::fromRgba(0xFFFFFFFF)));
  const TextStyle text = light.textStyle({});
  EXPECT_DOUBLE_EQ(*text.size, 14.0);  // the chat text on Windows
  EXPECT_DOUBLE_EQ(*text.lineHeight, 1.3);
  // Rows are at least 28 high, with 14 of padding on either side and corners of radius 4.
  EXPECT_EQ(*light.minimumSize, QSizeF(0, 28));
  EXPECT_EQ(*light.padding, QMarginsF(14, 0, 14, 0));
  EXPECT_EQ(*light.cornerRadius, 4.0);
}

}  // namespace
}  // namespace halvex
