#pragma once

// MediaLoads: the service's media as the screens load it with the account's token: attachments
// (kept in a memory cache of 32 MiB, concurrent loads of one key merged), their previews,
// videos, the profile's avatar and the local file of image bytes. One per ApiClient; a change of
// token empties the memory cache and forgets the running loads, so a load started for one
// account never fills the next one's cache.

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <list>
#include <optional>
#include <utility>

#include <qcoro/qcorotask.h>

#include "app/core/async/cancel_token.h"
#include "app/core/async/shared_task.h"
#include "app/core/async/still_current.h"

namespace halvex {

class ApiClient;

class MediaLoads : public QObject {
  Q_OBJECT

 public:
  // Everything kept in memory at most; a larger single buffer is returned but never held.
  static constexpr qint64 kMemoryLimit = 32LL * 1024 * 1024;

  // The loads of API, made on first use; they live as long as API.
  static MediaLoads& of(ApiClient& api);

  // The full bytes of an attachment KEY (an id, or an id with "?preview=true"): from memory at
  // once, else one GET shared by every caller while it runs. An id that is empty, "." or ".."
  // fails with LocalFailure "附件内容不可用"; any other id is sent as one encoded path segment.
  // HTTP failures pass unchanged and are not remembered.
  QCoro::Task<QByteArray> downloadAttachment(QString key);
  // The reduced preview of attachment ID, or its full bytes when those are in memory.
  QCoro::Task<QByteArray> attachmentPreview(QString id);
  // Puts BYTES into the memory cache under KEY (the most recent entry), evicting the least
  // recently used entries beyond the limit.
  void rememberAttachment(const QString& key, QByteArray bytes);
  // The bytes of a video attachment: memory, else the account's video cache, else the shared
  // load (stored in the video cache when they look like a video of MIME_TYPE). A load that spans
  // a change of token or account fails with LocalFailure "账号已切换".
  QCoro::Task<QByteArray> loadVideoAttachment(QString id, QString mimeType);
  // A video this client has just sent goes into the account's video cache; failures are ignored.
  void rememberSentVideo(const QString& id, const QString& mimeType, const QByteArray& bytes);

  // The signed-in user's avatar picture NAME (the profile's avatar version). One avatar is kept:
  // asking again for the same token and name answers the same load, a failed load is forgotten.
  QCoro::Task<QByteArray> profileAvatar(QString name);

  // The absolute path of a cached file holding these image bytes: named after the service path
  // they were loaded from here, else after their digest. Bytes loaded for another account fail
  // with LocalFailure "账号已切换"; bytes that are no image with FormatFailure "无法识别图片格式".
  QCoro::Task<QString> localImageFile(QByteArray bytes);

  // The local file of a generated image or video, or of a video attachment, for handing it to
  // local tools. KIND is "image" or "video"; MIME_TYPE none for a generated video, else the type
  // of a video attachment. ID must be a lowercase UUID ("生成文件标识无效" otherwise, and while
  // signed out or the account is unknown), KIND one of the two ("生成文件类型无效"); both are
  // checked before any request. A video is streamed into the account's video cache (300 s of
  // silence at most, stopped by CANCEL). A resolve that spans an account switch fails with
  // FormatFailure "账号已切换".
  QCoro::Task<QString> resolveGeneratedFile(QString id, QString kind, std::optional<QString> mimeType,
                                            CancelToken cancelToken);

  qint64 cachedBytes() const { return cachedBytes_; }
  bool holds(const QString& key) const { return entries_.contains(key); }

  // Empties the memory cache and forgets the running loads; the client calls it before a new
  // token is visible.
  void forgetForNewToken();

 private:
  explicit MediaLoads(ApiClient& api);

  struct Origin {
    QString path;
    QString scope;
  };
  using Entry = std::pair<QString, QByteArray>;

  QCoro::Task<QByteArray> fetchAttachment(QString key, QString path);
  QCoro::Task<QByteArray> readImage(QString path);
  void rememberOrigin(const QByteArray& bytes, const QString& path, const QString& scope);

  ApiClient& api_;
  // Least recently used first.
  std::list<Entry> recent_;
  QHash<QString, std::list<Entry>::iterator> entries_;
  qint64 cachedBytes_ = 0;
  SharedLoads<QString, QByteArray> attachmentLoads_;
  Generation tokenGeneration_;
  QString avatarKey_;
  SharedTask<QByteArray> avatarLoad_;
  // Where image bytes were read from, by their content (the bytes themselves are not held):
  // the image menu's reveal names the file after its service path and refuses another
  // account's bytes. Bounded; the oldest origins go first.
  QHash<QByteArray, Origin> origins_;
  std::list<QByteArray> originOrder_;
};

}  // namespace halvex
