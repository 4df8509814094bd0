/*
 * Reading and presenting the scheduled-task records the service sends. readTaskList and readRuns
 * check each answer member by member, and every failure goes through refuse, which throws
 * ResponseFormatError; the text helpers can then read checked members without type tests.
 * schedule, remaining and runTime turn specs, tasks and runs into card texts. instant is the
 * shared ISO 8601 parser for next_at and finished_at, and repeatChoices is the single table of
 * repeat values that both checkSpec and the labels use.
 */
#include "app/features/schedules/scheduled_task_records.h"

#include <QRegularExpression>

#include "app/core/api/api_failure.h"
#include "app/core/api/json_members.h"

namespace halvex::scheduled_tasks {

namespace {

// Microseconds per minute, hour and day; remaining converts its millisecond gap to microseconds
// before dividing by these.
constexpr qint64 kMinute = 60'000'000;
constexpr qint64 kHour = 3'600'000'000;
constexpr qint64 kDay = 86'400'000'000;

// Every format failure ends here, with its message prefixed so the source is recognisable.
[[noreturn]] void refuse(const std::string& what) { throw ResponseFormatError("scheduled tasks: " + what); }

// An absent member passes, as does an explicit null.
bool isTextOrNull(const Json& record, const char* key) {
  return !record.contains(key) || record[key].is_null() || record[key].is_string();
}

bool isRepeatValue(const std::string& value) {
  for (const RepeatChoice& choice : repeatChoices()) {
    if (value == choice.value) return true;
  }
  return false;
}

void checkSpec(const Json& spec, const std::string& owner) {
  if (!spec.is_object()) refuse(owner + ": spec is no map");
  for (const char* key : {"title", "prompt", "model", "skill", "date", "until"}) {
    if (!isTextOrNull(spec, key)) refuse(owner + ": spec." + key + " is no text");
  }
  // A present repeat must be the text of one of the eight repeat values; an absent repeat is
  // allowed.
  if (spec.contains("repeat") && !(spec["repeat"].is_string() && isRepeatValue(spec["repeat"].get<std::string>()))) {
    refuse(owner + ": spec.repeat is none of the repeat values");
  }
  // At least five characters, so that schedule's left(5) yields the hour and minute; longer text
  // such as "08:30:00" passes.
  if (spec.contains("time") && !(spec["time"].is_string() && QString::fromStdString(spec["time"].get<std::string>()).size() >= 5)) {
    refuse(owner + ": spec.time is no HH:MM text");
  }
  const QString repeat = specText(spec, "repeat");
  // The weekday is checked only for weekly specs and only when present; other repeats may carry
  // any weekday value.
  if (repeat == QLatin1String("weekly") && spec.contains("weekday")) {
    const auto weekday = jsonInteger(spec, "weekday");
    if (!weekday || *weekday < 1 || *weekday > 7) refuse(owner + ": spec.weekday is no day from 1 to 7");
  }
  // A null interval is allowed, as is an absent one; only a present non-null value must be a whole
  // number.
  if (repeat == QLatin1String("interval") && spec.contains("intervalMinutes") && !spec["intervalMinutes"].is_null() &&
      !jsonInteger(spec, "intervalMinutes")) {
    refuse(owner + ": spec.intervalMinutes is no whole number");
  }
}

}  // namespace

const std::vector<RepeatChoice>& repeatChoices() {
  // Built once on first use; this order is the order of the filter menu and the repeat choice.
  static const std::vector<RepeatChoice> choices{
      {"interval", QStringLiteral("间隔")}, {"once", QStringLiteral("单次")},     {"daily", QStringLiteral("每天")},
      {"weekly", QStringLiteral("每周")},   {"biweekly", QStringLiteral("每双周")}, {"monthly", QStringLiteral("每月")},
      {"yearly", QStringLiteral("每年")},   {"weekdays", QStringLiteral("工作日")},
  };
  return choices;
}

QString repeatLabel(const QString& value) {
  for (const RepeatChoice& choice : repeatChoices()) {
    if (value == QLatin1String(choice.value)) return choice.label;
  }
  return {};
}

QString weekdayLabel(qint64 weekday) {
  static const QStringList labels{QStringLiteral("周一"), QStringLiteral("周二"), QStringLiteral("周三"),
                                  QStringLiteral("周四"), QStringLiteral("周五"), QStringLiteral("周六"),
                                  QStringLiteral("周日")};
  // Example: 3 gives "周三"; 0 or 8 gives empty text.
  return weekday >= 1 && weekday <= 7 ? labels[int(weekday - 1)] : QString();
}

bool isEnabled(const Json& task) { return task.is_object() && task.contains("enabled") && task["enabled"] == true; }

bool isWaitingToRun(const Json& task) {
  return task.is_object() && task.contains("manual_at") && !task["manual_at"].is_null();
}

QString taskId(const Json& task) { return jsonTextOrEmpty(task, "id"); }

const Json& specOf(const Json& record) {
  // A static empty map, so the returned reference stays valid after the call returns.
  static const Json empty = Json::object();
  if (record.is_object() && record.contains("spec") && record["spec"].is_object()) return record["spec"];
  return empty;
}

QString specText(const Json& spec, const char* key) { return jsonTextOrEmpty(spec, key); }

std::vector<Json> rows(const Json& value) {
  if (!value.is_array()) refuse("a list is no list");
  std::vector<Json> result;
  result.reserve(value.size());
  for (const Json& row : value) {
    // A single non-map row rejects the whole answer, not just that row.
    if (!row.is_object()) refuse("a list holds something that is no map");
    result.push_back(row);
  }
  return result;
}

TaskList readTaskList(const Json& data) {
  if (!data.is_object()) refuse("the list answer is no map");
  // Missing tasks or presets read as empty lists, but present ones must be lists of maps.
  TaskList list{rows(data.contains("tasks") ? data["tasks"] : Json::array()),
                rows(data.contains("presets") ? data["presets"] : Json::array())};
  for (const Json& task : list.tasks) {
    const QString id = taskId(task);
    if (id.isEmpty()) refuse("a task has no id");
    const std::string owner = "task " + id.toStdString();
    if (!task.contains("spec")) refuse(owner + ": no spec");
    checkSpec(task["spec"], owner);
    if (!isTextOrNull(task, "conversation_id")) refuse(owner + ": conversation_id is no text");
    // A present, non-null next_at must parse as an instant; remaining treats an unparsable or
    // missing one as paused.
    if (task.contains("next_at") && !task["next_at"].is_null() && !instant(jsonText(task["next_at"]))) {
      refuse(owner + ": next_at is no ISO 8601 time");
    }
  }
  // A preset without a spec is checked as an empty map, which passes every check.
  for (const Json& preset : list.presets) checkSpec(preset.contains("spec") ? preset["spec"] : Json::object(), "a preset");
  return list;
}

std::vector<Json> readRuns(const Json& data) {
  std::vector<Json> runs = rows(data);
  for (const Json& run : runs) {
    if (!run.contains("status") || !run["status"].is_string()) refuse("a run has no status text");
    if (!isTextOrNull(run, "detail")) refuse("a run's detail is no text");
    // A missing finished_at reads as "", which instant rejects, so every kept run has a readable
    // time.
    if (!instant(jsonTextOrEmpty(run, "finished_at"))) refuse("a run has no ISO 8601 finished_at");
  }
  return runs;
}

QString schedule(const Json& spec) {
  // An absent repeat reads as daily, the same default that workingSpec uses.
  const QString repeat = spec.contains("repeat") ? specText(spec, "repeat") : QStringLiteral("daily");
  if (repeat == QLatin1String("interval")) {
    const auto minutes = jsonInteger(spec, "intervalMinutes");
    // A missing interval reads as its field does before a number is typed.
    return QStringLiteral("每 ") + (minutes ? QString::number(*minutes) : QStringLiteral("-")) + QStringLiteral(" 分钟");
  }
  QString lead;
  if (repeat == QLatin1String("weekly")) {
    // An absent weekday shows as 1 ("周一"); a present non-integer becomes 0, whose label is empty.
    lead = weekdayLabel(spec.contains("weekday") ? jsonInteger(spec, "weekday").value_or(0) : 1);
  } else if (repeat == QLatin1String("once")) {
    lead = specText(spec, "date");
  } else {
    lead = repeatLabel(repeat);
  }
  // Example: {"repeat":"monthly","time":"08:30:00"} gives "每月 08:30", and an absent time gives "…
  // 09:00".
  const QString time = spec.contains("time") ? specText(spec, "time") : QStringLiteral("09:00");
  return lead + QLatin1Char(' ') + time.left(5);
}

QString remaining(const Json& task, const QDateTime& now) {
  // The order decides: a task waiting to run shows "等待运行" even when it is paused, and a missing
  // next run reads as paused.
  if (isWaitingToRun(task)) return QStringLiteral("等待运行");
  if (!isEnabled(task)) return QStringLiteral("已暂停");
  const auto next = instant(jsonTextOrEmpty(task, "next_at"));
  if (!next) return QStringLiteral("已暂停");
  // Example: 90 minutes ahead is 5,400,000,000 µs, so left / kHour is 1 and left / kDay is 0,
  // giving "1小时后执行". 45 minutes gives "45分钟后执行", and 30 hours gives "1天后执行".
  const qint64 left = now.msecsTo(*next) * 1000;
  // A next run in the past yields a zero or negative quotient, which also shows "即将执行".
  if (left / kMinute < 1) return QStringLiteral("即将执行");
  if (left / kHour < 1) return QString::number(left / kMinute) + QStringLiteral("分钟后执行");
  if (left / kDay >= 1) return QString::number(left / kDay) + QStringLiteral("天后执行");
  return QString::number(left / kHour) + QStringLiteral("小时后执行");
}

QString presetIcon(const QString& title) {
  static const std::pair<QString, QString> icons[] = {
      {QStringLiteral("新闻"), QStringLiteral("newspaper")}, {QStringLiteral("英语"), QStringLiteral("languages")},
      {QStringLiteral("故事"), QStringLiteral("moon")},      {QStringLiteral("电影"), QStringLiteral("film")},
      {QStringLiteral("提醒"), QStringLiteral("alarm-clock")}, {QStringLiteral("壁纸"), QStringLiteral("image")},
  };
  // The first word in table order that the title contains wins; no match gives the calendar icon.
  for (const auto& [word, icon] : icons) {
    if (title.contains(word)) return icon;
  }
  return QStringLiteral("calendar-range");
}

QString date(const QDate& day) { return day.toString(QStringLiteral("yyyy-MM-dd")); }

// Shifting UTC by 28,800 s (8 hours) before taking the date: 17:00 UTC falls on the following
// calendar day.
QDate today(const QDateTime& now) { return now.toUTC().addSecs(28'800).date(); }

std::optional<QDateTime> instant(const QString& text) {
  // Text shorter than a full YYYY-MM-DD cannot be an instant, so it is rejected without parsing.
  if (text.size() < 10) return std::nullopt;
  QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
  if (!parsed.isValid()) {
    // Qt reads at most milliseconds: drop further fraction digits (the service writes microseconds).
    static const QRegularExpression fraction(QStringLiteral("(\\.\\d{3})\\d+"));
    QString trimmed = text;
    // Example: ".123456" becomes ".123"; the time zone suffix after the digits is kept.
    trimmed.replace(fraction, QStringLiteral("\\1"));
    parsed = QDateTime::fromString(trimmed, Qt::ISODateWithMs);
  }
  if (!parsed.isValid()) return std::nullopt;
  return parsed;
}

QString runTime(const Json& run) {
  const auto finished = instant(jsonTextOrEmpty(run, "finished_at"));
  if (!finished) return {};
  // The instant is shown in this computer's local time zone, unlike today, which uses UTC+8.
  return finished->toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

}  // namespace halvex::scheduled_tasks
