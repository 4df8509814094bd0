#pragma once

// A yes/no member of service JSON read without trusting its type.

#include "app/core/api/json.h"

namespace halvex {

// The member NAME of OBJECT is the boolean true; absent, false and any other value are not.
inline bool jsonIsTrue(const Json& object, const char* name) {
  if (!object.is_object()) return false;
  const auto found = object.find(name);
  return found != object.end() && found->is_boolean() && found->get<bool>();
}

}  // namespace halvex
