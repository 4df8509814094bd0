/*
 * Streams HTTP GET bodies through a QNetworkReply wrapped by HttpStream. open sends the request
 * and waits only until the status line has arrived. nextPiece then hands out the buffered body in
 * pieces of up to 1 MiB, waiting for more as needed. A cancel token both aborts the reply and
 * turns the next check into UpdateCancelled. fetchBytes builds on the stream to collect a small
 * body with a size cap and a 2xx requirement.
 */
#include "app/features/updates/update_http.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <qcoro/qcoronetworkreply.h>

#include "app/features/updates/package_download.h"

namespace halvex::updates {

HttpStream::HttpStream(QNetworkReply* reply, std::optional<CancelToken> cancelToken)
    : reply_(reply), cancelToken_(std::move(cancelToken)) {}

HttpStream::~HttpStream() { discard(); }

// Idempotent: it aborts and schedules deletion once, then nulls reply_. After that, status() is 0,
// header() is empty and nextPiece() reports the end.
void HttpStream::discard() {
  if (!reply_) return;
  reply_->abort();
  reply_->deleteLater();
  reply_ = nullptr;
}

void HttpStream::throwIfCancelled() const {
  if (cancelToken_ && cancelToken_->isCancelled()) throw UpdateCancelled();
}

QCoro::Task<std::unique_ptr<HttpStream>> HttpStream::open(QNetworkAccessManager& network, StreamRequest request) {
  // Checked before sending, so an already cancelled token never issues a request.
  if (request.cancelToken && request.cancelToken->isCancelled()) throw UpdateCancelled();
  QNetworkRequest outgoing(request.url);
  for (const auto& [name, value] : request.headers) outgoing.setRawHeader(name, value);
  // An inactivity limit: it restarts with every byte that arrives.
  outgoing.setTransferTimeout(static_cast<int>(request.receiveTimeout.count()));
  // AlwaysNetwork keeps the answer from being served out of any cache.
  outgoing.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  QNetworkReply* reply = network.get(outgoing);
  // The stream owns the reply before the first wait, so if open throws, its destructor aborts and
  // releases the reply.
  std::unique_ptr<HttpStream> stream(new HttpStream(reply, request.cancelToken));
  // Cancelling aborts the reply, which finishes it and so wakes the waits in open and nextPiece.
  if (request.cancelToken) request.cancelToken->onCancel(reply, [reply] { reply->abort(); });
  // The loop waits until the status attribute is set (headers received) or the reply has finished.
  // A wait of -1 ms sets no limit of its own; the transfer timeout bounds it.
  while (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isNull() && !reply->isFinished()) {
    auto waiting = qCoro(reply).waitForReadyRead(std::chrono::milliseconds(-1));
    co_await std::move(waiting);
  }
  // Checked after waiting: a cancel-triggered abort finishes the reply without a status, which
  // would otherwise be reported as a network error.
  stream->throwIfCancelled();
  // The reply finished without any HTTP status, so no server answered, for example after a timeout
  // or a failed connection.
  if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isNull()) {
    throw UpdateNetworkError(reply->errorString().toStdString());
  }
  co_return stream;
}

int HttpStream::status() const {
  return reply_ ? reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
}

QByteArray HttpStream::header(const QByteArray& name) const { return reply_ ? reply_->rawHeader(name) : QByteArray(); }

QCoro::Task<std::optional<QByteArray>> HttpStream::nextPiece() {
  for (;;) {
    throwIfCancelled();
    if (!reply_) co_return std::nullopt;
    // Buffered bytes are handed out before the finished check, so the last data is delivered
    // before the end is reported.
    if (reply_->bytesAvailable() > 0) co_return reply_->read(1 << 20);
    if (reply_->isFinished()) {
      // An HTTP error status is the caller's to judge; only a transfer that broke off fails here.
      const QNetworkReply::NetworkError error = reply_->error();
      // Only Qt error codes below ContentAccessDenied, the connection, proxy and transport ones,
      // throw here. The content, protocol and server codes from there on end the body normally.
      if (error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied) {
        throw UpdateNetworkError(reply_->errorString().toStdString());
      }
      co_return std::nullopt;
    }
    auto waiting = qCoro(reply_).waitForReadyRead(std::chrono::milliseconds(-1));
    co_await std::move(waiting);
  }
}

std::unique_ptr<QNetworkAccessManager> makeDownloadNetwork() {
  auto network = std::make_unique<QNetworkAccessManager>();
  network->setCookieJar(nullptr);
  network->setCache(nullptr);
  return network;
}

QCoro::Task<QByteArray> fetchBytes(QNetworkAccessManager& network, QUrl url, std::chrono::milliseconds receiveTimeout,
                                   qint64 maxBytes) {
  // No extra headers and no cancel token; the other fields keep their defaults.
  StreamRequest request{.url = url, .receiveTimeout = receiveTimeout};
  auto opening = HttpStream::open(network, request);
  auto stream = co_await std::move(opening);
  const int status = stream->status();
  // Only 2xx passes; for example, 304 or 404 throws "HTTP status 304" or "HTTP status 404".
  if (status < 200 || status > 299) throw UpdateNetworkError("HTTP status " + std::to_string(status));
  QByteArray body;
  while (auto piece = co_await stream->nextPiece()) {
    // Checked before appending, so a body of exactly maxBytes is accepted. With maxBytes 100, a
    // 90-byte body and a 20-byte piece (110) throw, and the stream's destructor aborts the reply.
    if (body.size() + piece->size() > maxBytes) throw UpdateNetworkError("Response too large");
    body += *piece;
  }
  co_return body;
}

}  // namespace halvex::updates
