#pragma once

// The Material 3 dynamic-colour algorithm: tonal palettes around a seed's hue, and the tone of
// every colour-scheme role chosen so that each role keeps its contrast against the role it sits
// on. Only the variants the application uses are here.

#include "app/core/theme/hct.h"

namespace halvex::color {

// Colours of one hue and chroma at every tone (0 black .. 100 white).
class TonalPalette {
 public:
  TonalPalette() = default;
  TonalPalette(double hue, double chroma) : hue_(hue), chroma_(chroma) {}

  double hue() const { return hue_; }
  double chroma() const { return chroma_; }
  Argb tone(double tone) const { return solveHct(hue_, chroma_, tone); }

 private:
  double hue_ = 0;
  double chroma_ = 0;
};

enum class SchemeVariant {
  TonalSpot,   // the standard scheme: calm primary, quieter secondary, tertiary 60° around
  Monochrome,  // greys only
};

struct DynamicScheme {
  Hct source = Hct::fromArgb(0xFF000000);
  SchemeVariant variant = SchemeVariant::TonalSpot;
  bool isDark = false;
  double contrastLevel = 0.0;  // -1 .. 1; 0 is the standard contrast
  TonalPalette primary, secondary, tertiary, neutral, neutralVariant, error;

  static DynamicScheme fromSeed(Argb seed, SchemeVariant variant, bool isDark, double contrastLevel = 0.0);
};

enum class SchemeRole {
  Primary, OnPrimary, PrimaryContainer, OnPrimaryContainer, InversePrimary,
  Secondary, OnSecondary, SecondaryContainer, OnSecondaryContainer,
  Tertiary, OnTertiary, TertiaryContainer, OnTertiaryContainer,
  Error, OnError, ErrorContainer, OnErrorContainer,
  Surface, OnSurface, OnSurfaceVariant, SurfaceDim, SurfaceBright,
  SurfaceContainerLowest, SurfaceContainerLow, SurfaceContainer, SurfaceContainerHigh,
  SurfaceContainerHighest,
  Outline, OutlineVariant, InverseSurface, OnInverseSurface, Shadow, Scrim, SurfaceTint,
};

Argb roleColor(const DynamicScheme& scheme, SchemeRole role);
double roleTone(const DynamicScheme& scheme, SchemeRole role);

// WCAG contrast of two tones, and the tone that reaches a ratio against another.
namespace contrast {
double ratioOfTones(double toneA, double toneB);
double lighter(double tone, double ratio);  // -1 when no tone reaches it
double darker(double tone, double ratio);   // -1 when no tone reaches it
}  // namespace contrast

}  // namespace halvex::color
