/*
 * Converts between packed ARGB and a hue/chroma/tone model. Tone is CIE L*, while hue and chroma
 * come from the CAM16 appearance model under one fixed set of viewing conditions. Cam16::fromArgb
 * runs the forward path: linear sRGB, XYZ, cone responses, adaptation, and then hue and chroma.
 * solveHct runs the inverse. It first tries Newton iteration on lightness J at the requested hue
 * and chroma. If that colour falls outside sRGB, it bisects along the surface of the RGB cube at
 * the tone's luminance to find the colour of that hue at the gamut edge. The viewing conditions
 * and solver matrices are built once, on first use, and shared.
 */
#include "app/core/theme/hct.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace halvex::color {

namespace {

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<Vec3, 3>;

constexpr double kPi = std::numbers::pi;

// sRGB (linear, 0..100) to CIE XYZ (0..100), and XYZ to the CAM16 cone responses.
constexpr Mat3 kXyzFromLinrgb = {{{0.41233895, 0.35762064, 0.18051042},
                                  {0.2126, 0.7152, 0.0722},
                                  {0.01932141, 0.11916382, 0.95034478}}};
constexpr Mat3 kConesFromXyz = {{{0.401288, 0.650173, -0.051461},
                                 {-0.250268, 1.204414, 0.045854},
                                 {-0.002079, 0.048952, 0.953127}}};
constexpr Vec3 kWhitePointD65 = {95.047, 100.0, 108.883};
// Equals the second row of kXyzFromLinrgb: the luminance Y of a linear sRGB colour, used in every
// conversion between tone and luminance.
constexpr Vec3 kYFromLinrgb = {0.2126, 0.7152, 0.0722};

// Despite the parameter name, this computes matrix times column vector: result[i] is the dot
// product of row i of MATRIX with ROW.
Vec3 multiply(const Vec3& row, const Mat3& matrix) {
  Vec3 result{};
  for (int i = 0; i < 3; ++i) {
    result[i] = row[0] * matrix[i][0] + row[1] * matrix[i][1] + row[2] * matrix[i][2];
  }
  return result;
}

Mat3 multiply(const Mat3& left, const Mat3& right) {
  Mat3 result{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      result[i][j] = left[i][0] * right[0][j] + left[i][1] * right[1][j] + left[i][2] * right[2][j];
    }
  }
  return result;
}

// Inverts through the cofactors divided by the determinant.
Mat3 inverse(const Mat3& m) {
  const double a = m[0][0], b = m[0][1], c = m[0][2];
  const double d = m[1][0], e = m[1][1], f = m[1][2];
  const double g = m[2][0], h = m[2][1], i = m[2][2];
  const double cofactorA = e * i - f * h;
  const double cofactorB = -(d * i - f * g);
  const double cofactorC = d * h - e * g;
  const double determinant = a * cofactorA + b * cofactorB + c * cofactorC;
  return {{{cofactorA / determinant, -(b * i - c * h) / determinant, (b * f - c * e) / determinant},
           {cofactorB / determinant, (a * i - c * g) / determinant, -(a * f - c * d) / determinant},
           {cofactorC / determinant, -(a * h - b * g) / determinant, (a * e - b * d) / determinant}}};
}

double signum(double value) { return value < 0 ? -1.0 : (value == 0 ? 0.0 : 1.0); }
double lerp(double start, double stop, double amount) { return (1.0 - amount) * start + amount * stop; }
// Rounds .5 upward: 2.5 gives 3 and -2.5 gives -2.
int roundHalfUp(double value) { return static_cast<int>(std::floor(value + 0.5)); }

// Uses the cube root above epsilon and a linear segment below it, so values near 0 do not get an
// unbounded slope.
double labF(double t) {
  constexpr double e = 216.0 / 24389.0;
  constexpr double kappa = 24389.0 / 27.0;
  return t > e ? std::cbrt(t) : (kappa * t + 16.0) / 116.0;
}

// Inverts labF, switching branches on the cube of FT.
double labInvf(double ft) {
  constexpr double e = 216.0 / 24389.0;
  constexpr double kappa = 24389.0 / 27.0;
  const double ft3 = ft * ft * ft;
  return ft3 > e ? ft3 : (116.0 * ft - 16.0) / kappa;
}

// The standard viewing conditions: D65 white, the adapting luminance of a mid-grey (L* 50)
// background, average surround, illuminant not discounted.
struct ViewingConditions {
  double n = 0, aw = 0, nbb = 0, ncb = 0, c = 0, nc = 0, fl = 0, z = 0;
  Vec3 rgbD{};

  // Every CAM16 conversion in this file reads these same conditions.
  static const ViewingConditions& standard() {
    static const ViewingConditions conditions = make();
    return conditions;
  }

 private:
  static ViewingConditions make() {
    // The adapting luminance is (200/π) times Y at L* 50, divided by 100, which is about 11.7.
    const double adaptingLuminance = (200.0 / kPi) * yFromLstar(50.0) / 100.0;
    const double backgroundLstar = 50.0;
    const double surround = 2.0;

    const Vec3 white = multiply(kWhitePointD65, kConesFromXyz);
    // A surround of 2 gives f = 1.0, so c = lerp(0.59, 0.69, 1) = 0.69 and nc = 1.0.
    const double f = 0.8 + surround / 10.0;
    ViewingConditions vc;
    vc.c = f >= 0.9 ? lerp(0.59, 0.69, (f - 0.9) * 10.0) : lerp(0.525, 0.59, (f - 0.8) * 10.0);
    // Computes the degree of adaptation, clamped to 0..1 before use.
    double d = f * (1.0 - (1.0 / 3.6) * std::exp((-adaptingLuminance - 42.0) / 92.0));
    d = std::clamp(d, 0.0, 1.0);
    vc.nc = f;
    // rgbD is the per-channel discount that scales cone responses towards the white point.
    for (int i = 0; i < 3; ++i) vc.rgbD[i] = d * (100.0 / white[i]) + 1.0 - d;
    const double k = 1.0 / (5.0 * adaptingLuminance + 1.0);
    const double k4 = k * k * k * k;
    const double k4F = 1.0 - k4;
    vc.fl = k4 * adaptingLuminance + 0.1 * k4F * k4F * std::cbrt(5.0 * adaptingLuminance);
    // n is the background's relative luminance, about 0.184; z and nbb are derived from it.
    vc.n = yFromLstar(backgroundLstar) / kWhitePointD65[1];
    vc.z = 1.48 + std::sqrt(vc.n);
    vc.nbb = 0.725 / std::pow(vc.n, 0.2);
    vc.ncb = vc.nbb;
    Vec3 adapted{};
    for (int i = 0; i < 3; ++i) {
      const double factor = std::pow(vc.fl * vc.rgbD[i] * white[i] / 100.0, 0.42);
      adapted[i] = 400.0 * factor / (factor + 27.13);
    }
    // aw is the achromatic response of white, the reference against which J is measured in
    // Cam16::fromArgb and findResultByJ.
    vc.aw = (2.0 * adapted[0] + adapted[1] + 0.05 * adapted[2]) * vc.nbb;
    return vc;
  }
};

// Linear sRGB straight to the discounted, luminance-scaled cone responses, and back.
struct SolverMatrices {
  Mat3 scaledDiscountFromLinrgb{};
  Mat3 linrgbFromScaledDiscount{};
  std::array<double, 255> criticalPlanes{};  // linear values half-way between 8-bit steps

  static const SolverMatrices& get() {
    static const SolverMatrices matrices = make();
    return matrices;
  }

 private:
  // Folds XYZ, the cone matrix and the discount and luminance-adaptation scaling into one matrix
  // on linear sRGB. hueOf then needs a single multiply before the nonlinear adaptation, and
  // findResultByJ uses the inverse.
  static SolverMatrices make() {
    const ViewingConditions& vc = ViewingConditions::standard();
    SolverMatrices result;
    const Mat3 conesFromLinrgb = multiply(kConesFromXyz, kXyzFromLinrgb);
    for (int i = 0; i < 3; ++i) {
      const double scale = vc.rgbD[i] * vc.fl / 100.0;
      for (int j = 0; j < 3; ++j) result.scaledDiscountFromLinrgb[i][j] = conesFromLinrgb[i][j] * scale;
    }
    result.linrgbFromScaledDiscount = inverse(result.scaledDiscountFromLinrgb);
    // Plane i sits at the linear value of 8-bit level i + 0.5, so the 255 planes separate the 256
    // output levels.
    for (int i = 0; i < 255; ++i) {
      const double normalized = (i + 0.5) / 255.0;
      result.criticalPlanes[i] = normalized <= 0.040449936
                                     ? normalized / 12.92 * 100.0
                                     : std::pow((normalized + 0.055) / 1.055, 2.4) * 100.0;
    }
    return result;
  }
};

// Adds 8π before the modulo so that angles down to -8π still land in 0..2π.
double sanitizeRadians(double angle) { return std::fmod(angle + kPi * 8.0, kPi * 2.0); }

// Unlike delinearized, this neither rounds nor clamps; it gives the continuous 8-bit position used
// to choose critical planes.
double trueDelinearized(double linearComponent) {
  const double normalized = linearComponent / 100.0;
  const double delinearizedValue = normalized <= 0.0031308
                                       ? normalized * 12.92
                                       : 1.055 * std::pow(normalized, 1.0 / 2.4) - 0.055;
  return delinearizedValue * 255.0;
}

// Keeps the sign, so negative cone responses adapt symmetrically to positive ones.
double chromaticAdaptation(double component) {
  const double af = std::pow(std::abs(component), 0.42);
  return signum(component) * 400.0 * af / (af + 27.13);
}

// Inverts chromaticAdaptation; a negative base, which comes from a magnitude above 400, is clamped
// to 0.
double inverseChromaticAdaptation(double adapted) {
  const double adaptedAbs = std::abs(adapted);
  const double base = std::max(0.0, 27.13 * adaptedAbs / (400.0 - adaptedAbs));
  return signum(adapted) * std::pow(base, 1.0 / 0.42);
}

// Returns the hue in radians in -π..π. Callers compare hues only cyclically, through
// areInCyclicOrder.
double hueOf(const Vec3& linrgb) {
  const Vec3 scaled = multiply(linrgb, SolverMatrices::get().scaledDiscountFromLinrgb);
  const double rA = chromaticAdaptation(scaled[0]);
  const double gA = chromaticAdaptation(scaled[1]);
  const double bA = chromaticAdaptation(scaled[2]);
  const double a = (11.0 * rA + -12.0 * gA + bA) / 11.0;
  const double b = (rA + gA - 2.0 * bA) / 9.0;
  return std::atan2(b, a);
}

// True when, moving in increasing angle from a, b comes before c.
bool areInCyclicOrder(double a, double b, double c) {
  return sanitizeRadians(b - a) < sanitizeRadians(c - a);
}

// Returns the point on the line from SOURCE to TARGET whose AXIS coordinate equals COORDINATE.
Vec3 setCoordinate(const Vec3& source, double coordinate, const Vec3& target, int axis) {
  const double t = (coordinate - source[axis]) / (target[axis] - source[axis]);
  return {source[0] + (target[0] - source[0]) * t, source[1] + (target[1] - source[1]) * t,
          source[2] + (target[2] - source[2]) * t};
}

bool isBounded(double x) { return 0.0 <= x && x <= 100.0; }

// The N-th vertex of the polygon in which the plane of luminance Y cuts the RGB cube, or
// (-1, -1, -1) when that edge of the cube does not meet the plane.
Vec3 nthVertex(double y, int n) {
  // n 0..3 solves red, 4..7 solve green and 8..11 solve blue, with the other two channels fixed at
  // 0 or 100. For example, y 50 with n 0 needs r = 50 / 0.2126 ≈ 235, which is out of range, so
  // none is returned.
  const double kR = kYFromLinrgb[0], kG = kYFromLinrgb[1], kB = kYFromLinrgb[2];
  const double coordA = n % 4 <= 1 ? 0.0 : 100.0;
  const double coordB = n % 2 == 0 ? 0.0 : 100.0;
  const Vec3 none = {-1.0, -1.0, -1.0};
  if (n < 4) {
    const double r = (y - coordA * kG - coordB * kB) / kR;
    return isBounded(r) ? Vec3{r, coordA, coordB} : none;
  }
  if (n < 8) {
    const double g = (y - coordB * kR - coordA * kB) / kG;
    return isBounded(g) ? Vec3{coordB, g, coordA} : none;
  }
  const double b = (y - coordA * kR - coordB * kG) / kB;
  return isBounded(b) ? Vec3{coordA, coordB, b} : none;
}

// Walks all 12 edges of the cube. The first vertex found seeds both ends, and the second goes to
// whichever side keeps the target hue between the ends. After that, a vertex replaces one end only
// if its hue lies between the current ends. The result is two vertices whose hue arc contains the
// target hue.
std::array<Vec3, 2> bisectToSegment(double y, double targetHue) {
  Vec3 left = {-1.0, -1.0, -1.0};
  Vec3 right = left;
  double leftHue = 0.0, rightHue = 0.0;
  bool initialized = false;
  bool uncut = true;
  for (int n = 0; n < 12; ++n) {
    const Vec3 mid = nthVertex(y, n);
    if (mid[0] < 0) continue;
    const double midHue = hueOf(mid);
    if (!initialized) {
      left = right = mid;
      leftHue = rightHue = midHue;
      initialized = true;
      continue;
    }
    if (uncut || areInCyclicOrder(leftHue, midHue, rightHue)) {
      uncut = false;
      if (areInCyclicOrder(leftHue, targetHue, midHue)) {
        right = mid;
        rightHue = midHue;
      } else {
        left = mid;
        leftHue = midHue;
      }
    }
  }
  return {left, right};
}

// The colour of luminance Y and the target hue on the surface of the RGB cube.
Vec3 bisectToLimit(double y, double targetHue) {
  // Refines the segment one channel at a time. Along each axis where the two ends differ, it runs
  // up to 8 bisection steps over the critical planes, stopping once the ends are at most one plane
  // apart. The midpoint of the final ends is returned.
  const auto& planes = SolverMatrices::get().criticalPlanes;
  auto [left, right] = bisectToSegment(y, targetHue);
  double leftHue = hueOf(left);
  for (int axis = 0; axis < 3; ++axis) {
    if (left[axis] == right[axis]) continue;
    int lPlane, rPlane;
    if (left[axis] < right[axis]) {
      // Plane indices are rounded outward from each end, so the search interval covers both ends.
      lPlane = static_cast<int>(std::floor(trueDelinearized(left[axis]) - 0.5));
      rPlane = static_cast<int>(std::ceil(trueDelinearized(right[axis]) - 0.5));
    } else {
      lPlane = static_cast<int>(std::ceil(trueDelinearized(left[axis]) - 0.5));
      rPlane = static_cast<int>(std::floor(trueDelinearized(right[axis]) - 0.5));
    }
    for (int i = 0; i < 8; ++i) {
      if (std::abs(rPlane - lPlane) <= 1) break;
      const int mPlane = static_cast<int>(std::floor((lPlane + rPlane) / 2.0));
      const Vec3 mid = setCoordinate(left, planes[mPlane], right, axis);
      const double midHue = hueOf(mid);
      if (areInCyclicOrder(leftHue, targetHue, midHue)) {
        right = mid;
        rPlane = mPlane;
      } else {
        left = mid;
        leftHue = midHue;
        lPlane = mPlane;
      }
    }
  }
  return {(left[0] + right[0]) / 2.0, (left[1] + right[1]) / 2.0, (left[2] + right[2]) / 2.0};
}

Argb argbFromLinrgb(const Vec3& linrgb) {
  return argbFromRgb(delinearized(linrgb[0]), delinearized(linrgb[1]), delinearized(linrgb[2]));
}

// Newton steps on J for the exact colour; 0 when it falls outside sRGB.
Argb findResultByJ(double hueRadians, double chroma, double y) {
  // Starts from the estimate J = 11·√Y and runs up to five Newton rounds. Each round maps J,
  // chroma and hue back to linear RGB through the inverse CAM16 path. A negative channel or a
  // non-positive luminance means the colour is not in sRGB, and the function then returns 0.
  const ViewingConditions& vc = ViewingConditions::standard();
  double j = std::sqrt(y) * 11.0;
  const double tInnerCoeff = 1.0 / std::pow(1.64 - std::pow(0.29, vc.n), 0.73);
  const double eHue = 0.25 * (std::cos(hueRadians + 2.0) + 3.8);
  const double p1 = eHue * (50000.0 / 13.0) * vc.nc * vc.ncb;
  const double hSin = std::sin(hueRadians);
  const double hCos = std::cos(hueRadians);
  for (int round = 0; round < 5; ++round) {
    const double jNormalized = j / 100.0;
    // Setting alpha to 0 for zero chroma or zero J avoids dividing by √0.
    const double alpha = chroma == 0.0 || j == 0.0 ? 0.0 : chroma / std::sqrt(jNormalized);
    const double t = std::pow(alpha * tInnerCoeff, 1.0 / 0.9);
    const double ac = vc.aw * std::pow(jNormalized, 1.0 / vc.c / vc.z);
    const double p2 = ac / vc.nbb;
    const double gamma = 23.0 * (p2 + 0.305) * t / (23.0 * p1 + 11.0 * t * hCos + 108.0 * t * hSin);
    const double a = gamma * hCos;
    const double b = gamma * hSin;
    const double rA = (460.0 * p2 + 451.0 * a + 288.0 * b) / 1403.0;
    const double gA = (460.0 * p2 - 891.0 * a - 261.0 * b) / 1403.0;
    const double bA = (460.0 * p2 - 220.0 * a - 6300.0 * b) / 1403.0;
    const Vec3 scaled = {inverseChromaticAdaptation(rA), inverseChromaticAdaptation(gA),
                         inverseChromaticAdaptation(bA)};
    const Vec3 linrgb = multiply(scaled, SolverMatrices::get().linrgbFromScaledDiscount);
    if (linrgb[0] < 0 || linrgb[1] < 0 || linrgb[2] < 0) return 0;
    const double fnj = kYFromLinrgb[0] * linrgb[0] + kYFromLinrgb[1] * linrgb[1] + kYFromLinrgb[2] * linrgb[2];
    if (fnj <= 0) return 0;
    // Accepts the result once Y is within 0.002 of the target, or after the fifth round. A channel
    // more than 0.01 above 100 still counts as out of gamut.
    if (round == 4 || std::abs(fnj - y) < 0.002) {
      if (linrgb[0] > 100.01 || linrgb[1] > 100.01 || linrgb[2] > 100.01) return 0;
      return argbFromLinrgb(linrgb);
    }
    // Newton step that assumes Y grows like J squared, so dY/dJ ≈ 2Y/J.
    j = j - (fnj - y) * j / (2.0 * fnj);
  }
  return 0;
}

}  // namespace

// Maps an 8-bit sRGB component to linear light on 0..100 through the sRGB transfer curve.
double linearized(int rgbComponent) {
  const double normalized = rgbComponent / 255.0;
  return normalized <= 0.040449936 ? normalized / 12.92 * 100.0
                                   : std::pow((normalized + 0.055) / 1.055, 2.4) * 100.0;
}

// Applies the inverse transfer, rounds half up and clamps to 0..255, so out-of-range linear values
// saturate.
int delinearized(double linearComponent) {
  const double normalized = linearComponent / 100.0;
  const double value = normalized <= 0.0031308 ? normalized * 12.92
                                               : 1.055 * std::pow(normalized, 1.0 / 2.4) - 0.055;
  return std::clamp(roundHalfUp(value * 255.0), 0, 255);
}

// Alpha is always 0xFF. Each channel is masked to 8 bits, so an out-of-range int wraps instead of
// clamping (256 becomes 0).
Argb argbFromRgb(int red, int green, int blue) {
  return 0xFF000000u | ((static_cast<Argb>(red) & 0xFF) << 16) | ((static_cast<Argb>(green) & 0xFF) << 8) |
         (static_cast<Argb>(blue) & 0xFF);
}

// Tone 50 gives Y about 18.4, and tone 100 gives 100.
double yFromLstar(double lstar) { return 100.0 * labInvf((lstar + 16.0) / 116.0); }

double lstarFromY(double y) { return labF(y / 100.0) * 116.0 - 16.0; }

// Only the RGB channels count; alpha is ignored.
double lstarFromArgb(Argb argb) {
  const double y = kYFromLinrgb[0] * linearized((argb >> 16) & 0xFF) +
                   kYFromLinrgb[1] * linearized((argb >> 8) & 0xFF) + kYFromLinrgb[2] * linearized(argb & 0xFF);
  return 116.0 * labF(y / 100.0) - 16.0;
}

// Repeats one component in all three channels, so the result is a grey of the given tone.
Argb argbFromLstar(double lstar) {
  const int component = delinearized(yFromLstar(lstar));
  return argbFromRgb(component, component, component);
}

// fmod keeps the sign, so negative values are lifted: -30 gives 330, and 725 gives 5.
double sanitizeDegrees(double degrees) {
  degrees = std::fmod(degrees, 360.0);
  if (degrees < 0) degrees += 360.0;
  return degrees;
}

// Runs the forward path under the standard conditions. Hues below 20.14 degrees are shifted by 360
// only for the eccentricity term, and chroma is alpha·√(J/100).
Cam16 Cam16::fromArgb(Argb argb) {
  const ViewingConditions& vc = ViewingConditions::standard();
  const Vec3 linrgb = {linearized((argb >> 16) & 0xFF), linearized((argb >> 8) & 0xFF), linearized(argb & 0xFF)};
  const Vec3 xyz = multiply(linrgb, kXyzFromLinrgb);
  const Vec3 cones = multiply(xyz, kConesFromXyz);
  Vec3 adapted{};
  for (int i = 0; i < 3; ++i) {
    const double discounted = vc.rgbD[i] * cones[i];
    const double factor = std::pow(vc.fl * std::abs(discounted) / 100.0, 0.42);
    adapted[i] = signum(discounted) * 400.0 * factor / (factor + 27.13);
  }
  const double a = (11.0 * adapted[0] + -12.0 * adapted[1] + adapted[2]) / 11.0;
  const double b = (adapted[0] + adapted[1] - 2.0 * adapted[2]) / 9.0;
  const double u = (20.0 * adapted[0] + 20.0 * adapted[1] + 21.0 * adapted[2]) / 20.0;
  const double p2 = (40.0 * adapted[0] + 20.0 * adapted[1] + adapted[2]) / 20.0;
  const double atanDegrees = std::atan2(b, a) * 180.0 / kPi;
  const double hue = atanDegrees < 0 ? atanDegrees + 360.0 : (atanDegrees >= 360.0 ? atanDegrees - 360.0 : atanDegrees);
  const double ac = p2 * vc.nbb;
  const double j = 100.0 * std::pow(ac / vc.aw, vc.c * vc.z);
  const double huePrime = hue < 20.14 ? hue + 360.0 : hue;
  const double eHue = 0.25 * (std::cos(huePrime * kPi / 180.0 + 2.0) + 3.8);
  const double p1 = 50000.0 / 13.0 * eHue * vc.nc * vc.ncb;
  const double t = p1 * std::sqrt(a * a + b * b) / (u + 0.305);
  const double alpha = std::pow(1.64 - std::pow(0.29, vc.n), 0.73) * std::pow(t, 0.9);
  Cam16 cam;
  cam.hue = hue;
  cam.j = j;
  cam.chroma = alpha * std::sqrt(j / 100.0);
  return cam;
}

// Chroma below 0.0001, or a tone within 0.0001 of either end, takes the grey path and ignores hue
// and chroma. Otherwise the exact colour is tried first. A 0 from findResultByJ cannot be confused
// with a real colour, because argbFromRgb always sets alpha to 0xFF; a 0 falls back to the gamut
// edge at the same luminance and hue.
Argb solveHct(double hueDegrees, double chroma, double lstar) {
  if (chroma < 0.0001 || lstar < 0.0001 || lstar > 99.9999) return argbFromLstar(lstar);
  const double hueRadians = sanitizeDegrees(hueDegrees) / 180.0 * kPi;
  const double y = yFromLstar(lstar);
  if (const Argb exact = findResultByJ(hueRadians, chroma, y); exact != 0) return exact;
  return argbFromLinrgb(bisectToLimit(y, hueRadians));
}

// Hue and chroma come from CAM16 and tone from L*; the ARGB value is stored as given.
Hct::Hct(Argb argb) : argb_(argb) {
  const Cam16 cam = Cam16::fromArgb(argb);
  hue_ = cam.hue;
  chroma_ = cam.chroma;
  tone_ = lstarFromArgb(argb);
}

Hct Hct::fromArgb(Argb argb) { return Hct(argb); }

// Hue, chroma and tone are measured again from the solved colour. They can therefore differ from
// the requested values when the chroma was out of gamut or through 8-bit rounding.
Hct Hct::from(double hue, double chroma, double tone) { return Hct(solveHct(hue, chroma, tone)); }

}  // namespace halvex::color
