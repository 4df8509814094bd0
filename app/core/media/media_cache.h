#pragma once

// The media cache on disk: images, videos and audio the client downloaded or sent, kept so they
// need not be fetched again and so other programs can be handed a real file. Files lie under a
// folder named by the digest of the account scope, so two accounts never see each other's
// media. A file, once written under its final name, is never rewritten.
//
// R is the cache root (empty: the default place), S the account scope. The operations are
// asynchronous: the file work runs in the background and is awaited on the UI thread.
// File-system errors come as std::system_error; bad data as FormatFailure.

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

namespace halvex::media {

enum class MediaKind { Image, Video, Audio };

// The kind's folder name: "image", "video" or "audio".
QString kindName(MediaKind kind);

// SHA-256 of the UTF-8 text as 64 lowercase hexadecimal digits.
QString digestOf(const QString& text);

// The folder of every account's media: the root (else LOCALAPPDATA, else the user's cache
// folder), then "Halvex/media-v1".
QString cacheFolder(const QString& root);

// The folder of one kind of media: the cache folder, the digest of the scope, and the kind.
QString kindFolder(const QString& root, const QString& scope, MediaKind kind);

// "png", "jpg", "webp", "gif" or "bmp" by the leading bytes, or none for data that is no image.
std::optional<QString> imageExtension(const QByteArray& bytes);

// "图片-" and the id for an attachment or image content path, else the digest of the key.
QString imageBaseName(const QString& key);

// "mp4", "mov", "3gp" or "webm" by the MIME type (empty: MP4); throws FormatFailure
// "不支持的视频附件格式" for any other type.
QString videoExtension(const QString& mimeType);

// The first bytes of a video of that type look like one (EBML for WebM, "ftyp" otherwise).
bool passesVideoHeaderCheck(const QByteArray& bytes, const QString& mimeType);

// Stores recognised image bytes once and returns the image file's absolute path; an empty key
// names the file by the bytes' digest. Throws FormatFailure "无法识别图片格式" for other data.
QCoro::Task<QString> localImagePath(QString root, QString scope, QString key, QByteArray bytes);

// Stores downloaded bytes under KEY in the image folder (images by their image name).
QCoro::Task<> storeBytes(QString root, QString scope, QString key, QByteArray bytes);

// The cached bytes of KEY, or none.
QCoro::Task<std::optional<QByteArray>> storedBytes(QString root, QString scope, MediaKind kind, QString key);

// The video cache of attachments: bytes that fail the header check are not stored.
QCoro::Task<> storeVideoAttachment(QString root, QString scope, QString id, QString mimeType, QByteArray bytes);
QCoro::Task<std::optional<QByteArray>> storedVideoAttachment(QString root, QString scope, QString id,
                                                             QString mimeType);

// Writes the video to the path it is given.
using VideoDownload = std::function<QCoro::Task<>(QString path)>;

// The cached file of a generated video, downloaded through DOWNLOAD when it is not there yet.
// A download that is not a video fails with FormatFailure "视频原文件无效" and leaves nothing.
QCoro::Task<QString> generatedVideoPath(QString root, QString scope, QString id, VideoDownload download,
                                        QString mimeType);

// The total size of the kind folder's files; with CLEAR, deletes them (and the temporary
// folders that crashed writes left behind) and answers 0.
QCoro::Task<qint64> cacheUsage(QString root, QString scope, MediaKind kind, bool clear);

// Removes, at once and however young, the temporary folders of writes in the default cache place
// and the wallpaper's staging folders. Only for a caller that knows that no write is under way
// anywhere (CacheUsers); blocks.
void removeLeftoversNow();

// The wallpaper file: "appearance/wallpaper" in the application's support folder.
QString wallpaperPath();
QCoro::Task<> saveWallpaper(QByteArray bytes);
QCoro::Task<std::optional<QByteArray>> readWallpaper();

}  // namespace halvex::media
