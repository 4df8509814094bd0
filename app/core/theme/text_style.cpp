/*
 * Merges text styles attribute by attribute and turns a style into a QFont and a pixel line height
 * at a given interface scale. Both conversions fall back to a size of 14 when the style sets none,
 * so a style's line height always matches the font it produces.
 */
#include "app/core/theme/text_style.h"

namespace halvex {

// Each attribute that OTHER sets wins, even one equal to this style's; attributes OTHER leaves
// unset keep this style's value, so merging an empty style returns a copy.
TextStyle TextStyle::merged(const TextStyle& other) const {
  TextStyle result = *this;
  if (other.family) result.family = other.family;
  if (other.fallbacks) result.fallbacks = other.fallbacks;
  if (other.size) result.size = other.size;
  if (other.weight) result.weight = other.weight;
  if (other.lineHeight) result.lineHeight = other.lineHeight;
  if (other.letterSpacing) result.letterSpacing = other.letterSpacing;
  if (other.color) result.color = other.color;
  return result;
}

namespace fonts {

const QStringList& cjkFallbacks() {
  static const QStringList list = {QStringLiteral("Microsoft YaHei UI"), QStringLiteral("Microsoft YaHei"),
                                   QStringLiteral("PingFang SC"), QStringLiteral("Noto Sans CJK SC"),
                                   QStringLiteral("sans-serif")};
  return list;
}

const QStringList& windowsFallbacks() {
  static const QStringList list = {QStringLiteral("Segoe UI"),        QStringLiteral("Helvetica Neue"),
                                   QStringLiteral("Arial"),           QStringLiteral("Noto Sans SC"),
                                   QStringLiteral("Microsoft YaHei"), QStringLiteral("Segoe UI Emoji"),
                                   QStringLiteral("sans-serif")};
  return list;
}

}  // namespace fonts

// Example: size 16 at scale 1.25 gives 16 × 1.25 × 0.75 = 15 points, which shows as 20 logical
// pixels at 96 DPI.
QFont fontFor(const TextStyle& style, double textScale) {
  QFont font;
  QStringList families;
  // The family comes first and the fallbacks after it, so Qt tries them in that order; a style
  // without fallbacks gets the CJK list here, never the Windows one.
  families << style.family.value_or(fonts::kInterfaceFamily);
  families << style.fallbacks.value_or(fonts::cjkFallbacks());
  font.setFamilies(families);
  // Points at 72 per 96 logical pixels: fractional sizes survive, and a platform that reports a
  // larger logical DPI (its text scaling) enlarges the text on top of the interface scale.
  font.setPointSizeF(style.size.value_or(14.0) * textScale * 0.75);
  if (style.weight) font.setWeight(static_cast<QFont::Weight>(*style.weight));
  // Letter spacing is scaled like the size but not converted to points, because AbsoluteSpacing
  // takes pixels.
  if (style.letterSpacing) font.setLetterSpacing(QFont::AbsoluteSpacing, *style.letterSpacing * textScale);
  return font;
}

std::optional<double> lineHeightPixels(const TextStyle& style, double textScale) {
  if (!style.lineHeight) return std::nullopt;
  // The result is a multiple of the size in logical pixels, with no 0.75 factor: a line height of
  // 1.5 with an unset size at scale 2 gives 1.5 × 14 × 2 = 42.
  return *style.lineHeight * style.size.value_or(14.0) * textScale;
}

}  // namespace halvex
