/*
 * Reads what message and job JSON say about generated media (ids, card kind, status line, shape,
 * tracks) and builds the service's player addresses from them. The functions stand alone, apart
 * from showsGeneratedMedia relying on generatedMediaIsVideo and trackSource on archivedTrack. A
 * missing or non-object job gives the empty or default result.
 */
#include "app/core/media/generated_media.h"

#include <QRegularExpression>
#include <QUrlQuery>

#include "app/core/api/json_members.h"

namespace halvex {

std::vector<QString> generatedMediaIds(const Json& message) {
  std::vector<QString> ids;
  if (!message.is_object()) return ids;
  // A non-empty array wins even when none of its entries is a text, giving no ids without trying
  // `video_id`. An empty or non-array `media_ids` falls through.
  if (const auto list = message.find("media_ids"); list != message.end() && list->is_array() && !list->empty()) {
    for (const Json& id : *list) {
      if (id.is_string()) ids.push_back(jsonText(id));
    }
  } else if (auto video = jsonText(message, "video_id")) {
    ids.push_back(*video);
  } else if (auto music = jsonText(message, "music_id")) {
    ids.push_back(*music);
  }
  return ids;
}

bool generatedMediaIsVideo(const Json& message) {
  if (!message.is_object()) return false;
  const auto video = message.find("video_id");
  // Any non-null value counts, even one that yields no id in generatedMediaIds.
  return video != message.end() && !video->is_null();
}

bool showsGeneratedMedia(const Json& message) {
  if (!message.is_object()) return false;
  const auto music = message.find("music_id");
  return generatedMediaIsVideo(message) || (music != message.end() && !music->is_null());
}

QString mediaProgressText(const std::optional<Json>& job, const QString& label) {
  // With LABEL "视频" the lead reads "正在生成视频…"; unknown or missing statuses show the lead alone.
  const QString lead = QStringLiteral("正在生成") + label + QStringLiteral("…");
  const QString status = job ? jsonTextOrEmpty(*job, "status") : QString();
  if (status == QLatin1String("queued")) return lead + QStringLiteral(" · 排队中");
  if (status == QLatin1String("submitting")) return lead + QStringLiteral(" · 提交中");
  if (status == QLatin1String("running") && job) {
    const auto progress = job->find("progress");
    QString text;
    if (progress != job->end() && !progress->is_null()) {
      // A non-text progress is shown as its JSON, so 42 gives " · 42". An empty text leaves the
      // lead alone.
      text = progress->is_string() ? jsonText(*progress) : QString::fromStdString(progress->dump());
    }
    if (!text.isEmpty()) return lead + QStringLiteral(" · ") + text;
  }
  return lead;
}

double mediaAspectRatio(const std::optional<Json>& job) {
  const QString ratio = job ? jsonTextOrEmpty(*job, "aspect_ratio") : QString();
  // Only the exact texts match; " 9:16" or a missing ratio gives 16:9.
  if (ratio == QLatin1String("9:16")) return 9.0 / 16.0;
  if (ratio == QLatin1String("1:1")) return 1.0;
  return 16.0 / 9.0;
}

std::optional<Json> archivedTrack(const std::optional<Json>& job, int index) {
  if (!job || !job->is_object()) return std::nullopt;
  const auto list = job->find("archived_tracks");
  if (list == job->end() || !list->is_array()) return std::nullopt;
  for (const Json& entry : *list) {
    // The first entry whose position equals INDEX wins.
    if (entry.is_object() && jsonInteger(entry, "position") == index) return entry;
  }
  return std::nullopt;
}

std::vector<QString> mediaTracks(const std::optional<Json>& job) {
  std::vector<QString> tracks;
  if (!job || !job->is_object()) return tracks;
  const auto list = job->find("tracks");
  if (list == job->end() || !list->is_array()) return tracks;
  for (const Json& track : *list) {
    if (track.is_string()) tracks.push_back(jsonText(track));
  }
  return tracks;
}

QUrl trackSource(const QUrl& base, const std::optional<Json>& job, int index, const QString& track) {
  const std::optional<Json> archived = archivedTrack(job, index);
  const std::optional<QString> path = archived ? jsonText(*archived, "path") : std::nullopt;
  // An archived entry without a `path` text falls back to TRACK. An absolute address stays as it
  // is, while a relative one is resolved against BASE.
  return base.resolved(QUrl(path.value_or(track)));
}

QUrl trackPage(const QUrl& base, const QUrl& source, int index) {
  QUrl page = base.resolved(QUrl(QStringLiteral("/media/audio.html")));
  // The whole source is percent-encoded so that its own "&" and "#" cannot split the fragment;
  // index 0 becomes track=1.
  const QByteArray fragment = "src=" + QUrl::toPercentEncoding(source.toString(QUrl::FullyEncoded)) + "&track=" +
                              QByteArray::number(index + 1);
  page.setFragment(QString::fromLatin1(fragment), QUrl::TolerantMode);
  return page;
}

QUrl videoPage(const QUrl& base, const QString& previewPath) {
  QUrl page = base.resolved(QUrl(QStringLiteral("/media/video.html")));
  page.setFragment(previewPath);
  return page;
}

bool sameOrigin(const QUrl& a, const QUrl& b) {
  return a.scheme() == b.scheme() && a.host() == b.host() && a.port(a.scheme() == QLatin1String("https") ? 443 : 80) ==
                                                                 b.port(b.scheme() == QLatin1String("https") ? 443 : 80);
}

QString trackExtension(const QString& mediaType, const QString& sourcePath) {
  static const std::vector<std::pair<QString, QString>> byType{
      {QStringLiteral("audio/mpeg"), QStringLiteral("mp3")}, {QStringLiteral("audio/wav"), QStringLiteral("wav")},
      {QStringLiteral("audio/ogg"), QStringLiteral("ogg")},  {QStringLiteral("audio/mp4"), QStringLiteral("m4a")},
      {QStringLiteral("video/mp4"), QStringLiteral("mp4")}};
  for (const auto& [type, extension] : byType) {
    // Matches the whole type exactly and with case, so "audio/mpeg; x" falls to the path.
    if (type == mediaType) return extension;
  }
  static const QRegularExpression ending(QStringLiteral("\\.(mp3|wav|ogg|m4a|mp4)$"),
                                         QRegularExpression::CaseInsensitiveOption);
  const QRegularExpressionMatch match = ending.match(sourcePath);
  // "song.MP3" keeps "MP3", and "song.flac" gives "audio".
  return match.hasMatch() ? match.captured(1) : QStringLiteral("audio");
}

}  // namespace halvex
