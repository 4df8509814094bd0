/*
 * Runs one HTTP/1.1 exchange over a raw socket and parses the response as it arrives, with a
 * per-origin pool of kept-alive connections. HttpStream builds the request text in its
 * constructor, then takes a socket from HttpConnections in begin and writes the request. Each
 * readyRead feeds parse, a state machine that reads the head, then a body framed by
 * Content-Length, chunked encoding or connection close. Callbacks get the head, each body slice
 * and one end report, and finish returns a cleanly ended keep-alive socket to the pool. A reused
 * socket that fails before any answer byte gets one retry.
 */
#include "app/core/mcp/http_stream.h"

#include <QSslSocket>
#include <sys/socket.h>
#include <QTcpSocket>
#include <algorithm>
#include <utility>

namespace halvex::mcp {
namespace {

bool hasLineBreak(const QByteArray& text) { return text.contains('\r') || text.contains('\n'); }

// An idle connection that can carry a request: still open, with nothing unread from before.
bool canCarry(const QTcpSocket* socket) {
  return socket && socket->state() == QAbstractSocket::ConnectedState && socket->bytesAvailable() == 0;
}

}  // namespace

QByteArray HttpResponseHead::header(const QByteArray& name) const {
  // The first header matching case-insensitively wins; an absent header yields an empty array, the
  // same as an empty value.
  for (const auto& [key, value] : headers)
    if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
  return {};
}

HttpConnections::~HttpConnections() { closeAll(); }

QString HttpConnections::originOf(const QUrl& url) {
  return url.scheme().toLower() + QStringLiteral("://") + url.host().toLower() + QLatin1Char(':') +
         QString::number(url.port(url.scheme().toLower() == QStringLiteral("https") ? 443 : 80));
}

bool HttpConnections::hasIdle(const QUrl& url) const {
  const auto found = idle_.constFind(originOf(url));
  if (found == idle_.constEnd()) return false;
  // Only looks: stale entries are left for take to discard.
  return std::any_of(found->begin(), found->end(), [](const QPointer<QTcpSocket>& socket) { return canCarry(socket); });
}

QTcpSocket* HttpConnections::take(const QUrl& url, bool& reused) {
  auto& idle = idle_[originOf(url)];
  // Pops from the back, so the most recently returned connection is tried first; closed or busy
  // entries met on the way are deleted.
  while (!idle.isEmpty()) {
    QPointer<QTcpSocket> socket = idle.takeLast();
    if (canCarry(socket)) {
      // Drops the pool's disconnected handler, so a later close reaches the stream instead of
      // deleting the socket under it.
      socket->disconnect(this);
      reused = true;
      return socket;
    }
    if (socket) socket->deleteLater();
  }
  // reused_ = false makes any failure on this fresh socket final, with no retry.
  reused = false;
  const bool secure = url.scheme().toLower() == QStringLiteral("https");
  if (secure) {
    auto* socket = new QSslSocket(this);
    socket->connectToHostEncrypted(url.host(), quint16(url.port(443)));
    return socket;
  }
  auto* socket = new QTcpSocket(this);
  socket->connectToHost(url.host(), quint16(url.port(80)));
  return socket;
}

void HttpConnections::giveBack(const QUrl& url, QTcpSocket* socket) {
  // Reparented to the pool because begin made the stream its parent, and the stream's destruction
  // must not take a pooled socket with it.
  socket->setParent(this);
  QPointer<QTcpSocket> guarded(socket);
  // A connection the server closes while idle is dropped at once.
  connect(socket, &QAbstractSocket::disconnected, this, [guarded] {
    if (guarded) guarded->deleteLater();
  });
  idle_[originOf(url)].append(guarded);
}

void HttpConnections::closeAll() {
  for (auto& list : idle_) {
    for (const auto& socket : list) {
      if (!socket) continue;
      // Disconnected first, so the signal that abort raises does not run the pool's handler as
      // well.
      socket->disconnect(this);
      socket->abort();
      socket->deleteLater();
    }
  }
  idle_.clear();
}

HttpStream::HttpStream(HttpConnections& connections, QByteArray method, QUrl url, HttpHeaders headers, QByteArray body,
                       Callbacks callbacks, QObject* parent)
    : QObject(parent), connections_(connections), method_(std::move(method)), url_(std::move(url)),
      callbacks_(std::move(callbacks)) {
  QByteArray target = url_.path(QUrl::FullyEncoded).toUtf8();
  // An empty path is sent as "/", and the query is kept in its encoded form.
  if (target.isEmpty()) target = "/";
  if (url_.hasQuery()) target += '?' + url_.query(QUrl::FullyEncoded).toUtf8();
  QByteArray host = url_.host(QUrl::FullyEncoded).toUtf8();
  // An IPv6 literal is bracketed, and the port is added only when the URL names one: host "::1"
  // with port 8080 gives "Host: [::1]:8080".
  if (host.contains(':')) host = '[' + host + ']';
  if (url_.port() != -1) host += ':' + QByteArray::number(url_.port());
  request_ = method_ + ' ' + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
  for (const auto& [name, value] : headers) {
    // A line break would let a value start a header or a request of its own.
    if (hasLineBreak(name) || hasLineBreak(value) || name.contains(':')) {
      // An empty request_ marks the refusal, and begin reports it from the event loop as a
      // failure.
      request_.clear();
      break;
    }
    request_ += name + ": " + value + "\r\n";
  }
  if (!request_.isEmpty()) {
    // A body or a POST gets a length, so an empty POST sends "Content-Length: 0" while a GET
    // without a body sends none.
    if (!body.isEmpty() || method_ == "POST") request_ += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    request_ += "\r\n" + body;
  }
  // Over a kept-alive connection nothing can answer before the caller holds the stream, so the
  // request goes at once; a new connection may fail inside connectToHost, and a refused request
  // fails at once, so those begin from the event loop.
  if (!request_.isEmpty() && connections_.hasIdle(url_)) {
    begin();
  } else {
    QMetaObject::invokeMethod(this, &HttpStream::begin, Qt::QueuedConnection);
  }
}

HttpStream::~HttpStream() { detach(); }

void HttpStream::begin() {
  // begin may be queued behind an abort or a finish, and Done turns it into a no-op.
  if (stage_ == Stage::Done) return;
  if (request_.isEmpty()) {
    finish(QStringLiteral("request header with a line break"));
    return;
  }
  socket_ = connections_.take(url_, reused_);
  socket_->setParent(this);
  connect(socket_, &QIODevice::readyRead, this, &HttpStream::read);
  connect(socket_, &QAbstractSocket::disconnected, this, &HttpStream::socketGone);
  connect(socket_, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
    // The server closing is handled like a disconnect, and socketGone decides between a retry, the
    // normal end of an until-close body, or a failure.
    if (error == QAbstractSocket::RemoteHostClosedError) {
      socketGone();
    } else {
      const QString why = socket_ ? socket_->errorString() : QStringLiteral("connection lost");
      // Other socket errors get the same single retry, but only for a reused socket that has not
      // answered yet.
      if (!answered_ && reused_ && !retried_) {
        socketGone();
      } else {
        finish(why);
      }
    }
  });
  socket_->write(unsentPart(request_));
}

// Over an open plain connection with nothing queued, the request goes straight to the socket:
// Qt's buffered write would switch the socket's write watch on and off for each request, each
// switch waking the event loop. What the socket does not take now is left for Qt to send.
QByteArray HttpStream::unsentPart(const QByteArray& request) {
  // The request is left whole for Qt when the socket is TLS, which must encrypt it, when the
  // socket is still connecting and Qt queues until connected, when queued bytes would be
  // overtaken, or when there is no native descriptor.
  if (qobject_cast<QSslSocket*>(socket_) || socket_->state() != QAbstractSocket::ConnectedState ||
      socket_->bytesToWrite() > 0 || socket_->socketDescriptor() < 0) {
    return request;
  }
  // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE, and MSG_DONTWAIT never blocks.
  const ssize_t sent = ::send(int(socket_->socketDescriptor()), request.constData(), size_t(request.size()),
                              MSG_NOSIGNAL | MSG_DONTWAIT);
  // On a partial send, the rest goes to Qt: if 6,000 of 10,000 bytes are taken, the last 4,000 are
  // returned. An error, or 0, returns the request whole.
  return sent > 0 ? request.mid(sent) : request;
}

void HttpStream::read() {
  if (!socket_ || stage_ == Stage::Done) return;
  buffer_.append(socket_->readAll());
  // Any received byte marks the exchange as answered, which ends retry eligibility.
  if (!buffer_.isEmpty()) answered_ = true;
  parse();
}

bool HttpStream::parseHead() {
  const qsizetype end = buffer_.indexOf("\r\n\r\n");
  if (end < 0) {
    // No blank line yet: the head is still arriving, and a buffer past the limit fails it.
    if (buffer_.size() > kMaximumHeadBytes) finish(QStringLiteral("response head larger than 64 KiB"));
    return false;
  }
  const QList<QByteArray> lines = buffer_.left(end).split('\n');
  // Removes the head and its four-byte separator, leaving only body bytes buffered.
  buffer_.remove(0, end + 4);
  HttpResponseHead head;
  const QByteArray statusLine = lines.value(0).trimmed();
  const QList<QByteArray> parts = statusLine.split(' ');
  bool isNumber = false;
  head.status = parts.value(1).toInt(&isNumber);
  if (!statusLine.startsWith("HTTP/1.") || !isNumber) {
    finish(QStringLiteral("server answered with something that is not HTTP"));
    return false;
  }
  // The reason is the text after the second space: "HTTP/1.1 404 Not Found" gives "Not Found".
  // With "HTTP/1.1 204", the second search gives -1, mid(0) returns the whole line, and the next
  // line clears it.
  head.reason = statusLine.mid(statusLine.indexOf(' ', statusLine.indexOf(' ') + 1) + 1);
  if (parts.size() < 3) head.reason.clear();
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QByteArray line = lines[i].trimmed();
    const qsizetype colon = line.indexOf(':');
    // Lines with no colon, or with one at the start, are skipped.
    if (colon <= 0) continue;
    head.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
  }
  // An interim answer (100 Continue) is followed by the real one.
  if (head.status >= 100 && head.status < 200) return true;

  // Only HTTP/1.1 without "Connection: close" may go back to the pool, so HTTP/1.0 connections are
  // never reused.
  keepAlive_ = statusLine.startsWith("HTTP/1.1") && head.header("Connection").toLower() != "close";
  const QByteArray encoding = head.header("Transfer-Encoding").toLower();
  const QByteArray length = head.header("Content-Length");
  // Framing is chosen in order: bodiless answers first, then chunked over Content-Length, then a
  // length, else reading until close, which forbids reuse.
  if (method_ == "HEAD" || head.status == 204 || head.status == 304) {
    stage_ = Stage::Length;
    remaining_ = 0;
  } else if (encoding.contains("chunked")) {
    stage_ = Stage::ChunkSize;
  } else if (!length.isEmpty()) {
    bool valid = false;
    remaining_ = length.toLongLong(&valid);
    if (!valid || remaining_ < 0) {
      finish(QStringLiteral("response with an invalid Content-Length"));
      return false;
    }
    stage_ = Stage::Length;
  } else {
    stage_ = Stage::UntilClose;
    keepAlive_ = false;
  }
  if (callbacks_.head) callbacks_.head(head);
  // The head callback may finish or abort the stream, and then parse stops.
  return stage_ != Stage::Done;
}

void HttpStream::parse() {
  // Body callbacks may delete the stream, so self is checked after each one before any member is
  // touched.
  QPointer<HttpStream> self(this);
  while (self && stage_ != Stage::Done) {
    switch (stage_) {
      case Stage::Head:
        if (!parseHead()) return;
        continue;
      case Stage::Length: {
        // With 100 bytes remaining and 40 buffered, 40 are delivered and 60 are awaited. Bytes
        // past the length stay buffered, which stops finish from pooling the socket.
        const qsizetype take = qsizetype(std::min<qint64>(remaining_, buffer_.size()));
        if (take > 0 && callbacks_.body) callbacks_.body(buffer_.constData(), take);
        if (!self) return;
        buffer_.remove(0, take);
        remaining_ -= take;
        if (remaining_ == 0) finish(std::nullopt);
        return;
      }
      case Stage::UntilClose:
        // Everything received is body, and the end comes only from socketGone.
        if (!buffer_.isEmpty() && callbacks_.body) callbacks_.body(buffer_.constData(), buffer_.size());
        if (self) buffer_.clear();
        return;
      case Stage::ChunkSize: {
        const qsizetype end = buffer_.indexOf("\r\n");
        if (end < 0) {
          // A size line with no CRLF after more than 1024 bytes is refused instead of buffered.
          if (buffer_.size() > 1024) finish(QStringLiteral("malformed chunk size"));
          return;
        }
        bool valid = false;
        // Extensions after ';' are ignored and the size is hex: "1a;x=y" gives 26.
        const QByteArray sizeText = buffer_.left(end).split(';').value(0).trimmed();
        remaining_ = sizeText.toLongLong(&valid, 16);
        buffer_.remove(0, end + 2);
        if (!valid || remaining_ < 0) {
          finish(QStringLiteral("malformed chunk size"));
          return;
        }
        // A zero-size chunk is the last one, and trailers follow it.
        stage_ = remaining_ == 0 ? Stage::Trailers : Stage::ChunkData;
        continue;
      }
      case Stage::ChunkData: {
        if (buffer_.isEmpty()) return;
        const qsizetype take = qsizetype(std::min<qint64>(remaining_, buffer_.size()));
        if (callbacks_.body) callbacks_.body(buffer_.constData(), take);
        if (!self) return;
        buffer_.remove(0, take);
        remaining_ -= take;
        // A chunk larger than what has arrived stays in ChunkData, and the loop returns once the
        // buffer empties.
        if (remaining_ == 0) stage_ = Stage::ChunkEnd;
        continue;
      }
      case Stage::ChunkEnd:
        // Each chunk's data ends in CRLF, so two bytes are awaited before checking.
        if (buffer_.size() < 2) return;
        if (!buffer_.startsWith("\r\n")) {
          finish(QStringLiteral("malformed chunk end"));
          return;
        }
        buffer_.remove(0, 2);
        stage_ = Stage::ChunkSize;
        continue;
      case Stage::Trailers: {
        const qsizetype end = buffer_.indexOf("\r\n");
        if (end < 0) return;
        buffer_.remove(0, end + 2);
        // Trailer lines are discarded, and the empty line (end == 0) ends the response.
        if (end == 0) finish(std::nullopt);
        continue;
      }
      case Stage::Done:
        return;
    }
  }
}

void HttpStream::socketGone() {
  if (stage_ == Stage::Done) return;
  // A kept-alive connection the server had already closed: the request goes once more, new.
  if (!answered_ && reused_ && !retried_) {
    retried_ = true;
    // The old socket goes now, and begin from the event loop takes a new one, since the pool held
    // no other usable connection for the origin or take would have returned it. retried_ allows
    // this only once.
    detach();
    QMetaObject::invokeMethod(this, &HttpStream::begin, Qt::QueuedConnection);
    return;
  }
  if (stage_ == Stage::UntilClose) {
    // Here a close is the body's normal end, and clearing keepAlive_ keeps the closed socket out
    // of the pool.
    keepAlive_ = false;
    finish(std::nullopt);
    return;
  }
  finish(answered_ ? QStringLiteral("connection closed before the response ended")
                   : QStringLiteral("connection closed without a response"));
}

void HttpStream::detach() {
  if (!socket_) return;
  // Signals are cut first, so abort's disconnected and error signals do not re-enter socketGone.
  socket_->disconnect(this);
  socket_->abort();
  socket_->deleteLater();
  socket_ = nullptr;
}

void HttpStream::finish(std::optional<QString> failure) {
  // Only the first finish counts, so the end callback runs at most once.
  if (stage_ == Stage::Done) return;
  stage_ = Stage::Done;
  if (socket_) {
    socket_->disconnect(this);
    // The socket is pooled only after a success on a keep-alive connection with no leftover bytes
    // that is still connected; otherwise it is aborted.
    if (!failure && keepAlive_ && buffer_.isEmpty() && socket_->state() == QAbstractSocket::ConnectedState) {
      connections_.giveBack(url_, socket_);
      socket_ = nullptr;
    } else {
      detach();
    }
  }
  // The callback runs last, after the socket is settled, since it may delete the stream.
  if (callbacks_.end) callbacks_.end(std::move(failure));
}

void HttpStream::abort() {
  // The callbacks stay until the stream goes: an abort from inside one of them (a body past its
  // limit) would otherwise destroy the function that is still running, and what it holds.
  // Being done is what keeps any further call from being made.
  stage_ = Stage::Done;
  detach();
}

}  // namespace halvex::mcp
