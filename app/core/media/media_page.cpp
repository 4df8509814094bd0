/*
 * Serves one media item to an embedded player over an HTTP server bound to a random loopback port;
 * localMediaPage builds the server and MediaPage wraps it. Each connection carries one request:
 * its head is read, the method, target and page key are checked, and the answer is the player page
 * from resources, the cached file whole or as a byte range, or a fetch of the source. Missing
 * files are fetched through one process-wide download per cache file. The request that starts a
 * download streams it directly while the cache copy is written. Coroutines wait on Qt signals
 * through Waker, which resumes them on a later event-loop pass or after a timeout.
 */
#include "app/core/media/media_page.h"

#include <QFile>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>
#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>
#include <system_error>

#include <QCoreApplication>
#include <QTimer>
#include <coroutine>
#include <utility>

#include "app/core/async/detached.h"
#include "app/core/async/shared_task.h"
#include "app/core/media/media_cache.h"
#include "app/core/platform/durable_files.h"
#include "app/core/platform/private_folder.h"

namespace halvex::media {

namespace {

using namespace std::chrono_literals;
using Headers = std::vector<std::pair<QByteArray, QByteArray>>;

// The one path that yields the media bytes; handle answers every other path except the page with
// 404.
const QString kMediaPath = QStringLiteral("/api/v1/videos/0000/preview");
constexpr auto kAnswerTimeout = 40s;
constexpr auto kPlayerTimeout = 40s;
// A request head that grows past 16 KiB without its blank line is refused, so a client cannot make
// the buffer grow without end.
constexpr qsizetype kHeadLimit = 16 * 1024;
// 256 KiB is both the read size from the network or file and the unit written to the player.
constexpr qint64 kPiece = 256 * 1024;
// The most that waits in a player connection's buffer before the writer waits for it to drain.
constexpr qint64 kBacklog = 1024 * 1024;

// The process's running downloads, by cache file: one fetch per file, whatever the pages.
std::map<QString, SharedTask<void>>& downloads() {
  // Entries stay after a download ends until forget removes them; download replaces an entry that
  // has finished.
  static std::map<QString, SharedTask<void>> running;
  return running;
}

// Wakes one waiting coroutine when its object makes progress, or when the time is up. The
// coroutine resumes on a later pass of the event loop, never inside the signal that woke it; a
// waker that goes while one waits still resumes it (answering false), so that the coroutine can
// see its object is gone and end.
class Waker : public QObject {
 public:
  Waker() {
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { resume(false); });
  }
  // The waiting coroutine is resumed from a zero-time timer on the application object, because
  // this object is being destroyed and cannot queue anything itself.
  ~Waker() override {
    if (!waiting_) return;
    const std::coroutine_handle<> waiting = std::exchange(waiting_, {});
    QTimer::singleShot(0, QCoreApplication::instance(), [waiting] { waiting.resume(); });
  }
  void wake() { resume(true); }

  struct Wait {
    Waker* waker;
    std::chrono::milliseconds timeout;
    bool await_ready() const noexcept { return false; }
    // Holds one waiter at a time: a new wait replaces the handle, clears the woken flag and
    // restarts the timer.
    void await_suspend(std::coroutine_handle<> waiting) {
      waker->woken_ = false;
      waker->waiting_ = waiting;
      waker->timer_.start(timeout);
    }
    bool await_resume() const noexcept { return waker->woken_; }
  };
  // Built apart from the co_await: GCC 12 destroys a braced temporary inside it twice.
  Wait next(std::chrono::milliseconds timeout) { return Wait{this, timeout}; }

 private:
  void resume(bool woken) {
    // A resume already queued absorbs later signals, so a burst of readyRead and bytesWritten
    // signals resumes the coroutine once, and the first cause decides the result.
    if (!waiting_ || pending_) return;
    pending_ = true;
    timer_.stop();
    woken_ = woken;
    // Queued so the coroutine runs outside the signal emission that woke it.
    QMetaObject::invokeMethod(
        this,
        [this] {
          pending_ = false;
          // The handle is cleared before resuming, so a wait the coroutine starts right away can
          // install its own handle.
          if (const std::coroutine_handle<> waiting = std::exchange(waiting_, {})) waiting.resume();
        },
        Qt::QueuedConnection);
  }

  QTimer timer_;
  std::coroutine_handle<> waiting_;
  bool woken_ = false;
  bool pending_ = false;
};

// One request of the player and its answer, on one connection (the server answers one request a
// connection and closes it).
class PlayerConnection : public QObject {
  Q_OBJECT

 public:
  explicit PlayerConnection(QTcpSocket* socket, QObject* parent) : QObject(parent), socket_(socket) {
    // The connection takes ownership of the socket, so the socket is deleted with it.
    socket_->setParent(this);
    connect(socket_, &QTcpSocket::readyRead, &waker_, &Waker::wake);
    connect(socket_, &QTcpSocket::bytesWritten, &waker_, &Waker::wake);
    connect(socket_, &QTcpSocket::disconnected, &waker_, &Waker::wake);
    connect(socket_, &QTcpSocket::errorOccurred, &waker_, &Waker::wake);
  }

  bool isOpen() const { return socket_->state() == QAbstractSocket::ConnectedState; }
  bool headSent() const { return headSent_; }
  QTcpSocket* socket() const { return socket_; }

  // The request head, once it has come whole; none when the client went or sent too much.
  QCoro::Task<std::optional<QByteArray>> readHead() {
    QPointer<PlayerConnection> self(this);
    while (self && isOpen()) {
      // Reads all that has arrived and searches the whole buffer; for "GET /x HTTP/1.1\r\nHost:
      // y\r\n\r\n" the answer is the text before the blank line.
      buffer_ += socket_->readAll();
      const qsizetype end = buffer_.indexOf("\r\n\r\n");
      if (end >= 0) co_return buffer_.left(end);
      if (buffer_.size() > kHeadLimit) co_return std::nullopt;
      Waker::Wait wait = waker_.next(kPlayerTimeout);
      const bool woke = co_await wait;
      // A timeout, or the connection being deleted while waiting, ends the read with no head.
      if (!woke || !self) co_return std::nullopt;
    }
    co_return std::nullopt;
  }

  void sendHead(int status, const Headers& headers) {
    // Every status not in reason's table is labelled "Bad Gateway", which is the label of the 502
    // that answer sends.
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason(status) + "\r\n";
    for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
    head += "Connection: close\r\n\r\n";
    // Set before writing, so answer can tell a failure after the head from one before it.
    headSent_ = true;
    socket_->write(head);
  }

  // Writes BYTES, waiting while the connection holds a large backlog; false once it failed.
  QCoro::Task<bool> send(QByteArray bytes) {
    QPointer<PlayerConnection> self(this);
    if (!isOpen()) co_return false;
    // A short write counts as failure at once; otherwise the coroutine waits while more than
    // kBacklog bytes are queued.
    if (socket_->write(bytes) != bytes.size()) co_return false;
    while (self && isOpen() && socket_->bytesToWrite() > kBacklog) {
      Waker::Wait wait = waker_.next(kPlayerTimeout);
      const bool woke = co_await wait;
      if (!woke || !self) co_return false;
    }
    co_return self && isOpen();
  }

  // Lets the written answer go out and then ends the connection.
  void finish() {
    // disconnectFromHost waits for queued bytes to go out, unlike drop, which aborts and discards
    // them.
    if (isOpen()) socket_->disconnectFromHost();
  }
  void drop() { socket_->abort(); }

 private:
  static QByteArray reason(int status) {
    switch (status) {
      case 200: return "OK";
      case 206: return "Partial Content";
      case 404: return "Not Found";
      case 416: return "Range Not Satisfiable";
      default: return "Bad Gateway";
    }
  }

  Waker waker_;
  QTcpSocket* socket_;
  QByteArray buffer_;
  bool headSent_ = false;
};

// What a source answered as it began.
class SourceFetch : public QObject {
  Q_OBJECT

 public:
  SourceFetch() {
    // Replies are not deleted automatically, so close alone decides when a reply goes and the
    // pointer cannot dangle mid-read.
    network_.setAutoDeleteReplies(false);
    // Qt takes milliseconds, so the 40 s constant becomes a 40000 ms limit on a stalled transfer.
    network_.setTransferTimeout(int(std::chrono::milliseconds(kAnswerTimeout).count()));
  }
  ~SourceFetch() override { close(); }

  QNetworkReply* get(const QUrl& source) {
    // A plain GET: neither the service's token nor any other header of the client goes along.
    QNetworkRequest request(source);
    reply_ = network_.get(request);
    // All three signals wake the same waker, so one wait resumes on headers, data or completion.
    connect(reply_, &QNetworkReply::metaDataChanged, &waker, &Waker::wake);
    connect(reply_, &QNetworkReply::readyRead, &waker, &Waker::wake);
    connect(reply_, &QNetworkReply::finished, &waker, &Waker::wake);
    return reply_;
  }
  void close() {
    // reply_ is cleared at the end, so a second call, such as the one from the destructor, does
    // nothing.
    if (!reply_) return;
    reply_->disconnect(this);
    reply_->abort();
    reply_->deleteLater();
    reply_ = nullptr;
  }

  Waker waker;

 private:
  QNetworkAccessManager network_;
  QPointer<QNetworkReply> reply_;
};

std::runtime_error invalidAnswer(int status) {
  return std::runtime_error("Invalid media response (" + std::to_string(status) + ")");
}

// Fills the cache file from SOURCE; with a player connection, streams the answer to it as well.
QCoro::Task<> fetchSource(QUrl source, QString kind, QString cacheFile, QString contentType,
                          QPointer<PlayerConnection> player) {
  SourceFetch fetch;
  QNetworkReply* reply = fetch.get(source);
  QPointer<QNetworkReply> watched(reply);
  // Status and headers first, within the answer time.
  while (watched && !reply->isFinished() && !reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
    Waker::Wait wait = fetch.waker.next(kAnswerTimeout);
    const bool woke = co_await wait;
    if (!woke) throw std::runtime_error("media source timed out");
  }
  if (!watched) throw std::runtime_error("media source went away");
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  const QString type = reply->header(QNetworkRequest::ContentTypeHeader).toString();
  // Only the part before '/' is compared, without case, so for kind "video" a type of "Video/MP4"
  // passes and "application/octet-stream" fails.
  if (status != 200 || type.section(QLatin1Char('/'), 0, 0).trimmed().compare(kind, Qt::CaseInsensitive) != 0) {
    throw invalidAnswer(status);
  }
  const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
  const std::optional<qint64> length = announced.isValid() ? std::optional<qint64>(announced.toLongLong()) : std::nullopt;

  // Forwarding is decided once here; the player's head is always 200 with the whole body, whatever
  // range it asked for.
  bool forwarding = player && player->isOpen();
  if (forwarding) {
    Headers headers{{"Content-Type", contentType.toUtf8()},
                                                      {"X-Content-Type-Options", "nosniff"},
                                                      {"Cache-Control", "no-store"}};
    if (length) headers.emplace_back("Content-Length", QByteArray::number(*length));
    player->sendHead(200, headers);
  }

  // The copy goes to a temporary folder beside the cache file and is renamed in whole, so no
  // reader ever sees part of it. A cache that cannot be written still lets the player play.
  const QString folder = cacheFile.left(cacheFile.lastIndexOf(QLatin1Char('/')));
  QString incoming;
  std::unique_ptr<QFile> part;
  try {
    paths::makePrivateFolder(folder);
    // Uses the same "incoming-" prefix the cache's sweeps look for, so a folder left by a crash is
    // found later.
    incoming = files::makeUniqueFolder(folder, QStringLiteral("incoming-"));
    part = std::make_unique<QFile>(incoming + QStringLiteral("/part"));
    // NewOnly refuses an existing file; any failure here only disables the cache copy, and the
    // download still goes on for the player.
    if (!part->open(QIODevice::WriteOnly | QIODevice::NewOnly)) part.reset();
  } catch (const std::system_error&) {
    part.reset();
  }
  const auto removeIncoming = [&incoming] {
    if (incoming.isEmpty()) return;
    try {
      files::removeTree(incoming);
    } catch (const std::system_error&) {
      // A leftover incoming folder is removed by the cache's own sweep of old writes.
    }
    incoming.clear();
  };

  qint64 counted = 0;
  bool partWritten = part != nullptr;
  try {
    for (;;) {
      if (!watched) throw std::runtime_error("media source went away");
      const QByteArray piece = reply->read(kPiece);
      if (!piece.isEmpty()) {
        counted += piece.size();
        // A failed write stops only the cache copy from being renamed later; the player still gets
        // every piece.
        if (part && part->write(piece) != piece.size()) partWritten = false;
        if (forwarding && player) {
          forwarding = co_await player->send(piece);
          // A player that stops taking data is cut off, but the fetch goes on so the cache file
          // still gets filled.
          if (!forwarding && player) player->drop();
        }
        continue;
      }
      if (reply->isFinished()) break;
      Waker::Wait wait = fetch.waker.next(kAnswerTimeout);
      const bool woke = co_await wait;
      if (!woke) throw std::runtime_error("media source stalled");
    }
    if (!watched || reply->error() != QNetworkReply::NoError) throw std::runtime_error("media source broke off");
  } catch (...) {
    fetch.close();
    if (part) part->close();
    removeIncoming();
    throw;
  }
  fetch.close();
  if (part) {
    partWritten = part->flush() && partWritten;
    part->close();
    // Without a Content-Length any byte count counts as whole; with one, for example 1000
    // announced and 999 read, the part is discarded.
    const bool whole = !length || *length == counted;
    if (partWritten && counted > 0 && whole && !files::entryExists(cacheFile)) {
      try {
        files::renameWithoutReplacing(part->fileName(), cacheFile);
      } catch (const std::system_error&) {
        // Another writer's file is in place, or the cache cannot take it: the player has played.
      }
    }
  }
  removeIncoming();
  // Thrown after cleanup, so the caller learns of a short answer even though the player may
  // already have received its bytes.
  if (length && *length != counted) throw std::runtime_error("media source ended short");
}

// The one running download of CACHE_FILE, started by this call when none runs.
SharedTask<void> download(const QString& cacheFile, std::function<QCoro::Task<>()> start, bool* started) {
  auto& running = downloads();
  const auto found = running.find(cacheFile);
  if (found != running.end() && !found->second.isFinished()) {
    if (started) *started = false;
    return found->second;
  }
  if (started) *started = true;
  SharedTask<void> task(start());
  running[cacheFile] = task;
  return task;
}

void forget(const QString& cacheFile, const SharedTask<void>& task) {
  auto& running = downloads();
  const auto found = running.find(cacheFile);
  // Compares task identity, so a caller never removes a newer download for the same file.
  if (found != running.end() && found->second == task) running.erase(found);
}

}  // namespace

QString mediaCacheFile(const QString& root, const QString& scope, const QString& kind, const QString& key) {
  // Any kind other than "video" is treated as audio.
  const bool video = kind == QLatin1String("video");
  const QString folder = kindFolder(root, scope, video ? MediaKind::Video : MediaKind::Audio);
  // Video is named digest plus ".mp4" and audio by the bare digest, the same names storedBytes
  // reads.
  return folder + QLatin1Char('/') + digestOf(key) + (video ? QStringLiteral(".mp4") : QString());
}

ByteRange byteRangeOf(const QByteArray& header, qint64 size) {
  static const QRegularExpression form(QStringLiteral("^bytes=(\\d*)-(\\d*)$"));
  const QRegularExpressionMatch match = form.match(QString::fromLatin1(header));
  // The pattern allows one range only, so "bytes=0-1,5-6" and "bytes=-" both answer 416 without
  // Content-Range.
  if (!match.hasMatch() || (match.capturedLength(1) == 0 && match.capturedLength(2) == 0)) return ByteRange{416};
  // Numbers past any file's size are clamped like any other large value.
  const auto number = [](const QString& digits) {
    bool ok = false;
    const qint64 value = digits.toLongLong(&ok);
    // More digits than qint64 holds become the maximum, which the clamps below then treat like any
    // oversized value.
    return ok ? value : std::numeric_limits<qint64>::max();
  };
  ByteRange range;
  if (match.capturedLength(1) > 0) {
    range.start = number(match.captured(1));
    // With size 1000, "bytes=0-499" gives 0 to 499, "bytes=500-" gives 500 to 999, and
    // "bytes=900-5000" is clamped to 900 to 999.
    range.end = match.capturedLength(2) > 0 ? std::clamp<qint64>(number(match.captured(2)), 0, size - 1) : size - 1;
  } else {
    // A suffix range: with size 1000, "bytes=-200" starts at 800, and "bytes=-5000" is clamped to
    // 0.
    range.start = std::clamp<qint64>(size - number(match.captured(2)), 0, size);
    range.end = size - 1;
  }
  // A start past the end, such as "bytes=1000-" on 1000 bytes or "bytes=0-" on an empty file,
  // gives 416 with a Content-Range of the size.
  if (range.end < range.start) return ByteRange{416, 0, 0, true};
  return range;
}

class MediaPageServer : public QObject {
  Q_OBJECT

 public:
  MediaPageServer(QString kind, QString cacheFile, QUrl source, QString contentType, QString pageKey)
      : kind_(std::move(kind)),
        cacheFile_(std::move(cacheFile)),
        source_(std::move(source)),
        contentType_(std::move(contentType)),
        pageKey_(std::move(pageKey)) {
    connect(&server_, &QTcpServer::newConnection, this, &MediaPageServer::accept);
  }
  ~MediaPageServer() override { close(); }

  bool listen() {
    // The loopback interface only: no other machine may reach a player.
    return server_.listen(QHostAddress::LocalHost, 0);
  }
  // close saves the port before closing, so port() keeps the same answer afterwards.
  quint16 port() const { return port_ ? port_ : server_.serverPort(); }
  bool isVideo() const { return kind_ == QLatin1String("video"); }
  QString base() const { return QStringLiteral("http://127.0.0.1:") + QString::number(port()); }
  QString pagePath() const { return isVideo() ? QStringLiteral("/media/video.html") : QStringLiteral("/media/audio.html"); }
  QUrl mediaUrl() const {
    QUrl url(base() + kMediaPath);
    QUrlQuery query;
    // The page key travels in every URL; handle answers 404 to any request whose key differs.
    query.addQueryItem(QStringLiteral("key"), pageKey_);
    url.setQuery(query);
    return url;
  }
  QUrl pageUrl() const {
    QUrl url(base() + pagePath());
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("key"), pageKey_);
    url.setQuery(query);
    if (isVideo()) {
      url.setFragment(mediaUrl().toString(QUrl::FullyEncoded), QUrl::StrictMode);
    } else {
      // The query-string form, src encoded whole so that its own "?" and "=" stay inside it.
      const QByteArray fragment = "src=" + QUrl::toPercentEncoding(mediaUrl().toString(QUrl::FullyEncoded)) + "&track=1";
      url.setFragment(QString::fromLatin1(fragment), QUrl::TolerantMode);
    }
    return url;
  }

  void close() {
    // Marks the server closed first, so accept aborts connections that are still pending.
    closed_ = true;
    port_ = server_.serverPort() ? server_.serverPort() : port_;
    server_.close();
    // Works on a copy and clears the set first, because dropping a socket emits disconnected,
    // whose handler erases from the set.
    std::vector<QPointer<PlayerConnection>> open(connections_.begin(), connections_.end());
    connections_.clear();
    for (const QPointer<PlayerConnection>& connection : open) {
      if (!connection) continue;
      connection->drop();
      connection->deleteLater();
    }
  }

  QCoro::Task<QString> localVideoFile() {
    const QString cacheFile = cacheFile_;
    if (!files::entryExists(cacheFile)) {
      const QUrl source = source_;
      const QString kind = kind_;
      const QString contentType = contentType_;
      // Joins the download a player may already drive; no player is attached, so this fetch only
      // fills the cache.
      const SharedTask<void> running = download(
          cacheFile, [=] { return fetchSource(source, kind, cacheFile, contentType, nullptr); }, nullptr);
      try {
        co_await running.result();
      } catch (const std::exception&) {
        // The missing file below says what went wrong.
      }
      forget(cacheFile, running);
    }
    if (files::entryExists(cacheFile)) co_return cacheFile;
    // The only error this method raises: any download failure above shows as a missing file.
    throw std::system_error(ENOENT, std::generic_category(), ("视频缓存未能保存 " + cacheFile).toStdString());
  }

 private:
  void accept() {
    // Drains every pending connection, since one newConnection signal may cover several.
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
      if (closed_) {
        socket->abort();
        socket->deleteLater();
        continue;
      }
      // Parented to the server, so connections left open are deleted with it.
      auto* connection = new PlayerConnection(socket, this);
      connections_.insert(connection);
      connect(socket, &QTcpSocket::disconnected, connection, [this, connection] {
        connections_.erase(connection);
        connection->deleteLater();
      });
      startDetached(answer(connection), QStringLiteral("answer a player request"));
    }
  }

  QCoro::Task<> answer(QPointer<PlayerConnection> connection) {
    const std::optional<QByteArray> head = co_await connection->readHead();
    if (!connection) co_return;
    if (!head) {
      connection->drop();
      co_return;
    }
    try {
      co_await handle(connection, *head);
    } catch (const std::exception&) {
      if (!connection) co_return;
      // Nothing sent yet: say the source failed. Part of the media sent: cut the answer, so the
      // player cannot take it for the whole item.
      if (connection->headSent()) {
        connection->drop();
        co_return;
      }
      // 502 is possible only while no head has gone out; after a partial body, drop aborts so the
      // player cannot take a cut answer for a whole one.
      connection->sendHead(502, standardHeaders());
    }
    if (connection) connection->finish();
  }

  static Headers standardHeaders() {
    return {{"X-Content-Type-Options", "nosniff"}, {"Cache-Control", "no-store"}};
  }

  QCoro::Task<> handle(QPointer<PlayerConnection> connection, QByteArray head) {
    const QList<QByteArray> lines = head.split('\n');
    // A well-formed request line has exactly three parts (method, target, version), which the
    // check below demands.
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    const QByteArray method = requestLine.value(0);
    const QUrl target(QString::fromLatin1(requestLine.value(1)));
    QByteArray range;
    bool hasRange = false;
    for (qsizetype index = 1; index < lines.size(); ++index) {
      const QByteArray line = lines[index].trimmed();
      const qsizetype colon = line.indexOf(':');
      if (colon > 0 && line.left(colon).trimmed().compare("range", Qt::CaseInsensitive) == 0) {
        range = line.mid(colon + 1).trimmed();
        // If the Range header repeats, the last one wins.
        hasRange = true;
      }
    }
    const QUrlQuery query(target);
    // Only the page's own requests: its key, GET, the page and the one media item.
    if (method != "GET" || query.queryItemValue(QStringLiteral("key")) != pageKey_ || requestLine.size() != 3) {
      connection->sendHead(404, standardHeaders());
      co_return;
    }
    const QString path = target.path();
    if (path == pagePath()) {
      // The resource is chosen by the last path segment, which equals the page's own file name
      // here.
      QFile asset(QStringLiteral(":/assets/player/") + path.section(QLatin1Char('/'), -1));
      if (!asset.open(QIODevice::ReadOnly)) throw std::runtime_error("player page missing");
      const QByteArray page = asset.readAll();
      auto headers = standardHeaders();
      headers.emplace_back("Content-Type", "text/html; charset=utf-8");
      headers.emplace_back("Content-Length", QByteArray::number(page.size()));
      connection->sendHead(200, headers);
      co_await connection->send(page);
      co_return;
    }
    if (path != kMediaPath) {
      connection->sendHead(404, standardHeaders());
      co_return;
    }
    // Loops because a shared download may succeed without a cache file, for example when the cache
    // could not be written; the next turn then starts a download this request drives.
    while (!files::entryExists(cacheFile_)) {
      bool started = false;
      const QUrl source = source_;
      const QString kind = kind_;
      const QString cacheFile = cacheFile_;
      const QString contentType = contentType_;
      const SharedTask<void> running = download(
          cacheFile, [=] { return fetchSource(source, kind, cacheFile, contentType, connection); }, &started);
      std::exception_ptr failure;
      try {
        co_await running.result();
      } catch (...) {
        failure = std::current_exception();
      }
      forget(cacheFile, running);
      // The request that drove the fetch was answered by it, whole, whatever its range.
      if (started) {
        if (failure) std::rethrow_exception(failure);
        co_return;
      }
      if (failure) std::rethrow_exception(failure);
      if (!connection || closed_) co_return;
    }
    std::optional<QByteArray> asked;
    if (hasRange) asked = range;
    co_await serveFile(connection, asked);
  }

  QCoro::Task<> serveFile(QPointer<PlayerConnection> connection, std::optional<QByteArray> range) {
    QFile file(cacheFile_);
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("cache file unreadable");
    const qint64 size = file.size();
    auto headers = standardHeaders();
    headers.emplace_back("Content-Type", contentType_.toUtf8());
    headers.emplace_back("Accept-Ranges", "bytes");
    qint64 start = 0;
    qint64 end = size - 1;
    if (range) {
      const ByteRange answer = byteRangeOf(*range, size);
      if (answer.status == 416) {
        // A malformed range gets no other header than the standard pair.
        auto refusal = answer.withContentRange ? headers : standardHeaders();
        if (answer.withContentRange) refusal.emplace_back("Content-Range", "bytes */" + QByteArray::number(size));
        connection->sendHead(416, refusal);
        co_return;
      }
      start = answer.start;
      end = answer.end;
      // With size 1000 and "bytes=-200" this sends "bytes 800-999/1000" with a Content-Length of
      // 200.
      headers.emplace_back("Content-Range", "bytes " + QByteArray::number(start) + '-' + QByteArray::number(end) + '/' +
                                                QByteArray::number(size));
      headers.emplace_back("Content-Length", QByteArray::number(end - start + 1));
      connection->sendHead(206, headers);
    } else {
      headers.emplace_back("Content-Length", QByteArray::number(size));
      connection->sendHead(200, headers);
    }
    if (!file.seek(start)) co_return;
    // For an empty file without a range, end is -1 and left is 0, so only the head goes out.
    qint64 left = end - start + 1;
    while (left > 0 && connection) {
      const QByteArray piece = file.read(std::min(left, kPiece));
      // A short read, such as a file truncated after it was opened, ends the body early.
      if (piece.isEmpty()) break;
      left -= piece.size();
      const bool sent = co_await connection->send(piece);
      if (!sent) co_return;
    }
  }

  QTcpServer server_;
  QString kind_;
  QString cacheFile_;
  QUrl source_;
  QString contentType_;
  QString pageKey_;
  quint16 port_ = 0;
  bool closed_ = false;
  std::set<PlayerConnection*> connections_;
};

MediaPage::MediaPage(std::unique_ptr<MediaPageServer> server) : server_(std::move(server)) {}
MediaPage::~MediaPage() = default;

QUrl MediaPage::url() const { return server_->pageUrl(); }
QUrl MediaPage::mediaUrl() const { return server_->mediaUrl(); }
quint16 MediaPage::port() const { return server_->port(); }
void MediaPage::close() { server_->close(); }
bool MediaPage::isVideo() const { return server_->isVideo(); }

QCoro::Task<QString> MediaPage::localVideoFile() {
  // The raw pointer is taken before the await; the server lives as long as this page.
  MediaPageServer* server = server_.get();
  const QString path = co_await server->localVideoFile();
  co_return path;
}

QCoro::Task<std::unique_ptr<MediaPage>> localMediaPage(QString root, QString scope, QString kind, QString key,
                                                       QUrl source, QString contentType, QString pageKey) {
  auto server = std::make_unique<MediaPageServer>(kind, mediaCacheFile(root, scope, kind, key), std::move(source),
                                                  std::move(contentType), std::move(pageKey));
  // Fails at once, before any MediaPage exists, when no loopback port can be bound.
  if (!server->listen()) throw std::system_error(EADDRNOTAVAIL, std::generic_category(), "no loopback port for the player");
  co_return std::make_unique<MediaPage>(std::move(server));
}

}  // namespace halvex::media

#include "media_page.moc"
