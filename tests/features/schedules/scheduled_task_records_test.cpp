// The texts a scheduled task shows (schedule, countdown, run time, preset icon, today in UTC+8)
// on this machine's local time, and the checks every service record passes before it is used.

#include <gtest/gtest.h>

#include <ctime>

#include "app/core/api/api_failure.h"
#include "app/features/schedules/scheduled_task_records.h"
#include "tests/support/scoped_environment.h"

namespace halvex::testing {
namespace {

using namespace scheduled_tasks;

// Every instant string passed here must parse; the optional is dereferenced unchecked.
QDateTime at(const char* iso) { return *instant(QString::fromUtf8(iso)); }

// The local zone as TZ names it, for the length of a test.
class LocalZone {
 public:
  // tzset makes the C library read the changed TZ so local-time conversions use the new zone.
  explicit LocalZone(const char* zone) : zone_("TZ", QString::fromUtf8(zone)) { tzset(); }
  ~LocalZone() { tzset(); }

 private:
  // Restores TZ to what it was when the LocalZone goes away.
  ScopedEnvironment zone_;
};

// Cases are checked in order of the rules. A manual run waiting wins over being disabled. Anything
// but JSON true, or a missing or null next_at, counts as paused. A time due within a minute or
// already past reads "即将执行". Minutes, hours and days are floored, so 59:59 is 59 minutes and 47
// hours is 1 day.
TEST(ScheduledTaskTexts, CountdownFollowsTheOrderOfItsRules) {
  const QDateTime now = at("2026-06-10T12:00:00Z");
  const Json enabled{{"enabled", true}};
  // Builds an enabled task due at the given instant.
  const auto due = [&](const char* next) {
    Json task = enabled;
    task["next_at"] = next;
    return task;
  };
  const struct {
    Json task;
    const char* shown;
  } cases[] = {
      {Json{{"enabled", false}, {"manual_at", "2026-06-10T11:59:00Z"}, {"next_at", "2026-06-11T12:00:00Z"}}, "等待运行"},
      {Json{{"enabled", false}, {"next_at", "2026-06-11T12:00:00Z"}}, "已暂停"},
      {Json{{"enabled", "true"}, {"next_at", "2026-06-11T12:00:00Z"}}, "已暂停"},  // only the JSON true counts
      {Json{{"enabled", true}, {"next_at", nullptr}}, "已暂停"},
      {Json{{"enabled", true}, {"manual_at", nullptr}}, "已暂停"},
      {due("2026-06-10T12:00:30Z"), "即将执行"},
      {due("2026-06-10T11:55:00Z"), "即将执行"},
      {due("2026-06-10T12:01:00Z"), "1分钟后执行"},
      {due("2026-06-10T12:59:59Z"), "59分钟后执行"},
      {due("2026-06-10T13:00:00Z"), "1小时后执行"},
      {due("2026-06-11T11:59:00Z"), "23小时后执行"},
      {due("2026-06-11T12:00:00Z"), "1天后执行"},
      {due("2026-06-12T11:00:00Z"), "1天后执行"},  // 47 hours
      {due("2026-06-10T20:30:00+08:00"), "30分钟后执行"},  // another zone's form of the same instant
      {due("2026-06-10T12:10:00.123456Z"), "10分钟后执行"},  // microseconds
  };
  // The task's JSON is printed with any failure so the failing case can be found.
  for (const auto& c : cases) EXPECT_EQ(remaining(c.task, now), QString::fromUtf8(c.shown)) << c.task.dump();
}

TEST(ScheduledTaskTexts, CountdownAndRunTimesAcrossADaylightSavingChange) {
  LocalZone zone("Europe/Berlin");
  // 01:30 local on the night the clocks go from 02:00 to 03:00: 03:30 local is one hour away.
  const QDateTime now = QDateTime(QDate(2026, 3, 29), QTime(1, 30));
  // Berlin at 01:30 on the change night is 00:30Z, and 03:30 local is 01:30Z, one hour later. In
  // the last check, 01:30+02:00 on the 30th is 23:30Z on the 29th, 23 hours on.
  EXPECT_EQ(remaining(Json{{"enabled", true}, {"next_at", "2026-03-29T03:30:00"}}, now), QStringLiteral("1小时后执行"));
  EXPECT_EQ(remaining(Json{{"enabled", true}, {"next_at", "2026-03-29T01:30:00Z"}}, now), QStringLiteral("1小时后执行"));
  EXPECT_EQ(remaining(Json{{"enabled", true}, {"next_at", "2026-03-30T01:30:00+02:00"}}, now), QStringLiteral("23小时后执行"));
  // Run times are written in the local time of their own instant.
  EXPECT_EQ(runTime(Json{{"finished_at", "2026-03-29T00:59:00Z"}}), QStringLiteral("2026-03-29 01:59"));
  // 00:59Z is 01:59 in winter time and 01:00Z is 03:00 in summer time. In October both 00:30Z and
  // 01:30Z read 02:30, because that hour repeats.
  EXPECT_EQ(runTime(Json{{"finished_at", "2026-03-29T01:00:00Z"}}), QStringLiteral("2026-03-29 03:00"));
  EXPECT_EQ(runTime(Json{{"finished_at", "2026-10-25T00:30:00Z"}}), QStringLiteral("2026-10-25 02:30"));
  EXPECT_EQ(runTime(Json{{"finished_at", "2026-10-25T01:30:00Z"}}), QStringLiteral("2026-10-25 02:30"));
}

// today() adds 8 hours to the instant. So 23:30Z on 1 March is already 2 March, 16:00Z is midnight
// of the next day, and 15:59:59Z stays on the same day, including the 2028 leap day and a new
// year.
TEST(ScheduledTaskTexts, TodayIsTheDayInUtcPlusEightInEveryZone_AcrossMonthAndYearEnds) {
  const struct {
    const char* instant;
    QDate day;
  } cases[] = {
      {"2026-03-01T23:30:00Z", QDate(2026, 3, 2)},
      {"2026-01-31T16:00:00Z", QDate(2026, 2, 1)},
      {"2026-01-31T15:59:59Z", QDate(2026, 1, 31)},
      {"2026-04-30T16:00:00Z", QDate(2026, 5, 1)},
      {"2028-02-28T16:30:00Z", QDate(2028, 2, 29)},
      {"2026-12-31T17:00:00Z", QDate(2027, 1, 1)},
  };
  // The same answers are expected whatever local zone the machine has.
  for (const char* name : {"America/Los_Angeles", "Asia/Shanghai", "Pacific/Kiritimati", "UTC"}) {
    LocalZone zone(name);
    for (const auto& c : cases) {
      EXPECT_EQ(today(at(c.instant).toLocalTime()), c.day) << name << " " << c.instant;
    }
  }
  EXPECT_EQ(date(QDate(2026, 3, 2)), QStringLiteral("2026-03-02"));
}

// An interval shows only its minutes, and weekday 7 is Sunday. Seconds are dropped from times. A
// single run without a date keeps a leading blank.
TEST(ScheduledTaskTexts, ScheduleTextOfEveryRepeatRule) {
  const struct {
    Json spec;
    const char* shown;
  } cases[] = {
      {Json{{"repeat", "interval"}, {"intervalMinutes", 90}, {"time", "09:00"}}, "每 90 分钟"},
      {Json{{"repeat", "weekly"}, {"weekday", 3}, {"time", "09:00"}}, "周三 09:00"},
      {Json{{"repeat", "weekly"}, {"weekday", 7}, {"time", "21:05"}}, "周日 21:05"},
      {Json{{"repeat", "daily"}, {"time", "07:15:00"}}, "每天 07:15"},
      {Json{{"repeat", "once"}, {"date", "2026-05-01"}, {"time", "08:00"}}, "2026-05-01 08:00"},
      {Json{{"repeat", "once"}, {"time", "08:00"}}, " 08:00"},
      {Json{{"repeat", "monthly"}, {"time", "08:30"}}, "每月 08:30"},
      {Json{{"repeat", "biweekly"}, {"time", "10:00"}}, "每双周 10:00"},
      {Json{{"repeat", "yearly"}, {"time", "10:00"}}, "每年 10:00"},
      {Json{{"repeat", "weekdays"}, {"time", "18:45"}}, "工作日 18:45"},
  };
  for (const auto& c : cases) EXPECT_EQ(schedule(c.spec), QString::fromUtf8(c.shown)) << c.spec.dump();
}

// "英语新闻早读" holds both 英语 and 新闻 yet gets "newspaper", while "每日英语" alone gets "languages".
TEST(ScheduledTaskTexts, PresetIconTakesTheFirstWordThatMatches) {
  EXPECT_EQ(presetIcon(QStringLiteral("英语新闻早读")), QStringLiteral("newspaper"));
  EXPECT_EQ(presetIcon(QStringLiteral("每日英语")), QStringLiteral("languages"));
  EXPECT_EQ(presetIcon(QStringLiteral("睡前故事")), QStringLiteral("moon"));
  EXPECT_EQ(presetIcon(QStringLiteral("周末电影推荐")), QStringLiteral("film"));
  EXPECT_EQ(presetIcon(QStringLiteral("喝水提醒")), QStringLiteral("alarm-clock"));
  EXPECT_EQ(presetIcon(QStringLiteral("每日壁纸")), QStringLiteral("image"));
  EXPECT_EQ(presetIcon(QStringLiteral("周报")), QStringLiteral("calendar-range"));
}

// A valid answer comes back unchanged, including unknown members such as "owner" and "tone".
TEST(ScheduledTaskRecords, ListAnswerIsCheckedBeforeUse_AndKeepsUnknownMembers) {
  const Json good{{"id", "t1"},
                  {"spec", {{"title", "早报"}, {"repeat", "weekly"}, {"weekday", 2}, {"time", "08:00"}, {"tone", "brief"}}},
                  {"enabled", true},
                  {"next_at", "2026-06-10T08:00:00+08:00"},
                  {"conversation_id", "c1"},
                  {"owner", "me"}};
  const TaskList list = readTaskList(Json{{"tasks", Json::array({good})}, {"presets", Json::array()}});
  ASSERT_EQ(list.tasks.size(), 1u);
  EXPECT_EQ(list.tasks[0], good);

  const auto with = [&](const char* key, const Json& value) {
    Json task = good;
    task[key] = value;
    return Json{{"tasks", Json::array({task})}};
  };
  const auto withSpec = [&](const char* key, const Json& value) {
    Json task = good;
    task["spec"][key] = value;
    return Json{{"tasks", Json::array({task})}};
  };
  // Each answer breaks one rule: the top level, the list types, a preset's title type, the id type
  // or emptiness, the spec type, next_at format or type, the conversation id type, an unknown
  // repeat, unpadded or numeric times, weekday 0 or a string, or a title that is an array. Any of
  // them throws ResponseFormatError.
  const Json bad[] = {
      Json::array(),
      Json{{"tasks", "t1"}},
      Json{{"tasks", Json::array({1})}},
      Json{{"presets", Json::array({Json{{"spec", {{"title", 5}}}}})}},
      with("id", 7),
      with("id", ""),
      with("spec", "daily"),
      with("next_at", "tomorrow"),
      with("next_at", 1700000000),
      with("conversation_id", 3),
      withSpec("repeat", "hourly"),
      withSpec("time", "8:00"),
      withSpec("time", 800),
      withSpec("weekday", 0),
      withSpec("weekday", "2"),
      withSpec("title", Json::array()),
  };
  for (const Json& answer : bad) EXPECT_THROW(readTaskList(answer), ResponseFormatError) << answer.dump();

  // A run needs a string status and a finished_at; without either the whole list is refused.
  EXPECT_THROW(readRuns(Json::array({Json{{"status", "成功"}}})), ResponseFormatError);
  EXPECT_THROW(readRuns(Json::array({Json{{"status", 1}, {"finished_at", "2026-06-10T08:00:00Z"}}})), ResponseFormatError);
  EXPECT_EQ(readRuns(Json::array({Json{{"status", "成功"}, {"finished_at", "2026-06-10T08:00:00Z"}}})).size(), 1u);
}

}  // namespace
}  // namespace halvex::testing
