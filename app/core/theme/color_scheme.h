#pragma once

// A Material 3 colour scheme: the colour of every role, for one brightness. Besides the roles a
// scheme always has (primary, secondary, error, surface and their on-colours), a role may be
// absent; reading it then gives its standard stand-in (a missing on-surface-variant reads as
// on-surface, a missing surface container as surface, a missing shadow as black, and so on).

#include <QColor>
#include <array>
#include <optional>

#include "app/core/theme/dynamic_color.h"

namespace halvex {

enum class Brightness { Light, Dark };

using color::SchemeRole;
using color::SchemeVariant;

class ColorScheme {
 public:
  ColorScheme() = default;

  // The scheme the dynamic-colour algorithm derives from SEED, every role present.
  static ColorScheme fromSeed(QRgb seed, Brightness brightness,
                              SchemeVariant variant = SchemeVariant::TonalSpot);
  // Each role blended from A to B by T (0..1); a role present on one side only blends its
  // stand-in on the other.
  static ColorScheme lerp(const ColorScheme& a, const ColorScheme& b, double t);

  Brightness brightness() const { return brightness_; }
  bool isDark() const { return brightness_ == Brightness::Dark; }
  void setBrightness(Brightness brightness) { brightness_ = brightness; }

  QColor color(SchemeRole role) const;
  bool has(SchemeRole role) const { return roles_[index(role)].has_value(); }
  ColorScheme& set(SchemeRole role, QRgb argb);
  ColorScheme& unset(SchemeRole role);

  QColor primary() const { return color(SchemeRole::Primary); }
  QColor onPrimary() const { return color(SchemeRole::OnPrimary); }
  QColor secondary() const { return color(SchemeRole::Secondary); }
  QColor error() const { return color(SchemeRole::Error); }
  QColor surface() const { return color(SchemeRole::Surface); }
  QColor onSurface() const { return color(SchemeRole::OnSurface); }
  QColor onSurfaceVariant() const { return color(SchemeRole::OnSurfaceVariant); }
  QColor surfaceContainerLowest() const { return color(SchemeRole::SurfaceContainerLowest); }
  QColor surfaceContainerLow() const { return color(SchemeRole::SurfaceContainerLow); }
  QColor surfaceContainerHighest() const { return color(SchemeRole::SurfaceContainerHighest); }
  QColor outline() const { return color(SchemeRole::Outline); }
  QColor outlineVariant() const { return color(SchemeRole::OutlineVariant); }
  QColor inverseSurface() const { return color(SchemeRole::InverseSurface); }
  QColor onInverseSurface() const { return color(SchemeRole::OnInverseSurface); }
  QColor shadow() const { return color(SchemeRole::Shadow); }
  QColor surfaceTint() const { return color(SchemeRole::SurfaceTint); }

  bool operator==(const ColorScheme& other) const = default;

  static constexpr int kRoleCount = static_cast<int>(SchemeRole::SurfaceTint) + 1;

 private:
  static int index(SchemeRole role) { return static_cast<int>(role); }
  // The role read in place of an absent ROLE.
  static std::optional<SchemeRole> standIn(SchemeRole role);

  Brightness brightness_ = Brightness::Light;
  std::array<std::optional<QRgb>, kRoleCount> roles_{};
};

// Colour helpers shared by the style rules.
QColor withAlpha(const QColor& color, double alpha);
// COLOR (translucent) drawn over the opaque BASE with source-over compositing; the result is opaque.
QColor compositeOver(const QColor& color, const QColor& base);
QColor lerpColor(const QColor& a, const QColor& b, double t);

}  // namespace halvex
