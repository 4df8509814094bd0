/*
 * Checks the pure helpers that read a generated-media message or job JSON: which ids a message
 * carries and whether it counts as video, the status line while a job runs, the aspect ratio,
 * where each music track plays from, and the extension a saved track gets. Each test feeds literal
 * JSON and compares results, so each table row stands for one rule.
 */
#include "app/core/media/generated_media.h"

#include <QUrlQuery>
#include <gtest/gtest.h>

namespace halvex {
namespace {

TEST(GeneratedMedia, MessageIdsAndTheVideoRule) {
  struct Case {
    Json message;
    std::vector<QString> ids;
    bool shown;
    bool video;
  };
  // Non-string ids are dropped (3 in the first row, 7 as video_id). An empty media_ids falls back
  // to video_id, and a video_id that is not a string yields no id yet still marks the message as
  // video. A message that is not an object gives nothing.
  const std::vector<Case> cases{
      {Json{{"media_ids", {"a", 3, "b"}}, {"video_id", "v"}}, {"a", "b"}, true, true},
      {Json{{"media_ids", Json::array()}, {"video_id", "v"}}, {"v"}, true, true},
      {Json{{"music_id", "m"}}, {"m"}, true, false},
      {Json{{"video_id", 7}, {"music_id", "m"}}, {"m"}, true, true},
      {Json{{"content", "hi"}}, {}, false, false},
      {Json::array(), {}, false, false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.message.dump());
    EXPECT_EQ(generatedMediaIds(test.message), test.ids);
    EXPECT_EQ(showsGeneratedMedia(test.message), test.shown);
    EXPECT_EQ(generatedMediaIsVideo(test.message), test.video);
  }
}

TEST(GeneratedMedia, StatusLineFollowsTheJob) {
  const QString video = QStringLiteral("视频");
  const QString music = QStringLiteral("音乐");
  // No job and an empty job both give the bare line. Only queued and submitting add a status
  // suffix, and running adds the progress value as given, whether number or string.
  EXPECT_EQ(mediaProgressText(std::nullopt, video), QStringLiteral("正在生成视频…"));
  EXPECT_EQ(mediaProgressText(Json::object(), music), QStringLiteral("正在生成音乐…"));
  EXPECT_EQ(mediaProgressText(Json{{"status", "queued"}}, video), QStringLiteral("正在生成视频… · 排队中"));
  EXPECT_EQ(mediaProgressText(Json{{"status", "submitting"}}, video), QStringLiteral("正在生成视频… · 提交中"));
  // Progress 0 is a value: its text is not empty.
  EXPECT_EQ(mediaProgressText(Json{{"status", "running"}, {"progress", 0}}, music), QStringLiteral("正在生成音乐… · 0"));
  EXPECT_EQ(mediaProgressText(Json{{"status", "running"}, {"progress", "40%"}}, music),
            QStringLiteral("正在生成音乐… · 40%"));
  // Running without progress and an unknown status both fall back to the bare line.
  EXPECT_EQ(mediaProgressText(Json{{"status", "running"}}, music), QStringLiteral("正在生成音乐…"));
  EXPECT_EQ(mediaProgressText(Json{{"status", "paused"}}, music), QStringLiteral("正在生成音乐…"));

  // 9:16 gives 9/16 = 0.5625, but 4:3 is not taken as written: the test expects the 16:9 value,
  // about 1.778.
  EXPECT_DOUBLE_EQ(mediaAspectRatio(Json{{"aspect_ratio", "9:16"}}), 0.5625);
  EXPECT_DOUBLE_EQ(mediaAspectRatio(Json{{"aspect_ratio", "1:1"}}), 1.0);
  EXPECT_DOUBLE_EQ(mediaAspectRatio(Json{{"aspect_ratio", "4:3"}}), 16.0 / 9.0);
}

TEST(GeneratedMedia, TracksPlayFromTheirArchiveWhenThereIsOne) {
  const QUrl base(QStringLiteral("https://service.example/"));
  const Json job{{"tracks", {"https://cdn.example/one.mp3", "https://cdn.example/two.mp3"}},
                 {"archived_tracks", Json::array({Json{{"position", 1}, {"path", "/api/v1/music/j/tracks/2"},
                                                       {"content_type", "audio/wav"}}})}};
  EXPECT_EQ(mediaTracks(job).size(), 2u);
  EXPECT_EQ(trackSource(base, job, 0, QStringLiteral("https://cdn.example/one.mp3")),
            QUrl(QStringLiteral("https://cdn.example/one.mp3")));
  // Track 1 has an archived entry at position 1, so it plays from that path resolved against base,
  // which makes it same-origin. Track 0 has no entry and keeps its remote address.
  const QUrl second = trackSource(base, job, 1, QStringLiteral("https://cdn.example/two.mp3"));
  EXPECT_EQ(second, QUrl(QStringLiteral("https://service.example/api/v1/music/j/tracks/2")));
  EXPECT_TRUE(sameOrigin(second, base));
  EXPECT_FALSE(sameOrigin(QUrl(QStringLiteral("https://cdn.example/one.mp3")), base));

  const QUrl page = trackPage(base, second, 1);
  EXPECT_EQ(page.path(), QStringLiteral("/media/audio.html"));
  const QUrlQuery fragment(page.fragment(QUrl::FullyEncoded));
  EXPECT_EQ(QUrl(fragment.queryItemValue(QStringLiteral("src"), QUrl::FullyDecoded)), second);
  // The index is zero-based but the page's track number is one-based: index 1 gives "2".
  EXPECT_EQ(fragment.queryItemValue(QStringLiteral("track")), QStringLiteral("2"));
  EXPECT_EQ(videoPage(base, QStringLiteral("/api/v1/videos/v/preview")).fragment(),
            QStringLiteral("/api/v1/videos/v/preview"));
}

TEST(GeneratedMedia, ASavedTrackIsNamedByItsTypeElseItsAddress) {
  // A type not in the table, audio/flac, falls back to the path's extension, kept in its own case
  // as WAV shows. With neither a known type nor an extension, the name ends in audio.
  const std::vector<std::tuple<QString, QString, QString>> cases{
      {"audio/mpeg", "/x", "mp3"},   {"audio/wav", "/x", "wav"},      {"audio/ogg", "/x", "ogg"},
      {"audio/mp4", "/x", "m4a"},    {"video/mp4", "/x", "mp4"},      {"", "/song.WAV", "WAV"},
      {"audio/flac", "/a.m4a", "m4a"}, {"", "/track", "audio"},
  };
  for (const auto& [type, path, extension] : cases) {
    EXPECT_EQ(trackExtension(type, path), extension) << type.toStdString() << " " << path.toStdString();
  }
}

}  // namespace
}  // namespace halvex
