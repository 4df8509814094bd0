#pragma once

// The message a piece of work was refused with, or "<done>" when it went through.

#include <QString>
#include <functional>

#include "app/core/api/local_failure.h"

namespace halvex::testing {

inline QString refusalOf(const std::function<void()>& work) {
  try {
    work();
  } catch (const LocalFailure& failure) {
    return failure.message();
  }
  return QStringLiteral("<done>");
}

}  // namespace halvex::testing
