#pragma once

// Reading JSON text that comes from outside (service answers, event lines, stored records) into
// Json: member order kept, in time linear in the text, and without ever throwing a JSON
// exception at the caller.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/api/json.h"

namespace halvex {

// Deeper nesting is refused: the service's documents are a few levels deep, and copying, comparing
// or writing a document recurses once per level, so a hostile one nested millions deep would
// exhaust the stack wherever it is used.
inline constexpr std::size_t kMaximumJsonDepth = 512;

// The document in TEXT, or none when TEXT is not one well-formed JSON document (bytes that are not
// UTF-8, a NUL byte, a number outside the range of a double, nesting past kMaximumJsonDepth
// included); then
// WHY_NOT, when given, says why. A member that appears twice keeps its first place and its last
// value.
std::optional<Json> parseJson(std::string_view text, std::string* whyNot = nullptr);

}  // namespace halvex
