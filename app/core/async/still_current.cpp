/*
 * Records each generation's value when work starts. Later it reports the work as current only
 * while the owner lives and no recorded generation has moved.
 */
#include "app/core/async/still_current.h"

namespace halvex {

StillCurrent::StillCurrent(const QObject* owner, std::initializer_list<const Generation*> generations)
    : owner_(owner) {
  seen_.reserve(generations.size());
  for (const Generation* generation : generations) seen_.emplace_back(generation, generation->value());
}

bool StillCurrent::isCurrent() const {
  if (!owner_) return false;
  for (const auto& [generation, value] : seen_) {
    if (generation->value() != value) return false;
  }
  return true;
}

}  // namespace halvex
