/*
 * Formats doubles as the shortest decimal that reads back as the same value: std::to_chars gives
 * the shortest scientific digits, which are then laid out in plain or exponential form. The
 * compact form trims a trailing ".0".
 */
#include "app/features/chat/reply/number_text.h"

#include <charconv>
#include <cmath>
#include <string>

namespace halvex {

QString shortestNumberText(double value) {
  if (std::isnan(value)) return QStringLiteral("NaN");
  if (std::isinf(value)) return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
  // This also catches -0.0, which prints as "0.0" without a sign.
  if (value == 0) return QStringLiteral("0.0");
  // The shortest round-trip digits, then laid out the way the service's own number text is.
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::scientific);
  const std::string scientific(buffer, result.ptr);
  const size_t e = scientific.find('e');
  std::string digits = scientific.substr(0, e);
  // "1.2345e+03" yields the digits "12345" and the exponent 3, since stoi reads "+03" as 3.
  if (digits.size() > 1) digits.erase(1, 1);  // the point after the first digit
  const int exponent = std::stoi(scientific.substr(e + 1));
  const double magnitude = std::fabs(value);
  std::string text;
  if (magnitude >= 1e-6 && magnitude < 1e21) {
    const int pointAt = exponent + 1;  // digits before the point
    // 0.00025 comes as "2.5e-04": pointAt is -3, giving "0.00025".
    if (pointAt <= 0) {
      text = "0." + std::string(static_cast<size_t>(-pointAt), '0') + digits;
    } else if (pointAt >= static_cast<int>(digits.size())) {
      // 1200 comes as "1.2e+03": pointAt 4 pads "12" to "1200.0".
      text = digits + std::string(static_cast<size_t>(pointAt) - digits.size(), '0') + ".0";
    } else {
      text = digits.substr(0, static_cast<size_t>(pointAt)) + "." + digits.substr(static_cast<size_t>(pointAt));
    }
  } else {
    text = digits.substr(0, 1);
    if (digits.size() > 1) text += "." + digits.substr(1);
    text += exponent < 0 ? "e-" : "e+";
    text += std::to_string(std::abs(exponent));
  }
  if (value < 0) text.insert(0, "-");
  return QString::fromStdString(text);
}

QString compactNumberText(double value) {
  QString text = shortestNumberText(value);
  // Only the exact ".0" ending is trimmed, so "2.5" and "1e+21" are kept whole.
  if (text.endsWith(QLatin1String(".0"))) text.chop(2);
  return text;
}

}  // namespace halvex
