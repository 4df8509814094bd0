/*
 * Drives MediaJobStatus, which polls a video or music job's record at /api/v1/videos/<id> or
 * /api/v1/music/<id>, against a scripted TestService and a VirtualClock whose one-shot timers fire
 * only when a test advances them. Each test acquires an object per job id, lets the first poll
 * finish with settle(), then moves the clock with advance() and counts the GET requests the
 * service saw. acquire() and release() behave as a holder count looked up by ApiClient and
 * endpoint: the object is shared while held, and the last release stops polling and empties the
 * table entry. The tests also pin down which finished records keep polling, how failures and 404s
 * change the state, and what a token change does to an existing object.
 */
#include "app/core/media/media_job_status.h"

#include <gtest/gtest.h>

#include "app/core/api/api_client.h"
#include "tests/service/test_service.h"
#include "tests/support/coro_test.h"
#include "tests/support/virtual_clock.h"

namespace halvex {
namespace {

using namespace std::chrono_literals;
using testing::Json;
using testing::spinUntil;
using testing::TestService;
using testing::VirtualClock;

// Reads the record's "status" field, or gives an empty string while no record has arrived, so a
// test can check which answer the object last kept.
std::string jsonTextOf(const std::shared_ptr<MediaJobStatus>& status) {
  return status->job() ? status->job()->value("status", std::string()) : std::string();
}

class MediaJobStatusTest : public ::testing::Test {
 protected:
  MediaJobStatusTest() {
    // Every request carries this token; the last test changes it to act as a new sign-in.
    api.setToken(QStringLiteral("token-1"));
    // Gives MediaJobStatus the virtual clock's one-shot timers for this ApiClient, so a scheduled
    // poll fires only inside advance() and polls can be counted exactly.
    MediaJobStatus::setTimers(api, clock.oneShots());
  }

  // Moves the clock and waits for the poll that fell due (if any) to complete.
  void advance(std::chrono::milliseconds by, const std::shared_ptr<MediaJobStatus>& status) {
    clock.advance(by);
    // Delivers the fired timer's events so its poll has started by the time busy() is checked.
    QCoreApplication::processEvents();
    ASSERT_TRUE(spinUntil([&] { return !status->busy(); }));
  }
  // Waits only for a poll already under way, such as the one acquire() starts at once; it moves no
  // time.
  void settle(const std::shared_ptr<MediaJobStatus>& status) { ASSERT_TRUE(spinUntil([&] { return !status->busy(); })); }
  // Counts every GET the service received for the path, including those made by earlier objects
  // for the same job.
  std::size_t polls(const std::string& path) const { return service.requests("GET", path).size(); }

  TestService service;
  ApiClient api{QUrl(QString::fromStdString(service.baseUrl()))};
  VirtualClock clock;
};

TEST_F(MediaJobStatusTest, HoldersShareOnePoll_AndTheLastReleaseEndsIt) {
  service.on("GET", "/api/v1/videos/v1").data(Json{{"status", "running"}, {"progress", 40}});
  // The first acquire starts a poll at once, so polls reaches 1 after settle().
  auto card = MediaJobStatus::acquire(api, QStringLiteral("v1"), true);
  int told = 0;
  // The listener counts completed polls: one for the first, then one per 4 s step, so 3 after the
  // two advances below.
  card->addListener([&] { ++told; });
  settle(card);
  auto second = MediaJobStatus::acquire(api, QStringLiteral("v1"), true);
  auto watch = MediaJobStatus::acquire(api, QStringLiteral("v1"), true);
  // The later holders get the object with its record and start nothing.
  EXPECT_EQ(second, card);
  EXPECT_EQ(watch, card);
  ASSERT_TRUE(card->job());
  EXPECT_EQ(polls("/api/v1/videos/v1"), 1u);
  EXPECT_EQ(card->endpoint(), QStringLiteral("/api/v1/videos/v1"));

  advance(4s, card);
  advance(4s, card);
  EXPECT_EQ(polls("/api/v1/videos/v1"), 3u);
  EXPECT_EQ(told, 3);
  // Two of the three holders let go; the one left keeps the 4 s polling alive, giving poll 4.
  card->release();
  second->release();
  advance(4s, card);
  EXPECT_EQ(polls("/api/v1/videos/v1"), 4u);
  watch->release();
  // The last release cancels the scheduled poll and empties the table entry, so even 60 s later
  // the count stays at 4.
  EXPECT_FALSE(card->hasPendingPoll());
  EXPECT_EQ(MediaJobStatus::held(api, card->endpoint()), nullptr);
  advance(60s, card);
  EXPECT_EQ(polls("/api/v1/videos/v1"), 4u);

  // A later holder gets a new object that polls at once.
  auto again = MediaJobStatus::acquire(api, QStringLiteral("v1"), true);
  // The released object is not revived: the new one polls straight away, making 5.
  EXPECT_NE(again, card);
  settle(again);
  EXPECT_EQ(polls("/api/v1/videos/v1"), 5u);
  again->release();
}

TEST_F(MediaJobStatusTest, TerminalRecordsPollOnlyForThePreviewOrMissingTracks) {
  struct Case {
    const char* name;
    bool video;
    Json record;
    std::chrono::milliseconds delay;  // the one further poll expected; 0: none
  };
  const std::vector<Case> cases = {
      {"video with preview", true, Json{{"status", "success"}, {"preview_path", "/media/v.mp4"}}, 6600s},
      {"video without preview", true, Json{{"status", "success"}}, 0s},
      {"failed video", true, Json{{"status", "failed"}, {"error", "违规内容"}}, 0s},
      {"music with every track", false, Json{{"status", "success"}, {"tracks", {"a", "b"}}, {"archived_tracks", {Json::object(), Json::object()}}}, 0s},
  };
  int index = 0;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // Each case uses a fresh id, so its path and poll count start from zero.
    const std::string id = "job" + std::to_string(index++);
    const std::string path = std::string("/api/v1/") + (test.video ? "videos/" : "music/") + id;
    service.on("GET", path).data(test.record);
    auto status = MediaJobStatus::acquire(api, QString::fromStdString(id), test.video);
    settle(status);
    EXPECT_TRUE(status->terminal());
    // A zero delay means the finished record leaves nothing scheduled.
    if (test.delay.count() == 0) {
      EXPECT_FALSE(status->hasPendingPoll());
    } else {
      // One second short of the delay only the first poll has happened; the last second brings the
      // second, and another is then scheduled.
      advance(test.delay - 1s, status);
      EXPECT_EQ(polls(path), 1u);
      advance(1s, status);
      EXPECT_EQ(polls(path), 2u);
      EXPECT_TRUE(status->hasPendingPoll());
    }
    status->release();
  }
}

TEST_F(MediaJobStatusTest, MusicWithTracksStillBeingStored_PollsTwelveMoreTimesAtMost) {
  // The record lists three tracks but only one archived track, so the object keeps polling every
  // 10 s until its retry budget runs out.
  service.on("GET", "/api/v1/music/m1")
      .data(Json{{"status", "success"}, {"tracks", {"/t/1", "/t/2", "/t/3"}}, {"archived_tracks", {{{"position", 0}, {"path", "/a/1"}}}}});
  auto status = MediaJobStatus::acquire(api, QStringLiteral("m1"), false);
  settle(status);
  // Twenty 10 s steps outlast the budget: polling stops at 13 requests in all, and trackRetries()
  // reports 13.
  for (int poll = 0; poll < 20; ++poll) advance(10s, status);
  EXPECT_EQ(polls("/api/v1/music/m1"), 13u);
  EXPECT_EQ(status->trackRetries(), 13);
  EXPECT_FALSE(status->hasPendingPoll());
  // A poll by hand after the budget is spent does not start the 10 s polls again.
  testing::runTask(status->refresh());
  // The manual refresh is counted as the 14th request but schedules nothing.
  EXPECT_EQ(polls("/api/v1/music/m1"), 14u);
  EXPECT_FALSE(status->hasPendingPoll());
  status->release();
}

TEST_F(MediaJobStatusTest, FailuresKeepTheRecord_NotFoundStops_OthersRetry) {
  // The answers below are expected in turn, one per poll, with "running" for every poll after
  // them.
  service.on("GET", "/api/v1/videos/v2").data(Json{{"status", "queued"}}).times(1);
  service.on("GET", "/api/v1/videos/v2").error(503, "SERVICE_BUSY").times(1);
  service.on("GET", "/api/v1/videos/v2").data(Json::array({1, 2})).times(1);
  service.on("GET", "/api/v1/videos/v2").data(Json{{"status", "rendering"}}).times(1);
  service.on("GET", "/api/v1/videos/v2").error(404, "RESOURCE_NOT_FOUND").times(1);
  service.on("GET", "/api/v1/videos/v2").data(Json{{"status", "running"}});
  auto status = MediaJobStatus::acquire(api, QStringLiteral("v2"), true);
  settle(status);
  EXPECT_EQ(jsonTextOf(status), "queued");

  advance(4s, status);  // a failure that may pass
  // A 503 sets failure() but keeps the last record and the 4 s schedule.
  ASSERT_TRUE(status->failure());
  EXPECT_FALSE(status->gone());
  EXPECT_EQ(jsonTextOf(status), "queued");
  EXPECT_TRUE(status->hasPendingPoll());

  advance(4s, status);  // an answer that is no record
  ASSERT_TRUE(status->failure());
  // A body that is not an object also counts as a failure, with the fixed progress message, and
  // polling goes on.
  EXPECT_EQ(status->failure()->message(), QStringLiteral("暂时无法获取生成进度"));
  EXPECT_TRUE(status->hasPendingPoll());

  advance(4s, status);  // a state it does not know is not an end
  // "rendering" clears the failure but is not terminal, so polling continues.
  EXPECT_FALSE(status->failure());
  EXPECT_FALSE(status->terminal());
  EXPECT_TRUE(status->hasPendingPoll());

  advance(4s, status);
  // The 404 marks the job gone and stops polling, while the record from the answer before it
  // stays.
  EXPECT_TRUE(status->gone());
  EXPECT_FALSE(status->hasPendingPoll());
  EXPECT_EQ(jsonTextOf(status), "rendering");

  // A manual refresh still asks; its "running" answer clears gone and replaces the record.
  testing::runTask(status->refresh());
  EXPECT_FALSE(status->gone());
  EXPECT_EQ(jsonTextOf(status), "running");
  status->release();
}

TEST_F(MediaJobStatusTest, APollEndingAfterTheLastRelease_NeitherTellsNorSchedules) {
  // The answer is held back 150 ms, so release() happens while the first poll is still in flight.
  service.on("GET", "/api/v1/videos/v3").data(Json{{"status", "running"}}).delay(150ms);
  auto status = MediaJobStatus::acquire(api, QStringLiteral("v3"), true);
  int told = 0;
  status->addListener([&] { ++told; });
  status->release();
  settle(status);
  // The late answer is still stored, but no listener hears of it and no further poll is scheduled.
  EXPECT_TRUE(status->job());
  EXPECT_EQ(told, 0);
  EXPECT_FALSE(status->hasPendingPoll());
}

TEST_F(MediaJobStatusTest, ANewSignIn_ReplacesTheObject_AndTheOldOneStopsAsSwitched) {
  service.on("GET", "/api/v1/music/m2").data(Json{{"status", "running"}});
  auto old = MediaJobStatus::acquire(api, QStringLiteral("m2"), false);
  settle(old);
  api.setToken(QStringLiteral("token-2"));
  // After the token change, acquire() for the same id gives a new object that takes over the table
  // entry.
  auto fresh = MediaJobStatus::acquire(api, QStringLiteral("m2"), false);
  EXPECT_NE(fresh, old);
  EXPECT_EQ(MediaJobStatus::held(api, old->endpoint()), fresh);
  settle(fresh);
  // The old object's next poll, 4 s on, ends with an unauthorized failure carrying the fixed
  // switched-account message, marks it gone and schedules nothing more.
  advance(4s, old);
  ASSERT_TRUE(old->failure());
  EXPECT_EQ(old->failure()->message(), QStringLiteral("账号已切换"));
  EXPECT_TRUE(old->failure()->unauthorized());
  EXPECT_TRUE(old->gone());
  EXPECT_FALSE(old->hasPendingPoll());
  // Releasing the old object leaves the new one in the table.
  old->release();
  EXPECT_EQ(MediaJobStatus::held(api, fresh->endpoint()), fresh);
  fresh->release();
}

}  // namespace
}  // namespace halvex
