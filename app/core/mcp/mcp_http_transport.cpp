#include "app/core/mcp/mcp_http_transport.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <optional>
#include <string>
#include <utility>

#include <qcoro/qcoronetworkreply.h>

#include "app/core/api/event_stream.h"
#include "app/core/api/api_failure.h"
#include "app/core/api/json_parse.h"
#include "app/core/mcp/mcp_error.h"

namespace halvex::mcp {

// One POST (and the GETs that resume its stream) and what is known of the answer so far.
struct HttpTransport::Exchange {
  Json requestId;  // null for notifications and answers, which expect nothing back
  QPointer<QNetworkReply> reply;
  bool isStream = false;
  bool answered = false;
  bool isInitialize = false;
  QByteArray body;
  SseLineSplitter lines;
  std::string eventData;
  bool hasData = false;
  std::string eventType;
  QByteArray lastEventId;
  int retryMilliseconds = 1000;
  int resumptions = 0;
};

namespace {

QString replyFailure(QNetworkReply* reply, const QByteArray& body) {
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  if (status >= 300) {
    const QString reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    QString text = QStringLiteral("HTTP %1 %2").arg(status).arg(reason).trimmed();
    // The start of the server's explanation, when it gave one.
    const QString said = QString::fromUtf8(body.left(300)).simplified();
    if (!said.isEmpty()) text += QStringLiteral(": ") + said;
    return text;
  }
  return reply->errorString();
}

}  // namespace

HttpTransport::HttpTransport(HttpServer server, QObject* parent) : McpTransport(parent), server_(std::move(server)) {}

HttpTransport::~HttpTransport() {
  for (const auto& exchange : std::exchange(exchanges_, {})) {
    if (exchange->reply) {
      exchange->reply->disconnect(this);
      exchange->reply->abort();
    }
  }
}

QCoro::Task<> HttpTransport::start() {
  network_ = new QNetworkAccessManager(this);
  open_ = true;
  co_return;
}

void HttpTransport::addHeaders(QNetworkRequest& request) const {
  for (const auto& [name, value] : server_.headers) request.setRawHeader(name, value);
  request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
  request.setRawHeader("Accept", "application/json, text/event-stream");
  if (!sessionId_.isEmpty()) request.setRawHeader("Mcp-Session-Id", sessionId_);
  if (!protocolVersion_.isEmpty()) request.setRawHeader("MCP-Protocol-Version", protocolVersion_);
  // A redirect could carry the configured headers, tokens among them, to another host.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
}

QNetworkReply* HttpTransport::post(const QByteArray& body) {
  QNetworkRequest request(server_.url);
  addHeaders(request);
  return network_->post(request, body);
}

void HttpTransport::send(const Json& message) {
  if (!open_) return;
  auto exchange = std::make_shared<Exchange>();
  if (message.is_object() && message.contains("method") && message.contains("id")) {
    exchange->requestId = message["id"];
    exchange->isInitialize = message["method"] == "initialize";
  }
  exchanges_.append(exchange);
  follow(exchange, post(QByteArray::fromStdString(message.dump())));
}

void HttpTransport::follow(const std::shared_ptr<Exchange>& exchange, QNetworkReply* reply) {
  exchange->reply = reply;
  exchange->isStream = false;
  exchange->body.clear();
  connect(reply, &QNetworkReply::metaDataChanged, this, [this, exchange, reply] {
    const QByteArray type = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray().toLower();
    exchange->isStream = type.startsWith("text/event-stream");
    if (exchange->isInitialize) {
      const QByteArray session = reply->rawHeader("Mcp-Session-Id");
      if (!session.isEmpty()) sessionId_ = session;
    }
  });
  connect(reply, &QNetworkReply::readyRead, this, [this, exchange, reply] {
    if (exchange->isStream) {
      readStream(exchange);
      return;
    }
    exchange->body.append(reply->readAll());
    if (exchange->body.size() > kMaximumBodyBytes) {
      reply->disconnect(this);
      reply->abort();
      reply->deleteLater();
      exchanges_.removeOne(exchange);
      if (!exchange->requestId.is_null()) Q_EMIT requestFailed(exchange->requestId, QStringLiteral("answer larger than 32 MiB"));
    }
  });
  connect(reply, &QNetworkReply::finished, this, [this, exchange, reply] { finish(exchange, reply); });
}

void HttpTransport::deliver(const std::shared_ptr<Exchange>& exchange, std::string_view text) {
  std::string whyNot;
  auto message = parseJson(text, &whyNot);
  if (!message) {
    if (!exchange->requestId.is_null() && !exchange->answered) {
      exchange->answered = true;
      Q_EMIT requestFailed(exchange->requestId,
                           QStringLiteral("server answered with invalid JSON (%1)").arg(QString::fromStdString(whyNot)));
    }
    return;
  }
  const auto answers = [&](const Json& part) {
    return part.is_object() && !part.contains("method") && part.contains("id") && part["id"] == exchange->requestId;
  };
  if (!exchange->requestId.is_null()) {
    if (answers(*message)) exchange->answered = true;
    if (message->is_array())
      for (const Json& part : *message)
        if (answers(part)) exchange->answered = true;
  }
  Q_EMIT messageReceived(*message);
}

void HttpTransport::readStream(const std::shared_ptr<Exchange>& exchange) {
  QNetworkReply* reply = exchange->reply;
  if (!reply) return;
  const QByteArray bytes = reply->readAll();
  try {
    exchange->lines.append(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
    while (auto line = exchange->lines.nextLine()) {
      const std::string_view field = *line;
      if (field.empty()) {  // the end of one event
        // An event without data (a server's priming event that only sets id and retry) carries no message.
        if (!exchange->eventData.empty() && (exchange->eventType.empty() || exchange->eventType == "message")) {
          const std::string data = std::exchange(exchange->eventData, {});
          deliver(exchange, data);
        }
        exchange->eventData.clear();
        exchange->hasData = false;
        exchange->eventType.clear();
        continue;
      }
      if (field.front() == ':') continue;
      const size_t colon = field.find(':');
      const std::string_view name = field.substr(0, colon);
      std::string_view value = colon == std::string_view::npos ? std::string_view() : field.substr(colon + 1);
      if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      if (name == "data") {
        if (exchange->hasData) exchange->eventData.push_back('\n');
        exchange->eventData.append(value);
        exchange->hasData = true;
        if (exchange->eventData.size() > size_t(kMaximumBodyBytes)) throw ResponseFormatError("event larger than 32 MiB");
      } else if (name == "event") {
        exchange->eventType.assign(value);
      } else if (name == "id") {
        exchange->lastEventId = QByteArray(value.data(), static_cast<qsizetype>(value.size()));
      } else if (name == "retry") {
        bool isNumber = false;
        const int retry = QByteArray(value.data(), static_cast<qsizetype>(value.size())).toInt(&isNumber);
        if (isNumber && retry >= 0) exchange->retryMilliseconds = std::min(retry, 30000);
      }
    }
  } catch (const ResponseFormatError& error) {
    reply->disconnect(this);
    reply->abort();
    reply->deleteLater();
    exchanges_.removeOne(exchange);
    if (!exchange->requestId.is_null() && !exchange->answered)
      Q_EMIT requestFailed(exchange->requestId, QString::fromUtf8(error.what()));
  }
}

void HttpTransport::finish(const std::shared_ptr<Exchange>& exchange, QNetworkReply* reply) {
  reply->deleteLater();
  if (exchange->reply != reply) return;
  exchange->reply = nullptr;
  if (!exchange->isStream) exchange->body.append(reply->read(kMaximumBodyBytes + 1 - exchange->body.size()));
  const bool failed = reply->error() != QNetworkReply::NoError ||
                      reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() >= 300;
  if (failed && !exchange->answered) {
    exchanges_.removeOne(exchange);
    if (!exchange->requestId.is_null()) Q_EMIT requestFailed(exchange->requestId, replyFailure(reply, exchange->body));
    return;
  }
  if (exchange->isStream) {
    readStream(exchange);
    if (!exchanges_.contains(exchange)) return;
    if (!exchange->answered && !exchange->requestId.is_null()) {
      // The server may end a stream early and let the client pick it up where it stopped.
      if (!exchange->lastEventId.isEmpty() && exchange->resumptions < kMaximumResumptions && open_) {
        ++exchange->resumptions;
        QTimer::singleShot(exchange->retryMilliseconds, this, [this, exchange] { resume(exchange); });
        return;
      }
      exchanges_.removeOne(exchange);
      Q_EMIT requestFailed(exchange->requestId, QStringLiteral("event stream ended before the answer"));
      return;
    }
  } else if (!exchange->body.trimmed().isEmpty()) {
    deliver(exchange, std::string_view(exchange->body.constData(), static_cast<size_t>(exchange->body.size())));
  } else if (!exchange->requestId.is_null() && !exchange->answered) {
    exchanges_.removeOne(exchange);
    Q_EMIT requestFailed(exchange->requestId, QStringLiteral("server answered the request with an empty body"));
    return;
  }
  if (!exchange->answered && !exchange->requestId.is_null())
    Q_EMIT requestFailed(exchange->requestId, QStringLiteral("server's answer did not answer the request"));
  exchanges_.removeOne(exchange);
}

void HttpTransport::resume(const std::shared_ptr<Exchange>& exchange) {
  if (!open_ || !exchanges_.contains(exchange)) return;
  QNetworkRequest request(server_.url);
  addHeaders(request);
  request.setRawHeader("Accept", "text/event-stream");
  request.setRawHeader("Last-Event-ID", exchange->lastEventId);
  exchange->lines = SseLineSplitter();
  exchange->eventData.clear();
  exchange->hasData = false;
  exchange->eventType.clear();
  follow(exchange, network_->get(request));
}

void HttpTransport::cancel(const Json& id) {
  for (std::shared_ptr<Exchange> exchange : QList(exchanges_)) {
    if (exchange->requestId != id) continue;
    exchanges_.removeOne(exchange);
    if (exchange->reply) {
      exchange->reply->disconnect(this);
      exchange->reply->abort();
      exchange->reply->deleteLater();
    }
    return;
  }
}

QCoro::Task<> HttpTransport::close() {
  if (!open_) co_return;
  open_ = false;
  for (const auto& exchange : std::exchange(exchanges_, {})) {
    if (!exchange->reply) continue;
    exchange->reply->disconnect(this);
    exchange->reply->abort();
    exchange->reply->deleteLater();
  }
  if (sessionId_.isEmpty() || !network_) co_return;
  // Ends the session on the server; a server that does not allow it answers 405, which is fine.
  QNetworkRequest request(server_.url);
  addHeaders(request);
  request.setTransferTimeout(2000);
  QPointer<HttpTransport> self(this);
  QNetworkReply* reply = network_->deleteResource(request);
  co_await qCoro(reply).waitForFinished();
  reply->deleteLater();
}

}  // namespace halvex::mcp
