#pragma once

// The skills installed on this computer, as a turn offers them to the service.
// The skills settings provide them; until a window has them, no official skill counts as
// enabled (a send naming one is refused with a notice rather than sent unchecked) and nothing
// local is offered.

#include <QString>
#include <vector>

#include "app/core/api/json.h"

namespace halvex {

class InstalledSkills {
 public:
  virtual ~InstalledSkills() = default;
  virtual bool isSkillEnabled(const QString& skillId) const = 0;
  // Routing descriptions of the local skills, the disabled official skills.
  virtual Json localSkills() const = 0;
  virtual std::vector<QString> disabledOfficialSkills() const = 0;
};

}  // namespace halvex
