#include "app/core/theme/color_scheme.h"

#include <algorithm>
#include <cmath>

namespace halvex {

// Asks the dynamic scheme for each role in index order, 0 to kRoleCount - 1.
ColorScheme ColorScheme::fromSeed(QRgb seed, Brightness brightness, SchemeVariant variant) {
  const color::DynamicScheme dynamic =
      color::DynamicScheme::fromSeed(seed, variant, brightness == Brightness::Dark);
  ColorScheme scheme;
  scheme.brightness_ = brightness;
  for (int i = 0; i < kRoleCount; ++i) {
    scheme.roles_[i] = color::roleColor(dynamic, static_cast<SchemeRole>(i));
  }
  return scheme;
}

std::optional<SchemeRole> ColorScheme::standIn(SchemeRole role) {
  using R = SchemeRole;
  switch (role) {
    case R::PrimaryContainer: return R::Primary;
    case R::OnPrimaryContainer: return R::OnPrimary;
    case R::InversePrimary: return R::OnPrimary;
    case R::SecondaryContainer: return R::Secondary;
    case R::OnSecondaryContainer: return R::OnSecondary;
    case R::Tertiary: return R::Secondary;
    case R::OnTertiary: return R::OnSecondary;
    case R::TertiaryContainer: return R::Tertiary;
    case R::OnTertiaryContainer: return R::OnTertiary;
    case R::ErrorContainer: return R::Error;
    case R::OnErrorContainer: return R::OnError;
    case R::SurfaceDim:
    case R::SurfaceBright:
    case R::SurfaceContainerLowest:
    case R::SurfaceContainerLow:
    case R::SurfaceContainer:
    case R::SurfaceContainerHigh:
    case R::SurfaceContainerHighest:
    case R::OnInverseSurface: return R::Surface;
    case R::OnSurfaceVariant:
    case R::Outline:
    case R::OutlineVariant:
    case R::InverseSurface: return R::OnSurface;
    case R::SurfaceTint: return R::Primary;
    default: return std::nullopt;  // the roles every scheme has, and shadow and scrim (black)
  }
}

// Walks the chain to the first set role: with TertiaryContainer and Tertiary unset and Secondary
// set, TertiaryContainer answers Secondary's colour. Opaque black when none is set.
QColor ColorScheme::color(SchemeRole role) const {
  for (std::optional<SchemeRole> current = role; current; current = standIn(*current)) {
    if (const auto& value = roles_[index(*current)]) return QColor::fromRgba(*value);
  }
  return QColor::fromRgba(0xFF000000);
}

ColorScheme& ColorScheme::set(SchemeRole role, QRgb argb) {
  roles_[index(role)] = argb;
  return *this;
}

ColorScheme& ColorScheme::unset(SchemeRole role) {
  roles_[index(role)].reset();
  return *this;
}

ColorScheme ColorScheme::lerp(const ColorScheme& a, const ColorScheme& b, double t) {
  if (t <= 0.0) return a;
  if (t >= 1.0) return b;
  ColorScheme result = t < 0.5 ? a : b;
  for (int i = 0; i < kRoleCount; ++i) {
    const auto role = static_cast<SchemeRole>(i);
    if (!a.has(role) && !b.has(role)) continue;
    result.roles_[i] = lerpColor(a.color(role), b.color(role), t).rgba();
  }
  return result;
}

// Alpha is clamped to 0..1 and rounded: 0.5 gives 128.
QColor withAlpha(const QColor& color, double alpha) {
  QColor result = color;
  result.setAlpha(static_cast<int>(std::lround(std::clamp(alpha, 0.0, 1.0) * 255.0)));
  return result;
}

// The base's alpha is ignored and the result is opaque. Example: red at alpha 128 over white gives
// red 255, green and blue round(255 * 127/255) = 127.
QColor compositeOver(const QColor& color, const QColor& base) {
  const double alpha = color.alpha() / 255.0;
  auto channel = [alpha](int over, int under) {
    return static_cast<int>(std::lround(over * alpha + under * (1.0 - alpha)));
  };
  return QColor(channel(color.red(), base.red()), channel(color.green(), base.green()),
                channel(color.blue(), base.blue()), 255);
}

// T is not clamped; the channel clamp keeps values past the ends within 0..255. Example: 0 to 200
// at t = 0.25 gives 50.
QColor lerpColor(const QColor& a, const QColor& b, double t) {
  auto channel = [t](int from, int to) {
    return std::clamp(static_cast<int>(std::lround(from + (to - from) * t)), 0, 255);
  };
  return QColor(channel(a.red(), b.red()), channel(a.green(), b.green()), channel(a.blue(), b.blue()),
                channel(a.alpha(), b.alpha()));
}

}  // namespace halvex
