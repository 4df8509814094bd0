/*
 * Carries MCP messages over HTTP, one POST per message, each tracked as an Exchange in exchanges_
 * until it ends. The response head decides how the body is handled: it is either gathered whole as
 * JSON or read as a server-sent event stream. Each complete JSON message is emitted with
 * messageReceived, and a request whose exchange ends without its answer is reported with
 * requestFailed. Once known, the session id from the initialize answer and the protocol version go
 * on every request. A stream that ends early after giving an event id is resumed by a GET with
 * Last-Event-ID. close ends the session with a DELETE.
 */
#include "app/core/mcp/mcp_http_transport.h"

#include <QTimer>
#include <optional>
#include <string>
#include <utility>

#include <qcoro/qcorotimer.h>

#include "app/core/api/api_failure.h"
#include "app/core/api/event_stream.h"
#include "app/core/api/json_parse.h"
#include "app/core/mcp/mcp_error.h"

namespace halvex::mcp {

// One POST (and the GETs that resume its stream) and what is known of the answer so far.
struct HttpTransport::Exchange {
  Json requestId;  // null for notifications and answers, which expect nothing back
  QPointer<HttpStream> stream;
  // Only this exchange may set the session id.
  bool isInitialize = false;
  // Set from the latest head; decides whether body bytes go to readStream or into body.
  bool isStream = false;
  // Set once a message answering requestId has been delivered, or its failure reported, so the
  // exchange's end reports nothing more.
  bool answered = false;
  int status = 0;
  QByteArray reason;
  // A plain answer, or any error answer, gathered for deliver or the failure text.
  QByteArray body;
  SseLineSplitter lines;
  std::string eventData;
  std::string eventType;
  // The last id field seen; empty means the stream cannot be resumed.
  QByteArray lastEventId;
  // The delay before a resume, taken from the server's retry field.
  int retryMilliseconds = 1000;
  int resumptions = 0;
};

namespace {

// e.g. status 404, reason "Not Found" and body "no such tool" give "HTTP 404 Not Found: no such
// tool". Only the first 300 body bytes are used, with whitespace runs collapsed, and trimmed()
// drops the trailing space when the reason is empty.
QString statusFailure(int status, const QByteArray& reason, const QByteArray& body) {
  QString text = QStringLiteral("HTTP %1 %2").arg(status).arg(QString::fromUtf8(reason)).trimmed();
  // The start of the server's explanation, when it gave one.
  const QString said = QString::fromUtf8(body.left(300)).simplified();
  if (!said.isEmpty()) text += QStringLiteral(": ") + said;
  return text;
}

}  // namespace

HttpTransport::HttpTransport(HttpServer server, QObject* parent) : McpTransport(parent), server_(std::move(server)) {}

// abort guarantees no callback follows, so none reaches a transport being destroyed.
HttpTransport::~HttpTransport() {
  for (const auto& exchange : std::exchange(exchanges_, {}))
    if (exchange->stream) exchange->stream->abort();
}

QCoro::Task<> HttpTransport::start() {
  // send does nothing until open_ is set here. The pool is a child of the transport.
  connections_ = new HttpConnections(this);
  open_ = true;
  co_return;
}

// The session id and protocol version are added only once known, so the initialize POST goes
// without them.
HttpHeaders HttpTransport::headers(const QByteArray& accept) const {
  HttpHeaders headers = server_.headers;
  headers.append(qMakePair(QByteArray("Accept"), QByteArray(accept)));
  if (!sessionId_.isEmpty()) headers.append(qMakePair(QByteArray("Mcp-Session-Id"), QByteArray(sessionId_)));
  if (!protocolVersion_.isEmpty()) headers.append(qMakePair(QByteArray("MCP-Protocol-Version"), QByteArray(protocolVersion_)));
  return headers;
}

void HttpTransport::send(const Json& message) {
  if (!open_) return;
  auto exchange = std::make_shared<Exchange>();
  // Only a message with both method and id expects an answer; notifications and replies to server
  // requests keep a null requestId.
  if (message.is_object() && message.contains("method") && message.contains("id")) {
    exchange->requestId = message["id"];
    exchange->isInitialize = message["method"] == "initialize";
  }
  exchanges_.append(exchange);
  HttpHeaders requestHeaders = headers("application/json, text/event-stream");
  requestHeaders.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
  follow(exchange, "POST", QByteArray::fromStdString(message.dump()), std::move(requestHeaders));
}

void HttpTransport::follow(const std::shared_ptr<Exchange>& exchange, const QByteArray& method, const QByteArray& body,
                           HttpHeaders requestHeaders) {
  // These are reset per response, since a resuming GET reuses the exchange of the first POST.
  exchange->isStream = false;
  exchange->body.clear();
  exchange->status = 0;
  HttpStream::Callbacks callbacks;
  callbacks.head = [this, exchange](const HttpResponseHead& head) {
    exchange->status = head.status;
    exchange->reason = head.reason;
    // toLower and startsWith let "Text/Event-Stream; charset=utf-8" count as a stream too.
    exchange->isStream = head.header("Content-Type").toLower().startsWith("text/event-stream");
    if (exchange->isInitialize) {
      const QByteArray session = head.header("Mcp-Session-Id");
      if (!session.isEmpty()) sessionId_ = session;
    }
    // An answer announced as too large is refused before any of it is read.
    bool hasLength = false;
    // A missing header leaves hasLength false, so the size check then happens as body bytes
    // arrive.
    const qint64 length = head.header("Content-Length").toLongLong(&hasLength);
    if (!exchange->isStream && hasLength && length > kMaximumBodyBytes) refuseTooLarge(exchange);
  };
  callbacks.body = [this, exchange](const char* data, qsizetype size) {
    // A successful stream is parsed as it arrives and not kept. Anything else, including a stream
    // with an error status, is gathered for deliver or the failure text.
    if (exchange->isStream && exchange->status < 300) {
      readStream(exchange, data, size);
      return;
    }
    // The check comes before append, so body never grows past kMaximumBodyBytes.
    if (exchange->body.size() + size > kMaximumBodyBytes) {
      refuseTooLarge(exchange);
      return;
    }
    exchange->body.append(data, size);
  };
  callbacks.end = [this, exchange](std::optional<QString> failure) { finish(exchange, std::move(failure)); };
  exchange->stream = new HttpStream(*connections_, method, server_.url, std::move(requestHeaders), body,
                                    std::move(callbacks), this);
}

void HttpTransport::refuseTooLarge(const std::shared_ptr<Exchange>& exchange) {
  // The copy keeps the exchange while it is dropped from the list and its stream is aborted.
  const std::shared_ptr<Exchange> held = exchange;
  drop(held);
  // The abort stops the end callback, so finish never runs for this exchange and the failure is
  // reported here, at most once.
  if (!held->requestId.is_null() && !held->answered) {
    held->answered = true;
    Q_EMIT requestFailed(held->requestId, QStringLiteral("server's answer is larger than 32 MiB"));
  }
}

void HttpTransport::drop(const std::shared_ptr<Exchange>& exchange) {
  // finish, readStream and resume test membership in exchanges_, so a removed exchange is skipped
  // by all three.
  exchanges_.removeOne(exchange);
  if (exchange->stream) {
    exchange->stream->abort();
    exchange->stream->deleteLater();
  }
}

void HttpTransport::deliver(const std::shared_ptr<Exchange>& exchange, std::string_view text) {
  std::string whyNot;
  // Invalid JSON fails the waiting request once with the parser's reason; for a notification or
  // answer it is simply dropped.
  auto message = parseJson(text, &whyNot);
  if (!message) {
    if (!exchange->requestId.is_null() && !exchange->answered) {
      exchange->answered = true;
      Q_EMIT requestFailed(exchange->requestId,
                           QStringLiteral("server answered with invalid JSON (%1)").arg(QString::fromStdString(whyNot)));
    }
    return;
  }
  // A message answers this exchange only if it is a response, with no method, carrying the same
  // id, alone or inside a batch.
  const auto answers = [&](const Json& part) {
    return part.is_object() && !part.contains("method") && part.contains("id") && part["id"] == exchange->requestId;
  };
  if (!exchange->requestId.is_null()) {
    if (answers(*message)) exchange->answered = true;
    if (message->is_array())
      for (const Json& part : *message)
        if (answers(part)) exchange->answered = true;
  }
  // Every parsed message reaches the client, even one that answers another request or is a server
  // request.
  Q_EMIT messageReceived(*message);
}

void HttpTransport::readStream(const std::shared_ptr<Exchange>& exchange, const char* data, qsizetype size) {
  try {
    // Lines cut between two reads are joined by the splitter.
    exchange->lines.append(std::string_view(data, static_cast<size_t>(size)));
    while (auto line = exchange->lines.nextLine()) {
      const std::string_view field = *line;
      if (field.empty()) {  // the end of one event
        // An event without data (a server's priming event that only sets id and retry) carries no message.
        if (!exchange->eventData.empty() && (exchange->eventType.empty() || exchange->eventType == "message")) {
          const std::string event = std::exchange(exchange->eventData, {});
          deliver(exchange, event);
          // Emitting a message can lead to cancel and so to drop; once dropped, nothing more of
          // this stream is read.
          if (!exchanges_.contains(exchange)) return;
        }
        exchange->eventData.clear();
        exchange->eventType.clear();
        continue;
      }
      // A line starting with a colon is an event-stream comment.
      if (field.front() == ':') continue;
      const size_t colon = field.find(':');
      const std::string_view name = field.substr(0, colon);
      std::string_view value = colon == std::string_view::npos ? std::string_view() : field.substr(colon + 1);
      // Only one leading space goes, so "data:  x" keeps " x".
      if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      if (name == "data") {
        // Several data lines join with newlines, e.g. "data: {" then "data: }" give "{\n}".
        if (!exchange->eventData.empty()) exchange->eventData.push_back('\n');
        exchange->eventData.append(value);
        // Checked as data grows, so an oversized event fails before its blank line.
        if (exchange->eventData.size() > size_t(kMaximumBodyBytes)) throw ResponseFormatError("server's event is larger than 32 MiB");
      } else if (name == "event") {
        exchange->eventType.assign(value);
      } else if (name == "id") {
        exchange->lastEventId = QByteArray(value.data(), static_cast<qsizetype>(value.size()));
      } else if (name == "retry") {
        bool isNumber = false;
        const int retry = QByteArray(value.data(), static_cast<qsizetype>(value.size())).toInt(&isNumber);
        // A negative or non-numeric retry is ignored; e.g. retry: 60000 sets 30000 ms.
        if (isNumber && retry >= 0) exchange->retryMilliseconds = std::min(retry, 30000);
      }
    }
  } catch (const ResponseFormatError& error) {
    const std::shared_ptr<Exchange> held = exchange;
    drop(held);
    if (!held->requestId.is_null() && !held->answered)
      Q_EMIT requestFailed(held->requestId, QString::fromUtf8(error.what()));
  }
}

void HttpTransport::finish(const std::shared_ptr<Exchange>& exchange, std::optional<QString> failure) {
  // The end callback is the stream's last, so it is released even for an exchange no longer
  // listed.
  if (exchange->stream) exchange->stream->deleteLater();
  exchange->stream = nullptr;
  // An exchange dropped by cancel, close or a size refusal has nothing left to report.
  if (!exchanges_.contains(exchange)) return;
  const bool expectsAnswer = !exchange->requestId.is_null() && !exchange->answered;
  // An error status, or a transport failure on a plain body, ends the exchange, and the status
  // text wins when both exist. A failure during a stream falls through so it can still resume.
  if (exchange->status >= 300 || (failure && !exchange->isStream)) {
    exchanges_.removeOne(exchange);
    if (expectsAnswer)
      Q_EMIT requestFailed(exchange->requestId, exchange->status >= 300
                                                    ? statusFailure(exchange->status, exchange->reason, exchange->body)
                                                    : *failure);
    return;
  }
  if (exchange->isStream) {
    readStream(exchange, "\n", 1);  // an event the server left without its blank line
    if (!exchanges_.contains(exchange)) return;
    if (!exchange->answered && !exchange->requestId.is_null()) {
      // The server may end a stream early and let the client pick it up where it stopped.
      if (!exchange->lastEventId.isEmpty() && exchange->resumptions < kMaximumResumptions && open_) {
        ++exchange->resumptions;
        // The exchange stays listed during the wait, so cancel and close can still drop it.
        QTimer::singleShot(exchange->retryMilliseconds, this, [this, exchange] { resume(exchange); });
        return;
      }
      exchanges_.removeOne(exchange);
      Q_EMIT requestFailed(exchange->requestId, QStringLiteral("event stream ended before the answer"));
      return;
    }
  } else if (!exchange->body.trimmed().isEmpty()) {
    // A body of only whitespace is not parsed and ends below as an empty-body failure.
    deliver(exchange, std::string_view(exchange->body.constData(), static_cast<size_t>(exchange->body.size())));
  }
  exchanges_.removeOne(exchange);
  // deliver marks invalid JSON as answered after reporting it, so only an empty body or JSON
  // without a matching answer is reported here.
  if (!exchange->answered && !exchange->requestId.is_null())
    Q_EMIT requestFailed(exchange->requestId, exchange->body.trimmed().isEmpty()
                                                  ? QStringLiteral("server answered the request with an empty body")
                                                  : QStringLiteral("server's answer did not answer the request"));
}

void HttpTransport::resume(const std::shared_ptr<Exchange>& exchange) {
  // During the retry wait the transport may have closed or the exchange been cancelled.
  if (!open_ || !exchanges_.contains(exchange)) return;
  // Event state starts fresh for the resumed stream.
  exchange->lines = SseLineSplitter();
  exchange->eventData.clear();
  exchange->eventType.clear();
  HttpHeaders requestHeaders = headers("text/event-stream");
  requestHeaders.append(qMakePair(QByteArray("Last-Event-ID"), QByteArray(exchange->lastEventId)));
  // The same exchange is reused, so requestId, answered, lastEventId and resumptions carry over.
  follow(exchange, "GET", {}, std::move(requestHeaders));
}

void HttpTransport::cancel(const Json& id) {
  // A copy is iterated because drop removes from exchanges_; only the first exchange with the id
  // is dropped.
  for (std::shared_ptr<Exchange> exchange : QList(exchanges_)) {
    if (exchange->requestId != id) continue;
    drop(exchange);
    return;
  }
}

QCoro::Task<> HttpTransport::close() {
  if (!open_) co_return;
  open_ = false;
  // Aborted streams give no end callback, so these exchanges emit no requestFailed.
  for (const auto& exchange : std::exchange(exchanges_, {})) {
    if (!exchange->stream) continue;
    exchange->stream->abort();
    exchange->stream->deleteLater();
  }
  // Without a session id there is nothing to end on the server.
  if (sessionId_.isEmpty() || !connections_) co_return;
  // Ends the session on the server; a server that does not allow it answers 405, which is fine.
  auto done = std::make_shared<bool>(false);
  HttpStream::Callbacks callbacks;
  // The flag lives in a shared_ptr, so the callback never writes to freed memory if this coroutine
  // is gone first.
  callbacks.end = [done](std::optional<QString>) { *done = true; };
  QPointer<HttpStream> ending = new HttpStream(*connections_, "DELETE", server_.url, headers("application/json"), {},
                                               std::move(callbacks), this);
  // Polls every 10 ms for at most 2000 ms, stopping early when the DELETE ends or its stream is
  // deleted.
  for (int waited = 0; !*done && ending && waited < 2000; waited += 10) co_await QCoro::sleepFor(std::chrono::milliseconds(10));
  // A DELETE still running after the wait is left to deleteLater.
  if (ending) ending->deleteLater();
}

}  // namespace halvex::mcp
