#pragma once

// The window or control a step named is gone (closed, replaced, or no longer in its tree): the
// assistant must list the windows again.

#include "app/core/api/local_failure.h"

namespace halvex::desktop {

class WindowUnavailable : public FormatFailure {
 public:
  WindowUnavailable() : FormatFailure(QStringLiteral("窗口已变化，请重新查找窗口")) {}
};

}  // namespace halvex::desktop
