#pragma once

// The loopback player server: each player of a generated video or music track gets a small HTTP
// server of its own on 127.0.0.1 that serves our player page and one media item. The first play
// streams the item from its source into the account's media cache while it plays; later plays
// and every byte range are read from the cached file. Every request must carry the page's random
// key; anything else is refused. The server stops, dropping its connections, when the page is
// closed; the cached file stays.

#include <QString>
#include <QUrl>
#include <memory>

#include <qcoro/qcorotask.h>

namespace halvex::media {

class MediaPageServer;

class MediaPage {
 public:
  explicit MediaPage(std::unique_ptr<MediaPageServer> server);
  ~MediaPage();
  MediaPage(const MediaPage&) = delete;
  MediaPage& operator=(const MediaPage&) = delete;

  // The player page to load in the web view.
  QUrl url() const;
  // The media address the page plays (the same server).
  QUrl mediaUrl() const;
  quint16 port() const;
  // Stops the server at once, dropping open connections. Also done by the destructor.
  void close();
  bool isVideo() const;
  // Video pages only: the cached file's absolute path, downloading it first when needed. Fails
  // with the file-system error "视频缓存未能保存" when no file came of it.
  QCoro::Task<QString> localVideoFile();

 private:
  std::unique_ptr<MediaPageServer> server_;
};

// Opens the player page of KEY in the KIND folder ("video" or "audio") of the account's media
// cache (ROOT, SCOPE), fetched from SOURCE with a plain GET (no token, no other header of the
// client) and announced as CONTENT_TYPE. PAGE_KEY is the page's random key (newRequestKey).
QCoro::Task<std::unique_ptr<MediaPage>> localMediaPage(QString root, QString scope, QString kind, QString key,
                                                       QUrl source, QString contentType, QString pageKey);

// The cache file of KEY in the KIND folder: for videos the ".mp4" name, for audio the digest
// name without extension.
QString mediaCacheFile(const QString& root, const QString& scope, const QString& kind, const QString& key);

// The answer to a "Range" header for a file of SIZE bytes: 206 with START..END, or 416 (with
// `withContentRange` when the range was well formed but lies outside the file).
struct ByteRange {
  int status = 206;
  qint64 start = 0;
  qint64 end = 0;
  bool withContentRange = false;
};
ByteRange byteRangeOf(const QByteArray& header, qint64 size);

}  // namespace halvex::media
