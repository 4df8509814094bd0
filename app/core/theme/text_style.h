#pragma once

// A text style as the screens describe it: sizes in logical pixels before the interface scale,
// the line height as a multiple of the size. Attributes left unset are inherited from whatever
// the style is applied over.

#include <QColor>
#include <QFont>
#include <QString>
#include <QStringList>
#include <optional>

namespace halvex {

struct TextStyle {
  std::optional<QString> family;
  std::optional<QStringList> fallbacks;
  std::optional<double> size;
  std::optional<int> weight;  // 100 .. 900
  std::optional<double> lineHeight;
  std::optional<double> letterSpacing;
  std::optional<QColor> color;

  // This style with every attribute that OTHER sets replaced by OTHER's.
  TextStyle merged(const TextStyle& other) const;
  bool operator==(const TextStyle& other) const = default;
};

// The family lists the styles name. "Noto Sans SC" is the interface font registered at start-up.
namespace fonts {
inline const QString kInterfaceFamily = QStringLiteral("Noto Sans SC");
// Fallbacks of the interface font and of chat text outside Windows.
const QStringList& cjkFallbacks();
// Fallbacks of chat text on Windows.
const QStringList& windowsFallbacks();
}  // namespace fonts

// The font of STYLE at TEXT_SCALE (the interface scale); a size left unset is 14.
// Sizes are logical pixels; the platform's own text scaling (its logical DPI) applies on top.
QFont fontFor(const TextStyle& style, double textScale = 1.0);
// The style's line height in logical pixels at TEXT_SCALE, or none when the style sets none.
std::optional<double> lineHeightPixels(const TextStyle& style, double textScale = 1.0);

}  // namespace halvex
