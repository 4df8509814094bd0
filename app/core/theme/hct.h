#pragma once

// Hue, chroma and tone: the perceptual colour space in which the colour schemes are derived from a
// seed. Hue and chroma are those of CAM16 under standard viewing conditions, tone is CIE L*.
// Colours go in and out as 32-bit ARGB values.

#include <cstdint>

namespace halvex::color {

using Argb = std::uint32_t;

// sRGB transfer, with linear components on a 0..100 scale as the colour appearance model uses them.
double linearized(int rgbComponent);
int delinearized(double linearComponent);
double lstarFromArgb(Argb argb);
double yFromLstar(double lstar);
double lstarFromY(double y);
Argb argbFromLstar(double lstar);
Argb argbFromRgb(int red, int green, int blue);

double sanitizeDegrees(double degrees);

// The CAM16 appearance of one colour under the default viewing conditions (D65 white, an
// adapting luminance of a mid-grey background, average surround).
struct Cam16 {
  double hue = 0;
  double chroma = 0;
  double j = 0;
  static Cam16 fromArgb(Argb argb);
};

class Hct {
 public:
  static Hct fromArgb(Argb argb);
  // The colour of that hue and tone with the chroma closest to CHROMA that sRGB can show.
  static Hct from(double hue, double chroma, double tone);

  double hue() const { return hue_; }
  double chroma() const { return chroma_; }
  double tone() const { return tone_; }
  Argb toArgb() const { return argb_; }

 private:
  explicit Hct(Argb argb);

  double hue_ = 0;
  double chroma_ = 0;
  double tone_ = 0;
  Argb argb_ = 0;
};

// The sRGB colour of hue (degrees), chroma and L*: the exact colour when sRGB holds it, else the
// colour of that hue and L* on the gamut's surface (the most chromatic one sRGB can show).
Argb solveHct(double hueDegrees, double chroma, double lstar);

}  // namespace halvex::color
