#pragma once

// HTTP as the updates use it: a GET whose body is read piece by piece as it arrives (so a package
// of a gigabyte never sits in memory), with a receive time-out and a cancel token. On the UI
// thread's event loop; each download makes its own network access manager and closes it (and any
// open connection) when it ends.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QUrl>
#include <chrono>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app/core/async/cancel_token.h"

class QNetworkAccessManager;
class QNetworkReply;

namespace halvex::updates {

struct StreamRequest {
  QUrl url;
  QList<QPair<QByteArray, QByteArray>> headers;
  std::chrono::milliseconds receiveTimeout{30000};
  std::optional<CancelToken> cancelToken;
};

class HttpStream {
 public:
  // Sends the request and waits for the status line. Throws UpdateCancelled, or
  // UpdateNetworkError when no answer came.
  static QCoro::Task<std::unique_ptr<HttpStream>> open(QNetworkAccessManager& network, StreamRequest request);
  ~HttpStream();

  int status() const;
  QByteArray header(const QByteArray& name) const;
  // The next piece of the body; none at its end. Throws UpdateCancelled, or UpdateNetworkError
  // when the transfer broke off.
  QCoro::Task<std::optional<QByteArray>> nextPiece();
  // Stops reading; the rest of the body is dropped.
  void discard();

 private:
  HttpStream(QNetworkReply* reply, std::optional<CancelToken> cancelToken);
  void throwIfCancelled() const;

  QNetworkReply* reply_;
  std::optional<CancelToken> cancelToken_;
};

// A network access manager for one download: certificates verified, no cookies, no cache.
std::unique_ptr<QNetworkAccessManager> makeDownloadNetwork();

// GET URL as bytes (at most MAX_BYTES; a longer body fails) with a success status. Throws
// UpdateNetworkError for any other status or a failed transfer.
QCoro::Task<QByteArray> fetchBytes(QNetworkAccessManager& network, QUrl url, std::chrono::milliseconds receiveTimeout,
                                   qint64 maxBytes);

}  // namespace halvex::updates
