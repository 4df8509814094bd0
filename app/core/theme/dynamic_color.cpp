/*
 * Resolves the tone, and from it the colour, of each scheme role. fromSeed builds six tonal
 * palettes from the seed's hue. For a role, roleColor asks definitionOf for its palette, base
 * tone, background role and contrast curve. toneOf then resolves the background's tone first,
 * recursively, and moves the role's tone until the curve's ratio at the scheme's contrast level is
 * met. A container and its accent are solved together as a pair so that they stay a set number of
 * tones apart. The contrast helpers work in relative luminance Y (0..100), which they derive from
 * tone through L*.
 */
#include "app/core/theme/dynamic_color.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace halvex::color {

namespace contrast {

namespace {
// Divides the lighter luminance by the darker one, each offset by 5, so the result is always at
// least 1. For example, Y 100 against Y 0 gives 105 / 5 = 21, the largest ratio possible.
double ratioOfYs(double y1, double y2) {
  const double lighterY = std::max(y1, y2);
  const double darkerY = std::min(y1, y2);
  return (lighterY + 5.0) / (darkerY + 5.0);
}
}  // namespace

// Tones are clamped to 0..100 first, so any input gives a ratio in 1..21.
double ratioOfTones(double toneA, double toneB) {
  toneA = std::clamp(toneA, 0.0, 100.0);
  toneB = std::clamp(toneB, 0.0, 100.0);
  return ratioOfYs(yFromLstar(toneA), yFromLstar(toneB));
}

// Solves (lightY + 5) / (darkY + 5) = ratio for lightY and converts the result back to a tone. If
// lightY is above 100, the L* comes out above 100 and the function returns -1. For example, tone
// 50 (Y about 18.4) at ratio 3 needs Y about 65.3, which is L* about 84.6; with the margin the
// result is about 85.0.
double lighter(double tone, double ratio) {
  if (tone < 0.0 || tone > 100.0) return -1.0;
  const double darkY = yFromLstar(tone);
  const double lightY = ratio * (darkY + 5.0) - 5.0;
  const double realContrast = ratioOfYs(lightY, darkY);
  if (realContrast < ratio && std::abs(realContrast - ratio) > 0.04) return -1.0;
  // The L* round trip loses a little; 0.4 more keeps the ratio met after rounding to sRGB.
  const double result = lstarFromY(lightY) + 0.4;
  return result < 0.0 || result > 100.0 ? -1.0 : result;
}

// Mirrors lighter for the darker side. When the ratio needs a Y below 0, the linear branch of the
// L* formula gives a negative tone, so the function returns -1. The 0.4 margin is subtracted here
// instead of added.
double darker(double tone, double ratio) {
  if (tone < 0.0 || tone > 100.0) return -1.0;
  const double lightY = yFromLstar(tone);
  const double darkY = (lightY + 5.0) / ratio - 5.0;
  const double realContrast = ratioOfYs(lightY, darkY);
  if (realContrast < ratio && std::abs(realContrast - ratio) > 0.04) return -1.0;
  const double result = lstarFromY(darkY) - 0.4;
  return result < 0.0 || result > 100.0 ? -1.0 : result;
}

}  // namespace contrast

namespace {

// Selects one of the six palettes held by DynamicScheme; paletteOf maps each value to its palette.
enum class PaletteKind { Primary, Secondary, Tertiary, Neutral, NeutralVariant, Error };
// Tells toneOf which member of a pair sits nearer the background. Nearer always makes roleA the
// nearer member. Lighter makes roleA nearer in light mode, and Darker makes roleA nearer in dark
// mode.
enum class TonePolarity { Darker, Lighter, Nearer, Farther };

// Holds target contrast ratios at contrast levels -1, 0, 0.5 and 1. get interpolates linearly
// between neighbouring points and holds the end values beyond them. For example, level 0.25 on
// kOnCurve lies halfway between 7 and 11, giving 9.
struct ContrastCurve {
  double low, normal, medium, high;

  double get(double level) const {
    auto lerp = [](double a, double b, double t) { return (1.0 - t) * a + t * b; };
    if (level <= -1.0) return low;
    if (level < 0.0) return lerp(low, normal, level + 1.0);
    if (level < 0.5) return lerp(normal, medium, level / 0.5);
    if (level < 1.0) return lerp(medium, high, (level - 0.5) / 0.5);
    return high;
  }
};

// Two roles whose tones must stay at least DELTA apart. stayTogether decides what happens when
// only the farther role lands in the 50..59 band: if true, both roles move out of it; if false,
// only the farther one does.
struct ToneDeltaPair {
  SchemeRole roleA, roleB;
  double delta;
  TonePolarity polarity;
  bool stayTogether;
};

// The brace lists in definitionOf fill these fields in declaration order, so reordering the fields
// changes every role. toneOf dereferences curve whenever background is set. A pair also needs a
// background and curves on both of its roles.
struct RoleDefinition {
  PaletteKind palette = PaletteKind::Neutral;
  double tone = 0;  // the role's tone before contrast adjustments
  bool isBackground = false;
  std::optional<SchemeRole> background;
  std::optional<ContrastCurve> curve;
  std::optional<ToneDeltaPair> pair;
};

// Shared curves. kContainerCurve asks for a ratio of 1 at level 0 and below, which means no
// requirement until the contrast level rises above 0.
constexpr ContrastCurve kOnCurve{4.5, 7, 11, 21};
constexpr ContrastCurve kAccentCurve{3, 4.5, 7, 7};
constexpr ContrastCurve kContainerCurve{1, 1, 3, 4.5};

// Returns the reference background for accents, outlines and text on surfaces: SurfaceBright in
// dark mode and SurfaceDim in light mode.
SchemeRole highestSurface(const DynamicScheme& s) {
  return s.isDark ? SchemeRole::SurfaceBright : SchemeRole::SurfaceDim;
}

// pick takes the dark tone first. Several surface tones depend on the contrast level through
// inline curves; for example, light SurfaceDim is 87 at level 0, 80 at 0.5 and 75 at 1. The
// Monochrome variant replaces some accent and on-accent tones.
RoleDefinition definitionOf(const DynamicScheme& s, SchemeRole role) {
  const bool dark = s.isDark;
  const bool mono = s.variant == SchemeVariant::Monochrome;
  const double c = s.contrastLevel;
  auto pick = [dark](double darkTone, double lightTone) { return dark ? darkTone : lightTone; };
  using R = SchemeRole;
  using P = PaletteKind;
  // Defines the four container/accent pairs. Each pair keeps its roles at least 10 tones apart,
  // with the container nearer the background, and stayTogether is false for all four.
  const ToneDeltaPair primaryPair{R::PrimaryContainer, R::Primary, 10, TonePolarity::Nearer, false};
  const ToneDeltaPair secondaryPair{R::SecondaryContainer, R::Secondary, 10, TonePolarity::Nearer, false};
  const ToneDeltaPair tertiaryPair{R::TertiaryContainer, R::Tertiary, 10, TonePolarity::Nearer, false};
  const ToneDeltaPair errorPair{R::ErrorContainer, R::Error, 10, TonePolarity::Nearer, false};

  switch (role) {
    // Surfaces are marked as backgrounds but have no background of their own, so toneOf returns
    // their listed tone unchanged.
    case R::Surface: return {P::Neutral, pick(6, 98), true};
    case R::SurfaceDim: return {P::Neutral, pick(6, ContrastCurve{87, 87, 80, 75}.get(c)), true};
    case R::SurfaceBright: return {P::Neutral, pick(ContrastCurve{24, 24, 29, 34}.get(c), 98), true};
    case R::SurfaceContainerLowest: return {P::Neutral, pick(ContrastCurve{4, 4, 2, 0}.get(c), 100), true};
    case R::SurfaceContainerLow:
      return {P::Neutral, pick(ContrastCurve{10, 10, 11, 12}.get(c), ContrastCurve{96, 96, 96, 95}.get(c)), true};
    case R::SurfaceContainer:
      return {P::Neutral, pick(ContrastCurve{12, 12, 16, 20}.get(c), ContrastCurve{94, 94, 92, 90}.get(c)), true};
    case R::SurfaceContainerHigh:
      return {P::Neutral, pick(ContrastCurve{17, 17, 21, 25}.get(c), ContrastCurve{92, 92, 88, 85}.get(c)), true};
    case R::SurfaceContainerHighest:
      return {P::Neutral, pick(ContrastCurve{22, 22, 26, 30}.get(c), ContrastCurve{90, 90, 84, 80}.get(c)), true};
    case R::OnSurface: return {P::Neutral, pick(90, 10), false, highestSurface(s), kOnCurve};
    case R::OnSurfaceVariant:
      return {P::NeutralVariant, pick(80, 30), false, highestSurface(s), ContrastCurve{3, 4.5, 7, 11}};
    case R::InverseSurface: return {P::Neutral, pick(90, 20)};
    case R::OnInverseSurface: return {P::Neutral, pick(20, 95), false, R::InverseSurface, kOnCurve};
    case R::Outline:
      return {P::NeutralVariant, pick(60, 50), false, highestSurface(s), ContrastCurve{1.5, 3, 4.5, 7}};
    case R::OutlineVariant: return {P::NeutralVariant, pick(30, 80), false, highestSurface(s), kContainerCurve};
    // Shadow and Scrim use tone 0, so solveHct takes its greyscale path for them.
    case R::Shadow: return {P::Neutral, 0};
    case R::Scrim: return {P::Neutral, 0};
    case R::SurfaceTint: return {P::Primary, pick(80, 40), true};

    case R::Primary:
      return {P::Primary, mono ? pick(100, 0) : pick(80, 40), true, highestSurface(s), kAccentCurve, primaryPair};
    case R::OnPrimary: return {P::Primary, mono ? pick(10, 90) : pick(20, 100), false, R::Primary, kOnCurve};
    case R::PrimaryContainer:
      return {P::Primary, mono ? pick(85, 25) : pick(30, 90), true, highestSurface(s), kContainerCurve, primaryPair};
    case R::OnPrimaryContainer:
      return {P::Primary, mono ? pick(0, 100) : pick(90, 10), false, R::PrimaryContainer, kOnCurve};
    case R::InversePrimary: return {P::Primary, pick(40, 80), false, R::InverseSurface, kAccentCurve};

    case R::Secondary: return {P::Secondary, pick(80, 40), true, highestSurface(s), kAccentCurve, secondaryPair};
    case R::OnSecondary: return {P::Secondary, mono ? pick(10, 100) : pick(20, 100), false, R::Secondary, kOnCurve};
    case R::SecondaryContainer:
      return {P::Secondary, mono ? pick(30, 85) : pick(30, 90), true, highestSurface(s), kContainerCurve,
              secondaryPair};
    case R::OnSecondaryContainer: return {P::Secondary, pick(90, 10), false, R::SecondaryContainer, kOnCurve};

    case R::Tertiary:
      return {P::Tertiary, mono ? pick(90, 25) : pick(80, 40), true, highestSurface(s), kAccentCurve, tertiaryPair};
    case R::OnTertiary: return {P::Tertiary, mono ? pick(10, 90) : pick(20, 100), false, R::Tertiary, kOnCurve};
    case R::TertiaryContainer:
      return {P::Tertiary, mono ? pick(60, 49) : pick(30, 90), true, highestSurface(s), kContainerCurve,
              tertiaryPair};
    case R::OnTertiaryContainer:
      return {P::Tertiary, mono ? pick(0, 100) : pick(90, 10), false, R::TertiaryContainer, kOnCurve};

    case R::Error: return {P::Error, pick(80, 40), true, highestSurface(s), kAccentCurve, errorPair};
    case R::OnError: return {P::Error, pick(20, 100), false, R::Error, kOnCurve};
    case R::ErrorContainer: return {P::Error, pick(30, 90), true, highestSurface(s), kContainerCurve, errorPair};
    case R::OnErrorContainer: return {P::Error, pick(90, 10), false, R::ErrorContainer, kOnCurve};
  }
  // Reached only for a value outside the enumerators. It returns a neutral tone-0 definition with
  // no background.
  return {};
}

const TonalPalette& paletteOf(const DynamicScheme& s, PaletteKind kind) {
  switch (kind) {
    case PaletteKind::Primary: return s.primary;
    case PaletteKind::Secondary: return s.secondary;
    case PaletteKind::Tertiary: return s.tertiary;
    case PaletteKind::Neutral: return s.neutral;
    case PaletteKind::NeutralVariant: return s.neutralVariant;
    case PaletteKind::Error: return s.error;
  }
  // Reached only for a value outside the enumerators, and falls back to the neutral palette.
  return s.neutral;
}

// Rounds the tone first, so 59.6 counts as 60 and prefers a dark foreground.
bool tonePrefersLightForeground(double tone) { return std::round(tone) < 60.0; }

// The tone nearest to reaching RATIO against BACKGROUND, on the side the background favours.
double foregroundTone(double background, double ratio) {
  // A missing solution (-1) falls back to white (100) or black (0), so both ratios below are real.
  // For example, against tone 50 at ratio 4.5, white reaches only about 4.48, while the darker
  // solve gives about tone 1.5 at about 4.54. The darker tone is therefore returned, even though
  // tone 50 prefers a light foreground.
  const double lighterSafe = contrast::lighter(background, ratio);
  const double darkerSafe = contrast::darker(background, ratio);
  const double lighterTone = lighterSafe < 0 ? 100.0 : lighterSafe;
  const double darkerTone = darkerSafe < 0 ? 0.0 : darkerSafe;
  const double lighterRatio = contrast::ratioOfTones(lighterTone, background);
  const double darkerRatio = contrast::ratioOfTones(darkerTone, background);
  if (tonePrefersLightForeground(background)) {
    const bool negligibleDifference =
        std::abs(lighterRatio - darkerRatio) < 0.1 && lighterRatio < ratio && darkerRatio < ratio;
    // On a background that prefers light, the darker tone wins only if the lighter tone misses the
    // ratio and the darker ratio is higher. It also must not be the case that both miss the ratio
    // by nearly the same amount.
    return lighterRatio >= ratio || lighterRatio >= darkerRatio || negligibleDifference ? lighterTone : darkerTone;
  }
  return darkerRatio >= ratio || darkerRatio >= lighterRatio ? darkerTone : lighterTone;
}

// toneOf is recursive: any role with a background resolves the background's tone first, and the
// chain ends at a role with no background. At a negative contrast level, the tone is always
// recomputed with foregroundTone, which replaces the base tone with the tone that just meets the
// lowered ratio.
double toneOf(const DynamicScheme& s, SchemeRole role) {
  const RoleDefinition definition = definitionOf(s, role);
  const bool decreasingContrast = s.contrastLevel < 0;

  // Both roles of a pair read the same background and curves, so calling toneOf for either role
  // computes the same nTone and fTone and returns its own side.
  if (definition.pair) {
    const ToneDeltaPair& pair = *definition.pair;
    const double backgroundTone = toneOf(s, *definition.background);
    const bool aIsNearer = pair.polarity == TonePolarity::Nearer ||
                           (pair.polarity == TonePolarity::Lighter && !s.isDark) ||
                           (pair.polarity == TonePolarity::Darker && s.isDark);
    const SchemeRole nearer = aIsNearer ? pair.roleA : pair.roleB;
    const SchemeRole farther = aIsNearer ? pair.roleB : pair.roleA;
    const bool amNearer = role == nearer;
    // Tones move away from the background: upward (+1) in dark mode and downward (-1) in light
    // mode.
    const double expansionDir = s.isDark ? 1.0 : -1.0;
    const RoleDefinition nearerRole = definitionOf(s, nearer);
    const RoleDefinition fartherRole = definitionOf(s, farther);
    const double nContrast = nearerRole.curve->get(s.contrastLevel);
    const double fContrast = fartherRole.curve->get(s.contrastLevel);

    // Each role keeps its base tone if that tone already meets its ratio against the background;
    // otherwise it takes foregroundTone.
    double nTone = contrast::ratioOfTones(backgroundTone, nearerRole.tone) >= nContrast
                       ? nearerRole.tone
                       : foregroundTone(backgroundTone, nContrast);
    double fTone = contrast::ratioOfTones(backgroundTone, fartherRole.tone) >= fContrast
                       ? fartherRole.tone
                       : foregroundTone(backgroundTone, fContrast);
    if (decreasingContrast) {
      nTone = foregroundTone(backgroundTone, nContrast);
      fTone = foregroundTone(backgroundTone, fContrast);
    }
    // Enforces the delta by first pushing the farther role beyond nTone. If clamping at 0 or 100
    // stops it short, nTone is pulled back instead. For example, in dark mode nTone 95 and fTone
    // 97 become fTone 100 and nTone 90.
    if ((fTone - nTone) * expansionDir < pair.delta) {
      fTone = std::clamp(nTone + pair.delta * expansionDir, 0.0, 100.0);
      if ((fTone - nTone) * expansionDir < pair.delta) {
        nTone = std::clamp(fTone - pair.delta * expansionDir, 0.0, 100.0);
      }
    }
    // Tones 50..59 are avoided: neither black nor white text reads well on them.
    if (50 <= nTone && nTone < 60) {
      // The nearer role leaves the 50..59 band on the expansion side: 60 in dark mode, 49 in light
      // mode. The farther role is then pushed so the gap stays at least the delta.
      if (expansionDir > 0) {
        nTone = 60;
        fTone = std::max(fTone, nTone + pair.delta * expansionDir);
      } else {
        nTone = 49;
        fTone = std::min(fTone, nTone + pair.delta * expansionDir);
      }
    } else if (50 <= fTone && fTone < 60) {
      // If only the farther role is in the band and stayTogether is false, just that role snaps
      // outward to 60 or 49. Because that move is in the expansion direction, it only widens the
      // gap.
      if (pair.stayTogether) {
        if (expansionDir > 0) {
          nTone = 60;
          fTone = std::max(fTone, nTone + pair.delta * expansionDir);
        } else {
          nTone = 49;
          fTone = std::min(fTone, nTone + pair.delta * expansionDir);
        }
      } else {
        fTone = expansionDir > 0 ? 60 : 49;
      }
    }
    return amNearer ? nTone : fTone;
  }

  // Roles with no background (the surfaces, InverseSurface, Shadow, Scrim and SurfaceTint) return
  // their listed tone, which ends the recursion.
  double answer = definition.tone;
  if (!definition.background) return answer;
  const double backgroundTone = toneOf(s, *definition.background);
  const double desiredRatio = definition.curve->get(s.contrastLevel);
  // Only a tone that falls short of the ratio is moved. A tone that already exceeds the ratio is
  // kept at levels 0 and above.
  if (contrast::ratioOfTones(backgroundTone, answer) < desiredRatio) {
    answer = foregroundTone(backgroundTone, desiredRatio);
  }
  if (decreasingContrast) answer = foregroundTone(backgroundTone, desiredRatio);
  // A background-type role that lands in 50..59 goes to 49 if 49 still meets the ratio against its
  // own background, and to 60 otherwise.
  if (definition.isBackground && 50 <= answer && answer < 60) {
    answer = contrast::ratioOfTones(49, backgroundTone) >= desiredRatio ? 49 : 60;
  }
  return answer;
}

}  // namespace

// Only the seed's hue is used. TonalSpot fixes the chromas and places tertiary 60 degrees around
// the hue. Monochrome sets chroma 0 on all five seed palettes, so only the error palette carries
// colour. The error palette always uses hue 25 and chroma 84, whatever the seed.
DynamicScheme DynamicScheme::fromSeed(Argb seed, SchemeVariant variant, bool isDark, double contrastLevel) {
  DynamicScheme scheme;
  scheme.source = Hct::fromArgb(seed);
  scheme.variant = variant;
  scheme.isDark = isDark;
  scheme.contrastLevel = contrastLevel;
  const double hue = scheme.source.hue();
  if (variant == SchemeVariant::Monochrome) {
    scheme.primary = scheme.secondary = scheme.tertiary = TonalPalette(hue, 0.0);
    scheme.neutral = scheme.neutralVariant = TonalPalette(hue, 0.0);
  } else {
    scheme.primary = TonalPalette(hue, 36.0);
    scheme.secondary = TonalPalette(hue, 16.0);
    scheme.tertiary = TonalPalette(sanitizeDegrees(hue + 60.0), 24.0);
    scheme.neutral = TonalPalette(hue, 6.0);
    scheme.neutralVariant = TonalPalette(hue, 8.0);
  }
  scheme.error = TonalPalette(25.0, 84.0);
  return scheme;
}

// Each call reruns definitionOf and the whole recursive tone solve; no result is cached.
double roleTone(const DynamicScheme& scheme, SchemeRole role) { return toneOf(scheme, role); }

Argb roleColor(const DynamicScheme& scheme, SchemeRole role) {
  const RoleDefinition definition = definitionOf(scheme, role);
  // The tone is resolved first. solveHct then finds the palette's hue and chroma at that tone,
  // falling back to the sRGB gamut edge when the exact colour is out of range.
  return paletteOf(scheme, definition.palette).tone(toneOf(scheme, role));
}

}  // namespace halvex::color
