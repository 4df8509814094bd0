#include "app/session/context_window.h"

namespace halvex {

qint64 modelContextLimit(const Json* entry) {
  if (!entry || !entry->is_object()) return kDefaultContext;
  auto found = entry->find("context_tokens");
  if (found == entry->end() || !found->is_number_integer()) return kDefaultContext;
  return found->get<qint64>();
}

}  // namespace halvex
