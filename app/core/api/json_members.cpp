/*
 * Reads single members of service JSON without letting a missing member or a wrong type throw. A
 * shared lookup returns null for a non-object or an absent member, and each reader checks the type
 * before calling get. Whole numbers pass through jsonWholeNumber, which range-checks unsigned
 * values and integral doubles against qint64.
 */
#include "app/core/api/json_members.h"

#include <cmath>
#include <limits>

namespace halvex {

namespace {

const Json* member(const Json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(name);
  return found == object.end() ? nullptr : &*found;
}

}  // namespace

QString jsonText(const Json& value) {
  if (!value.is_string()) return {};
  // get_ref reads the stored string in place instead of copying it out first.
  return QString::fromStdString(value.get_ref<const std::string&>());
}

std::optional<QString> jsonText(const Json& object, const char* name) {
  const Json* found = member(object, name);
  if (!found || !found->is_string()) return std::nullopt;
  return QString::fromStdString(found->get_ref<const std::string&>());
}

QString jsonTextOrEmpty(const Json& object, const char* name) { return jsonText(object, name).value_or(QString()); }

std::optional<QString> jsonScalarText(const Json& object, const char* name) {
  const Json* found = member(object, name);
  if (!found) return std::nullopt;
  if (found->is_string()) return QString::fromStdString(found->get_ref<const std::string&>());
  // Unsigned is tested before signed because nlohmann also reports an unsigned value as an
  // integer.
  if (found->is_number_unsigned()) return QString::number(found->get<std::uint64_t>());
  if (found->is_number_integer()) return QString::number(found->get<qint64>());
  // Other numbers come out as dump writes them, for example 1.5 as "1.5".
  if (found->is_number()) return QString::fromStdString(found->dump());
  return std::nullopt;
}

std::optional<qint64> jsonWholeNumber(const Json& value) {
  constexpr auto kMaximum = std::numeric_limits<qint64>::max();
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    // Example: 9223372036854775808 (2^63) is above kMaximum and reads as none.
    if (number > static_cast<std::uint64_t>(kMaximum)) return std::nullopt;
    return static_cast<qint64>(number);
  }
  if (value.is_number_integer()) return value.get<qint64>();
  if (!value.is_number_float()) return std::nullopt;
  const double number = value.get<double>();
  // 2^63 is the first double past the range; the lowest value, -2^63, is exactly a double.
  constexpr double kPastTheTop = 9223372036854775808.0;
  // Example: 3.0 passes as 3, 2.5 fails the trunc test, and 9.3e18 fails the top bound.
  if (!std::isfinite(number) || number != std::trunc(number) || number >= kPastTheTop || number < -kPastTheTop) {
    return std::nullopt;
  }
  return static_cast<qint64>(number);
}

std::optional<qint64> jsonInteger(const Json& object, const char* name) {
  const Json* found = member(object, name);
  // Integral doubles are refused here; values that pass still get jsonWholeNumber's unsigned range
  // check.
  if (!found || !found->is_number_integer()) return std::nullopt;
  return jsonWholeNumber(*found);
}

std::optional<qint64> jsonCount(const Json& object, const char* name) {
  const Json* found = member(object, name);
  if (!found) return std::nullopt;
  const auto number = jsonWholeNumber(*found);
  // Zero is a valid count, and any negative value reads as none.
  if (!number || *number < 0) return std::nullopt;
  return number;
}

}  // namespace halvex
