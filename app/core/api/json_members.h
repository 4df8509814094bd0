#pragma once

// Reading single members of service JSON without trusting their type: an absent member, a member
// of another type and a value that does not fit all read as "none" instead of throwing or
// converting out of range.

#include <QString>

#include <cstdint>
#include <optional>

#include "app/core/api/json.h"

namespace halvex {

// VALUE's text when it is a string, empty otherwise.
QString jsonText(const Json& value);

// The string member NAME of OBJECT; none when OBJECT is no object or the member is absent or no
// string.
std::optional<QString> jsonText(const Json& object, const char* name);

// The same, with empty text for none.
QString jsonTextOrEmpty(const Json& object, const char* name);

// The member NAME as text when it is a string or a number (integers as written, other numbers as
// JSON writes them); none for any other value or none at all.
std::optional<QString> jsonScalarText(const Json& object, const char* name);

// VALUE as a whole number of 64 bits: an integer, or a double that is finite and integral, in the
// range of qint64. None otherwise (text, 1.5, 1e300, NaN, an unsigned above the range).
std::optional<qint64> jsonWholeNumber(const Json& value);

// The member NAME of OBJECT when it is written as an integer in the range of qint64 (no doubles).
std::optional<qint64> jsonInteger(const Json& object, const char* name);

// The member NAME of OBJECT as a whole number that is not negative, as jsonWholeNumber reads it.
std::optional<qint64> jsonCount(const Json& object, const char* name);

}  // namespace halvex
