#pragma once

// JSON as the service and our stored records speak it: member order kept, 64-bit integers told
// apart from doubles.

#include <nlohmann/json.hpp>

namespace halvex {
using Json = nlohmann::ordered_json;
}
