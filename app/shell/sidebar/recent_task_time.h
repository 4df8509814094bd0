#pragma once

// The relative time of a recent-task row: "刚刚", minutes, hours, days, then the local month and
// day, from the record's `updated_at` or else its `created_at`.

#include <QDateTime>
#include <QString>
#include <optional>

#include "app/core/api/json.h"

namespace halvex {

// The time a row's age is measured from; none when neither field reads as ISO-8601.
std::optional<QDateTime> recentTaskMoment(const Json& record);
// The text for a row last active at MOMENT, seen at NOW; empty without a moment.
QString recentTaskTime(const std::optional<QDateTime>& moment, const QDateTime& now);

}  // namespace halvex
