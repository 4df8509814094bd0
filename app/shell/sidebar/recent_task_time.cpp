/*
 * Turns a task record's timestamp into the sidebar's relative-age text. recentTaskMoment picks the
 * moment once, and recentTaskTime measures it against a caller-supplied now, so a clock can
 * re-render the text without reading the record again.
 */
#include "app/shell/sidebar/recent_task_time.h"

namespace halvex {

namespace {

std::optional<QDateTime> parsed(const Json& record, const char* key) {
  const auto found = record.find(key);
  if (found == record.end() || !found->is_string()) return std::nullopt;
  const QString text = QString::fromStdString(found->get<std::string>());
  // Text with fractional seconds parses under the first form, and text without them under the
  // second. Anything else, including an empty string, gives no moment.
  QDateTime moment = QDateTime::fromString(text, Qt::ISODateWithMs);
  if (!moment.isValid()) moment = QDateTime::fromString(text, Qt::ISODate);
  if (!moment.isValid()) return std::nullopt;
  return moment;
}

}  // namespace

std::optional<QDateTime> recentTaskMoment(const Json& record) {
  if (!record.is_object()) return std::nullopt;
  // An unreadable `updated_at` falls back to `created_at`, as a missing one does.
  if (auto updated = parsed(record, "updated_at")) return updated;
  return parsed(record, "created_at");
}

QString recentTaskTime(const std::optional<QDateTime>& moment, const QDateTime& now) {
  if (!moment) return {};
  constexpr qint64 kMinute = 60'000;
  constexpr qint64 kHour = 60 * kMinute;
  constexpr qint64 kDay = 24 * kHour;
  // A moment later than now gives a negative age, which the first branch reads as the newest case.
  const qint64 age = moment->msecsTo(now);
  if (age < kMinute) return QStringLiteral("刚刚");
  // Each bucket truncates by integer division, so 119 minutes reads as 1 hour and 47 hours as 1
  // day.
  if (age < kHour) return QString::number(age / kMinute) + QStringLiteral("分钟前");
  if (age < kDay) return QString::number(age / kHour) + QStringLiteral("小时前");
  if (age < 30 * kDay) return QString::number(age / kDay) + QStringLiteral("天前");
  // From 30 days on, the local calendar month and day are shown with no year.
  const QDate local = moment->toLocalTime().date();
  return QString::number(local.month()) + QStringLiteral("月") + QString::number(local.day()) + QStringLiteral("日");
}

}  // namespace halvex
