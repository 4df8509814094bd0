#pragma once

// The records of the scheduled tasks that the service keeps and runs, and the texts the page
// makes of them. Records stay the service's JSON maps: the client reads the members it needs and
// passes every other member through unchanged. Each record is checked when its answer arrives, so
// that nothing below reads a member of the wrong type.

#include <QDate>
#include <QDateTime>
#include <QString>
#include <optional>
#include <vector>

#include "app/core/api/json.h"

namespace halvex::scheduled_tasks {

struct RepeatChoice {
  const char* value;
  QString label;
};

// The eight repeat values, in the order of the filter menu and the repeat choice.
const std::vector<RepeatChoice>& repeatChoices();
// The label of VALUE, empty for a value that is none of the eight.
QString repeatLabel(const QString& value);
// "周一" … "周日" for 1 … 7; empty outside.
QString weekdayLabel(qint64 weekday);

// A task is switched on only when `enabled` is the JSON value true.
bool isEnabled(const Json& task);
bool isWaitingToRun(const Json& task);  // `manual_at` present and not null
QString taskId(const Json& task);
const Json& specOf(const Json& record);  // the `spec` map, or an empty map
QString specText(const Json& spec, const char* key);

// VALUE as a list of maps; throws ResponseFormatError when it is no list or holds anything else.
std::vector<Json> rows(const Json& value);

// The list answer, checked member by member (ids, spec types, times, repeat values, next runs);
// throws ResponseFormatError for the first member that breaks its form.
struct TaskList {
  std::vector<Json> tasks;
  std::vector<Json> presets;
};
TaskList readTaskList(const Json& data);
// The run-history answer; every run carries `status` and `finished_at` as ISO 8601 text.
std::vector<Json> readRuns(const Json& data);

// The schedule text of a card: "每 90 分钟", "周三 09:00", "2026-05-01 08:00", "每月 08:30".
QString schedule(const Json& spec);
// The countdown of a card at NOW: "等待运行", "已暂停", "即将执行", "5分钟后执行", …
QString remaining(const Json& task, const QDateTime& now);
// The icon of a preset tile, chosen from the words of its title.
QString presetIcon(const QString& title);
// DAY as YYYY-MM-DD.
QString date(const QDate& day);
// The calendar day in UTC+8 at NOW, whatever this computer's own time zone.
QDate today(const QDateTime& now);
// An ISO 8601 date-time text read as an instant; none when it is not one.
std::optional<QDateTime> instant(const QString& text);
// A run's `finished_at` in local time as YYYY-MM-DD HH:MM.
QString runTime(const Json& run);

}  // namespace halvex::scheduled_tasks
