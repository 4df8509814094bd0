#pragma once

// The context windows a conversation can choose and the limit a model's catalogue entry sets.

#include <QtGlobal>
#include <array>
#include <optional>

#include "app/core/api/json.h"

namespace halvex {

inline constexpr std::array<qint64, 3> kContextOptions{300000, 600000, 1000000};
inline constexpr qint64 kDefaultContext = 300000;

// The entry's context_tokens when it is an integer, else 300000 (also without an entry).
qint64 modelContextLimit(const Json* entry);

// The largest option not above WINDOW (none counts as 300000), at least 300000: a stored window
// is shown and sent as one of the options.
qint64 selectedContext(std::optional<qint64> window);

}  // namespace halvex
