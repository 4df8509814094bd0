/*
 * Checks the media cards of a chat reply against a scripted service. A GeneratedMediaReply follows
 * a music or video job through MediaJobStatus polls, from its progress text to one player per
 * track, or to a failure text. SkillVideo picks a playable address and cover out of a skill result
 * and escapes them in its player page. VideoPosters keeps recently shown posters,
 * videoChunkScripts splits video bytes into base64 script chunks, and LocalVideoPlayer accepts
 * only well-formed frame reports. Each card test builds its own service and a client with a token
 * set, so the tests share no polling state.
 */
#include <QApplication>
#include <gtest/gtest.h>

#include "app/core/api/api_client.h"
#include "app/core/media/media_job_status.h"
#include "app/features/media/attachment_video.h"
#include "app/features/media/generated_media_reply.h"
#include "app/features/media/inline_media_frame.h"
#include "app/features/media/skill_video.h"
#include "tests/service/test_service.h"
#include "tests/support/coro_test.h"

namespace halvex {
namespace {

using testing::Json;
using testing::spinUntil;
using testing::TestService;

TEST(GeneratedMediaReplyTest, FollowsItsJobFromQueuedToItsPlayers) {
  TestService service;
  ApiClient api{QUrl(QString::fromStdString(service.baseUrl()))};
  api.setToken(QStringLiteral("t"));
  // The first poll answers running at progress 0, once only; every later poll gets the success
  // reply with two tracks.
  service.on("GET", "/api/v1/music/m1").data(Json{{"status", "running"}, {"progress", 0}}).times(1);
  service.on("GET", "/api/v1/music/m1")
      .data(Json{{"status", "success"},
                 {"tracks", {service.baseUrl() + "/tracks/0", "https://cdn.example/1.mp3"}},
                 {"archived_tracks", Json::array()}});
  GeneratedMediaReply card(api, QStringLiteral("m1"), false);
  // Before any reply arrives the card shows the bare generating text; once the first poll is
  // answered, the progress is appended after " · ".
  EXPECT_EQ(card.statusText(), QStringLiteral("正在生成音乐…"));
  ASSERT_TRUE(spinUntil([&] { return card.statusText() == QStringLiteral("正在生成音乐… · 0"); }));
  // The message makes room for the status line.
  EXPECT_GT(card.heightForWidth(520), 10);
  // held() returns the job status for this path, and refresh() polls again, which now gets the
  // success reply, so the test need not wait for the next scheduled poll.
  testing::runTask(MediaJobStatus::held(api, QStringLiteral("/api/v1/music/m1"))->refresh());
  ASSERT_TRUE(spinUntil([&] { return card.statusText().isEmpty(); }));
  // One player per track; the account is unknown, so both show the service's own pages.
  EXPECT_EQ(card.findChildren<InlineMediaFrame*>().size(), 2);
  EXPECT_EQ(card.findChildren<StoredPlayer*>().size(), 0);
  // Each of the two players is given at least 122 pixels of height.
  EXPECT_GE(card.heightForWidth(520), 2 * 122);
}

TEST(GeneratedMediaReplyTest, AStoredTrackOfAKnownAccountGetsItsPlayersRoom) {
  TestService service;
  ApiClient api{QUrl(QString::fromStdString(service.baseUrl()))};
  api.setToken(QStringLiteral("t"));
  service.on("GET", "/api/v1/me").data(Json{{"id", "acct-1"}});
  // Asking for the current account first makes acct-1 known to the client, which the archived
  // track needs for a stored player.
  testing::runTask(api.request(QStringLiteral("/api/v1/me")));
  // A progress given as a string is shown as it stands, "40%", rather than as a number.
  service.on("GET", "/api/v1/music/m9").data(Json{{"status", "running"}, {"progress", "40%"}}).times(1);
  service.on("GET", "/api/v1/music/m9")
      .data(Json{{"status", "success"},
                 {"tracks", {"/api/v1/music/m9/tracks/0"}},
                 {"archived_tracks", {Json{{"position", 0}, {"path", "/api/v1/music/m9/tracks/0"}, {"content_type", "audio/mpeg"}}}}});
  GeneratedMediaReply card(api, QStringLiteral("m9"), false);
  ASSERT_TRUE(spinUntil([&] { return card.statusText() == QStringLiteral("正在生成音乐… · 40%"); }));
  EXPECT_GT(card.heightForWidth(520), 10);
  testing::runTask(MediaJobStatus::held(api, QStringLiteral("/api/v1/music/m9"))->refresh());
  ASSERT_TRUE(spinUntil([&] { return card.statusText().isEmpty(); }));
  EXPECT_EQ(card.playerCount(), 1);
  EXPECT_GE(card.heightForWidth(520), 122);
}

TEST(GeneratedMediaReplyTest, APollFailureOffersToRefresh_AFailedJobSaysWhy) {
  TestService service;
  ApiClient api{QUrl(QString::fromStdString(service.baseUrl()))};
  api.setToken(QStringLiteral("t"));
  // Video jobs are polled under the videos path because the card was made with its flag set to
  // true. v2 fails with a reason, and v3 fails without one.
  service.on("GET", "/api/v1/videos/v2").data(Json{{"status", "failed"}, {"error", "内容不合规"}});
  service.on("GET", "/api/v1/videos/v3").data(Json{{"status", "failed"}});
  GeneratedMediaReply failed(api, QStringLiteral("v2"), true);
  GeneratedMediaReply plain(api, QStringLiteral("v3"), true);
  // A bounded wait whose result is not asserted, so that the ASSERT below reports the actual text
  // if it never matches.
  spinUntil([&] { return failed.statusText() == QStringLiteral("内容不合规"); }, std::chrono::seconds(2));
  ASSERT_EQ(failed.statusText(), QStringLiteral("内容不合规"));
  // A failure without an error text falls back to the card's own failure message.
  ASSERT_TRUE(spinUntil([&] { return plain.statusText() == QStringLiteral("视频生成失败"); }));
  EXPECT_TRUE(failed.findChildren<InlineMediaFrame*>().isEmpty());
}

TEST(SkillVideoTest, FindsTheVideoOfASkillResult) {
  // An ftp or user-information address gives way to the resource's video and its cover.
  const auto fromResources = SkillVideo::fromResult(Json{
      {"videoUrl", "ftp://x.example/v.mp4"},
      {"title", "  标题 "},
      {"resources", {Json{{"type", "image"}, {"downloadUrl", "https://x.example/i.png"}},
                     Json{{"type", "video"}, {"downloadUrl", "https://x.example/v.mp4"}, {"coverUrl", "https://x.example/c.jpg"}}}}});
  ASSERT_TRUE(fromResources);
  EXPECT_EQ(fromResources->url, QStringLiteral("https://x.example/v.mp4"));
  EXPECT_EQ(fromResources->cover, QStringLiteral("https://x.example/c.jpg"));
  EXPECT_EQ(fromResources->title, QStringLiteral("标题"));
  // An address carrying a user name and password is refused outright, and there is no resource to
  // fall back on.
  const auto withUser = SkillVideo::fromResult(Json{{"videoUrl", "https://me:pw@x.example/v.mp4"}});
  EXPECT_FALSE(withUser);
  // A cover of its own wins over the resource's.
  const auto ownCover = SkillVideo::fromResult(Json{
      {"videoUrl", "https://x.example/v.mp4"}, {"cover", "https://x.example/own.jpg"},
      {"resources", {Json{{"type", "video"}, {"downloadUrl", "https://x.example/v.mp4"}, {"coverUrl", "https://x.example/c.jpg"}}}}});
  ASSERT_TRUE(ownCover);
  EXPECT_EQ(ownCover->cover, QStringLiteral("https://x.example/own.jpg"));
  // A result that is itself a video resource is accepted, while the same download address without
  // the video type is not.
  EXPECT_TRUE(SkillVideo::fromResult(Json{{"type", "video"}, {"downloadUrl", "http://x.example/d.mp4"}}));
  EXPECT_FALSE(SkillVideo::fromResult(Json{{"downloadUrl", "http://x.example/d.mp4"}}));
  // The page escapes what it is given.
  const SkillVideo tricky{QStringLiteral("https://x.example/v.mp4?a=1&b=\"><script>"), std::nullopt, QString()};
  EXPECT_FALSE(tricky.playerHtml().contains(QStringLiteral("\"><script>")));
}

TEST(AttachmentVideoTest, PostersKeepTheNewest32_AndChunksAreCut) {
  // VideoPosters is one shared instance, so it is cleared first to keep earlier tests from
  // changing the counts.
  VideoPosters& posters = VideoPosters::shared();
  posters.clear();
  // 33 posters are remembered but only 32 are kept, so the first one, "0", is dropped as the
  // oldest.
  for (int index = 0; index < 33; ++index) posters.remember(QString::number(index), VideoPoster{"jpeg", 1.5});
  EXPECT_EQ(posters.size(), 32);
  EXPECT_FALSE(posters.contains(QStringLiteral("0")));
  // Shown again, an entry is the newest and not the next to go.
  ASSERT_TRUE(posters.take(QStringLiteral("1")));
  // "1" was refreshed by take(), so adding "new" drops "2", which is now the oldest entry.
  posters.remember(QStringLiteral("new"), VideoPoster{"jpeg", 1});
  EXPECT_TRUE(posters.contains(QStringLiteral("1")));
  EXPECT_FALSE(posters.contains(QStringLiteral("2")));

  // 500000 bytes are cut into chunks of 196608 bytes each. Two full chunks make 393216 bytes and
  // leave 106784 for the third.
  const std::vector<QString> chunks = videoChunkScripts(QByteArray(500000, 'v'));
  ASSERT_EQ(chunks.size(), 3u);
  // Reads the base64 text between "atob('" and the next quote in a chunk script and returns the
  // decoded length.
  const auto decodedSize = [](const QString& script) {
    const qsizetype start = script.indexOf(QStringLiteral("atob('")) + 6;
    return QByteArray::fromBase64(script.mid(start, script.indexOf(QLatin1Char('\''), start) - start).toLatin1()).size();
  };
  EXPECT_EQ(decodedSize(chunks[0]), 196608);
  EXPECT_EQ(decodedSize(chunks[1]), 196608);
  EXPECT_EQ(decodedSize(chunks[2]), 106784);
}

TEST(AttachmentVideoTest, TheFramesReportIsCheckedBeforeItIsUsed) {
  std::vector<double> ratios;
  std::vector<std::pair<double, QByteArray>> posters;
  LocalVideoPlayer player(QByteArray("v"), QStringLiteral("video/mp4"), [&](double ratio) { ratios.push_back(ratio); },
                          [&](double ratio, QByteArray bytes) { posters.emplace_back(ratio, bytes); });
  // Reports whose ratio isn't a number, or that have three items instead of two, are ignored: no
  // ratio is passed on and the player doesn't become ready.
  player.frameReported({QStringLiteral("wide"), QVariant()});
  player.frameReported({1.5, QVariant(), 3});
  EXPECT_TRUE(ratios.empty());
  EXPECT_FALSE(player.ready());
  // A numeric ratio with no poster passes the ratio on and makes the player ready, but produces no
  // poster.
  player.frameReported({1.5, QVariant()});
  EXPECT_EQ(ratios, std::vector<double>{1.5});
  EXPECT_TRUE(posters.empty());
  EXPECT_TRUE(player.ready());
  // A base64 poster string is decoded before it reaches the poster callback, so the bytes arrive
  // as "jpeg".
  player.frameReported({2.0, QString::fromLatin1(QByteArray("jpeg").toBase64())});
  ASSERT_EQ(posters.size(), 1u);
  EXPECT_EQ(posters[0].second, QByteArray("jpeg"));
}

}  // namespace
}  // namespace halvex
