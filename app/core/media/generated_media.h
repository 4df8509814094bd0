#pragma once

// What a conversation message and a media job record say about generated videos and music: the
// job ids of a message, the card's status line, the player's shape and the addresses of its
// pages and tracks, and the extension a saved track gets.

#include <QString>
#include <QUrl>
#include <optional>
#include <vector>

#include "app/core/api/json.h"

namespace halvex {

// The job ids of a message: its `media_ids` when that is a non-empty list (its texts, in order),
// else `video_id`, else `music_id`, when that is a text.
std::vector<QString> generatedMediaIds(const Json& message);
// The message carries generated media cards: it has a `video_id` or a `music_id`.
bool showsGeneratedMedia(const Json& message);
// Every card of such a message is a video card when it has a `video_id`.
bool generatedMediaIsVideo(const Json& message);

// The status line of a job that has neither a poll failure nor succeeded: "正在生成视频… · 排队中"
// and the like; LABEL is "视频" or "音乐".
QString mediaProgressText(const std::optional<Json>& job, const QString& label);
// "9:16" 0.5625, "1:1" 1, anything else 16:9.
double mediaAspectRatio(const std::optional<Json>& job);
// The first `archived_tracks` entry whose `position` is INDEX.
std::optional<Json> archivedTrack(const std::optional<Json>& job, int index);
// The texts of the record's `tracks`, in order.
std::vector<QString> mediaTracks(const std::optional<Json>& job);
// Where track INDEX plays from: the archived `path`, else the track's own address, resolved
// against the service base address.
QUrl trackSource(const QUrl& base, const std::optional<Json>& job, int index, const QString& track);
// The service's audio page for a source: "/media/audio.html" with src and track (from 1).
QUrl trackPage(const QUrl& base, const QUrl& source, int index);
// The service's video page: "/media/video.html" with the preview path as its fragment.
QUrl videoPage(const QUrl& base, const QString& previewPath);
// Scheme, host and port are the same.
bool sameOrigin(const QUrl& a, const QUrl& b);
// The extension of a saved track: by media type, else by the source path's own ending (its case
// kept), else "audio".
QString trackExtension(const QString& mediaType, const QString& sourcePath);

}  // namespace halvex
