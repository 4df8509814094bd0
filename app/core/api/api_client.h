#pragma once

// ApiClient: the one client of the hosted service in a process. Every JSON request and event
// stream goes through it; it holds the base address, the bearer token and the account id.

#include <QObject>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcoroasyncgenerator.h>
#include <qcoro/qcorotask.h>

#include "app/core/api/api_failure.h"
#include "app/core/api/json.h"
#include "app/core/async/cancel_token.h"

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

namespace halvex {

using namespace std::chrono_literals;

struct RequestOptions {
  QString method = QStringLiteral("GET");
  std::optional<Json> data;  // sent as the JSON body; none sends no body
  CancelToken cancelToken;
  QString idempotencyKey;  // empty: no Idempotency-Key header
};

struct StreamOptions {
  CancelToken cancelToken;
  Json data = Json::object();
  QString requestKey;  // sent as Idempotency-Key
  std::function<void(qint64 sent, qint64 total)> onSendProgress;
};

struct ProjectStepOptions {
  CancelToken cancelToken;
  Json data = Json::object();
  std::function<void(const Json& event)> onActivity;
  std::function<void(const QString& phase, const QString& tool)> onProgress;
  std::function<void(const QString& text)> onText;  // required when streaming
  bool stream = false;
};

struct ClientTimeouts {
  std::chrono::milliseconds connect = 10s;
  std::chrono::milliseconds receive = 30s;  // for requests that no path rule covers
};

class ApiClient : public QObject {
  Q_OBJECT

 public:
  // The base address comes from the setting (HALVEX_SERVICE_URL or the production default);
  // throws std::invalid_argument when the setting names an address the client refuses.
  ApiClient();
  // NETWORK, when given, is used instead of a manager of the client's own (not owned).
  explicit ApiClient(QUrl baseUrl, ClientTimeouts timeouts = {}, QNetworkAccessManager* network = nullptr);
  ~ApiClient() override;

  const QUrl& baseUrl() const { return baseUrl_; }
  // The base address as text, without a trailing slash: what paths are joined to.
  const QString& baseAddress() const { return baseAddress_; }

  const QString& token() const { return token_; }
  // A new token (or the empty one, signed out) forgets the account id of the old one.
  void setToken(const QString& token);
  const QString& accountId() const { return accountId_; }

  // Sends one JSON request and returns the answer's `data` member (null when absent).
  // Throws ApiFailure for a failed exchange, ResponseFormatError for an answer that is not the
  // service's envelope.
  QCoro::Task<Json> request(QString path, RequestOptions options = {});

  // Posts DATA and reads the answer as server-sent events, yielding each JSON event object in
  // order. Nothing is sent until the consumer starts reading; a consumer that stops reading
  // releases the answer at once. Ends with ApiFailure on an error event or a transport failure.
  QCoro::AsyncGenerator<Json> requestStream(QString path, StreamOptions options);

  // One step of a project run below ACTION_PATH, as a plain request or as an event stream.
  QCoro::Task<Json> projectStep(QString actionPath, ProjectStepOptions options);

  // 24 bytes of the system's secure random source as 48 lowercase hexadecimal digits.
  static QString newRequestKey();

  // The receive time-out of a request, chosen from the path and method as the caller gave them.
  std::chrono::milliseconds receiveTimeoutFor(const QString& path, const QString& method) const;
  static constexpr std::chrono::milliseconds kStreamReceiveTimeout = 900s;

 signals:
  void tokenChanged();
  void accountIdChanged();

 private:
  QNetworkRequest buildRequest(const QString& path, const QString& token,
                               std::chrono::milliseconds receiveTimeout) const;
  void watchConnect(QNetworkReply* reply) const;
  void setAccountId(const QString& accountId);

  QUrl baseUrl_;
  QString baseAddress_;
  ClientTimeouts timeouts_;
  std::unique_ptr<QNetworkAccessManager> ownNetwork_;
  QNetworkAccessManager* network_ = nullptr;
  QString token_;
  QString accountId_;
};

}  // namespace halvex
