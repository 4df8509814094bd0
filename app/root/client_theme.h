#pragma once

// What the root makes of the preference map: the light and dark themes (clientTheme), which of
// them shows, the locale, and the interface text scale from the chat font size.

#include <QLocale>
#include <QString>
#include <optional>

#include "app/core/api/api_client.h"
#include "app/core/theme/app_appearance.h"
#include "app/core/theme/app_theme.h"

namespace halvex {

// A preference as text; none when absent or not a JSON string.
std::optional<QString> textPreference(const Preferences& preferences, const QString& name);

// The light ("浅色") or tinted tone of the light scheme's low surface container, from `theme`.
QRgb panelToneOf(const std::optional<QString>& theme);

// The theme for the present preferences, light or dark. The target platform, text scale and
// motion setting are the caller's to set.
AppTheme clientTheme(const Preferences& preferences, bool dark = false);

// Light or dark, from the theme mode and (when it follows the system) the system's brightness.
Brightness shownBrightness(const Preferences& preferences, Brightness system);

// Chinese, unless `language` is "跟随系统": then the system's locale, resolved to the supported
// ones (English for an English system, Chinese for any other).
QLocale localeOf(const Preferences& preferences, const QLocale& system);

// The interface text scale over the platform's own: interfaceScale of the chat font size.
class InterfaceTextScaler {
 public:
  InterfaceTextScaler(double baseFactor, double factor) : baseFactor_(baseFactor), factor_(factor) {}
  static InterfaceTextScaler forChatFontSize(int chatFontSize, double baseFactor = 1.0);

  double factor() const { return factor_; }
  // The platform's scaling of FONT_SIZE × factor.
  double scale(double fontSize) const { return fontSize * factor_ * baseFactor_; }
  double textScaleFactor() const { return scale(15.0) / 15.0; }
  // A factor of exactly 1 leaves the platform's scaling untouched.
  bool changesText() const { return factor_ != 1.0; }

 private:
  double baseFactor_;
  double factor_;
};

}  // namespace halvex
