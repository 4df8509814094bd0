/*
 * Reads a model's context limit from its catalogue entry and snaps a stored window down to an
 * offered option.
 */
#include "app/session/context_window.h"

namespace halvex {

qint64 modelContextLimit(const Json* entry) {
  if (!entry || !entry->is_object()) return kDefaultContext;
  auto found = entry->find("context_tokens");
  if (found == entry->end() || !found->is_number_integer()) return kDefaultContext;
  return found->get<qint64>();
}

qint64 selectedContext(std::optional<qint64> window) {
  const qint64 wanted = window.value_or(kDefaultContext);
  qint64 chosen = kDefaultContext;
  for (qint64 option : kContextOptions) {
    // Example: 700000 gives 600000, and 100000 gives 300000 because chosen starts at the default.
    if (option <= wanted) chosen = option;
  }
  return chosen;
}

}  // namespace halvex
