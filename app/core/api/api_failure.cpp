/*
 * Stores a failed call's user sentence and details, keeping a UTF-8 copy for what();
 * serviceMessageOr sorts the exception in flight by rethrowing it.
 */
#include "app/core/api/api_failure.h"

namespace halvex {

ApiFailure::ApiFailure(QString message, Details details)
    : message_(std::move(message)), details_(std::move(details)), utf8_(message_.toStdString()) {}

bool ApiFailure::isConnectionLost() const {
  return details_.code && *details_.code == QLatin1String(kConnectionLost);
}

QString serviceMessageOr(const QString& fallback) {
  try {
    throw;
  } catch (const ApiFailure& failure) {
    return failure.message();
  } catch (...) {
    return fallback;
  }
}

}  // namespace halvex
