#include "app/core/api/api_client.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QTimer>
#include <array>
#include <coroutine>
#include <utility>
#include <stdexcept>

#include <qcoro/qcoronetworkreply.h>

#include "app/core/api/error_tables.h"
#include "app/core/api/event_stream.h"
#include "app/core/api/service_address.h"

namespace halvex {
namespace {

// Owns a reply for the length of one exchange; ending early aborts it, so leaving a coroutine
// at any point (failure, cancellation, a consumer that stopped reading) releases the answer.
struct ReplyDeleter {
  void operator()(QNetworkReply* reply) const {
    if (!reply) return;
    if (!reply->isFinished()) reply->abort();
    reply->deleteLater();
  }
};
using ReplyHandle = std::unique_ptr<QNetworkReply, ReplyDeleter>;

// Lets a reading loop wait for "something happened on the reply" (data, headers, the end).
// QCoro's signal awaiter queues one resume per emission and can resume a frame that is gone
// when a signal fires twice; this one posts at most one resume, and a resume still queued when
// the object goes is discarded with it.
class ReplyProgress : public QObject {
 public:
  explicit ReplyProgress(QNetworkReply* reply) {
    connect(reply, &QNetworkReply::readyRead, this, &ReplyProgress::wake);
    connect(reply, &QNetworkReply::metaDataChanged, this, &ReplyProgress::wake);
    connect(reply, &QNetworkReply::finished, this, &ReplyProgress::wake);
  }

  struct Change {
    ReplyProgress* progress;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiter) noexcept { progress->waiter_ = waiter; }
    void await_resume() const noexcept {}
  };
  Change change() { return {this}; }

 private:
  void wake() {
    if (!waiter_ || wakePosted_) return;
    wakePosted_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
          wakePosted_ = false;
          if (auto waiter = std::exchange(waiter_, {})) waiter.resume();
        },
        Qt::QueuedConnection);
  }

  std::coroutine_handle<> waiter_;
  bool wakePosted_ = false;
};

std::optional<int> httpStatus(const QNetworkReply* reply) {
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (!status.isValid()) return std::nullopt;
  return status.toInt();
}

// A status line came back and the exchange ran to its end. A connection that dropped, timed
// out or was cancelled after the status line is still no answer: the body is incomplete.
bool wasAnswered(const QNetworkReply* reply) {
  if (!httpStatus(reply)) return false;
  const auto error = reply->error();
  return error == QNetworkReply::NoError || error >= QNetworkReply::ContentAccessDenied;
}

bool isSuccessStatus(int status) { return status >= 200 && status <= 299; }

bool isErrorEvent(const Json& event) {
  const auto type = event.find("type");
  return type != event.end() && type->is_string() && *type == "error";
}

std::optional<Json> parseBody(const QByteArray& body) {
  Json parsed = Json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

FailedExchange describeFailure(QNetworkReply* reply, const CancelToken& cancelToken) {
  FailedExchange exchange;
  exchange.answered = wasAnswered(reply);
  exchange.cancelled = !exchange.answered && cancelToken.isCancelled();
  if (exchange.answered) exchange.body = parseBody(reply->readAll());
  return exchange;
}

QByteArray encodeBody(const Json& data) {
  const std::string text = data.dump();
  return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

ApiClient::ApiClient() : ApiClient([] {
  auto address = serviceAddressFromEnvironment();
  if (!address.error.isEmpty()) throw std::invalid_argument(address.error.toStdString());
  return address.url;
}()) {}

ApiClient::ApiClient(QUrl baseUrl, ClientTimeouts timeouts, QNetworkAccessManager* network)
    : baseUrl_(std::move(baseUrl)), timeouts_(timeouts) {
  baseAddress_ = baseUrl_.toString(QUrl::FullyEncoded);
  while (baseAddress_.endsWith(QLatin1Char('/'))) baseAddress_.chop(1);
  if (network) {
    network_ = network;
  } else {
    ownNetwork_ = std::make_unique<QNetworkAccessManager>();
    network_ = ownNetwork_.get();
  }
  // Following a redirect to another origin would hand the bearer token to that origin.
  network_->setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
  network_->setTransferTimeout(static_cast<int>(timeouts_.receive.count()));
}

ApiClient::~ApiClient() = default;

void ApiClient::setToken(const QString& token) {
  if (token == token_) return;
  token_ = token;
  setAccountId(QString());
  emit tokenChanged();
}

void ApiClient::setAccountId(const QString& accountId) {
  if (accountId == accountId_) return;
  accountId_ = accountId;
  emit accountIdChanged();
}

QString ApiClient::newRequestKey() {
  std::array<quint32, 6> words;  // 24 bytes
  QRandomGenerator::system()->fillRange(words.data(), words.size());
  const QByteArray bytes(reinterpret_cast<const char*>(words.data()), sizeof(words));
  return QString::fromLatin1(bytes.toHex());
}

std::chrono::milliseconds ApiClient::receiveTimeoutFor(const QString& path, const QString& method) const {
  if (path.startsWith(QLatin1String("/api/v1/agent-voice/"))) return 45s;
  if (path.endsWith(QLatin1String("/skill-decision"))) return 900s;
  if (path == QLatin1String("/api/v1/images") && method == QLatin1String("POST")) return 300s;
  if (path.endsWith(QLatin1String("/project-step"))) return 180s;
  return timeouts_.receive;
}

QNetworkRequest ApiClient::buildRequest(const QString& path, const QString& token,
                                        std::chrono::milliseconds receiveTimeout) const {
  if (!path.startsWith(QLatin1Char('/'))) {
    throw std::invalid_argument("service paths begin with a slash: " + path.toStdString());
  }
  QNetworkRequest request(QUrl(baseAddress_ + path));
  request.setTransferTimeout(static_cast<int>(receiveTimeout.count()));
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
  if (!token.isEmpty()) request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
  return request;
}

void ApiClient::watchConnect(QNetworkReply* reply) const {
  // Qt has no connect time-out of its own; the receive time-out covers silence afterwards.
  auto* timer = new QTimer(reply);
  timer->setSingleShot(true);
  connect(timer, &QTimer::timeout, reply, &QNetworkReply::abort);
  const auto connected = [timer] { timer->stop(); };
  connect(reply, &QNetworkReply::requestSent, timer, connected);
  connect(reply, &QNetworkReply::metaDataChanged, timer, connected);
  connect(reply, &QNetworkReply::finished, timer, connected);
  timer->start(timeouts_.connect);
}

QCoro::Task<Json> ApiClient::request(QString path, RequestOptions options) {
  const QString tokenAtStart = token_;
  if (options.cancelToken.isCancelled()) throw requestFailure(path, {.cancelled = true});

  QNetworkRequest networkRequest = buildRequest(path, tokenAtStart, receiveTimeoutFor(path, options.method));
  if (!options.idempotencyKey.isEmpty()) networkRequest.setRawHeader("Idempotency-Key", options.idempotencyKey.toUtf8());
  QByteArray body;
  if (options.data) {
    body = encodeBody(*options.data);
    networkRequest.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
  }

  ReplyHandle reply(options.data ? network_->sendCustomRequest(networkRequest, options.method.toLatin1(), body)
                                 : network_->sendCustomRequest(networkRequest, options.method.toLatin1()));
  watchConnect(reply.get());
  options.cancelToken.onCancel(reply.get(), [raw = reply.get()] { raw->abort(); });

  co_await qCoro(reply.get()).waitForFinished();

  const std::optional<int> status = httpStatus(reply.get());
  if (reply->error() != QNetworkReply::NoError || !status || !isSuccessStatus(*status)) {
    throw requestFailure(path, describeFailure(reply.get(), options.cancelToken));
  }

  const std::optional<Json> answer = parseBody(reply->readAll());
  if (!answer || !answer->is_object()) throw ResponseFormatError("the service's answer is not a JSON object");
  const auto dataMember = answer->find("data");
  Json data = dataMember == answer->end() ? Json() : *dataMember;

  if (path == QLatin1String("/api/v1/me") && !tokenAtStart.isEmpty() && token_ == tokenAtStart && data.is_object()) {
    const auto id = data.find("id");
    if (id == data.end()) {
      setAccountId(QString());
    } else if (id->is_string()) {
      setAccountId(QString::fromStdString(id->get<std::string>()));
    } else {
      throw ResponseFormatError("the account id is not text");
    }
  }
  co_return data;
}

QCoro::AsyncGenerator<Json> ApiClient::requestStream(QString path, StreamOptions options) {
  const QString token = token_;
  if (options.cancelToken.isCancelled()) throw streamTransportFailure({.cancelled = true});

  QNetworkRequest networkRequest = buildRequest(path, token, kStreamReceiveTimeout);
  networkRequest.setRawHeader("Idempotency-Key", options.requestKey.toUtf8());
  networkRequest.setRawHeader("Accept", "text/event-stream");
  networkRequest.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));

  ReplyHandle reply(network_->post(networkRequest, encodeBody(options.data)));
  watchConnect(reply.get());
  options.cancelToken.onCancel(reply.get(), [raw = reply.get()] { raw->abort(); });
  if (options.onSendProgress) {
    connect(reply.get(), &QNetworkReply::uploadProgress, reply.get(),
            [onSendProgress = options.onSendProgress](qint64 sent, qint64 total) {
              // Qt closes every exchange with a (0, 0) report, which says nothing of the upload.
              if (total > 0) onSendProgress(sent, total);
            });
  }
  ReplyProgress progress(reply.get());

  // Until the status line is in, the body could be an error envelope rather than events.
  while (!reply->isFinished() && !httpStatus(reply.get())) co_await progress.change();
  const std::optional<int> status = httpStatus(reply.get());
  if (!status || !isSuccessStatus(*status)) {
    while (!reply->isFinished()) co_await progress.change();
    throw streamTransportFailure(describeFailure(reply.get(), options.cancelToken));
  }

  SseLineSplitter lines;
  for (;;) {
    const QByteArray chunk = reply->readAll();
    if (!chunk.isEmpty()) {
      lines.append(std::string_view(chunk.constData(), static_cast<size_t>(chunk.size())));
      while (const auto line = lines.nextLine()) {
        std::optional<Json> event = decodeEventLine(*line);
        if (!event) continue;
        if (isErrorEvent(*event)) throw streamErrorEventFailure(*event);
        co_yield std::move(*event);
      }
      continue;
    }
    if (reply->isFinished()) break;
    co_await progress.change();
  }

  if (reply->error() != QNetworkReply::NoError) {
    throw streamTransportFailure(describeFailure(reply.get(), options.cancelToken));
  }
  if (const auto last = lines.finish()) {
    std::optional<Json> event = decodeEventLine(*last);
    if (event) {
      if (isErrorEvent(*event)) throw streamErrorEventFailure(*event);
      co_yield std::move(*event);
    }
  }
}

QCoro::Task<Json> ApiClient::projectStep(QString actionPath, ProjectStepOptions options) {
  const QString stepPath = actionPath + QStringLiteral("/project-step");
  if (!options.stream) {
    // Built apart: GCC 12 destroys a braced temporary inside a co_await expression twice.
    RequestOptions plain{.method = QStringLiteral("POST"), .data = options.data, .cancelToken = options.cancelToken};
    co_return co_await request(stepPath, std::move(plain));
  }
  if (!options.onText) throw std::invalid_argument("a streamed project step needs a text callback");

  auto events = requestStream(stepPath + QStringLiteral("/stream"),
                              {.cancelToken = options.cancelToken, .data = options.data, .requestKey = newRequestKey()});
  QCORO_FOREACH(const Json& event, events) {
    const auto typeMember = event.find("type");
    if (typeMember == event.end() || !typeMember->is_string()) continue;
    const std::string& type = typeMember->get_ref<const std::string&>();
    if (type == "progress") {
      const auto phase = event.find("phase");
      const auto tool = event.find("tool");
      if (phase == event.end() || !phase->is_string() || tool == event.end() || !tool->is_string()) {
        throw ResponseFormatError("a progress event needs a text phase and tool");
      }
      if (options.onProgress) {
        options.onProgress(QString::fromStdString(phase->get<std::string>()),
                           QString::fromStdString(tool->get<std::string>()));
      }
    } else if (type == "activity") {
      const auto activity = event.find("event");
      if (activity != event.end() && activity->is_object() && options.onActivity) options.onActivity(*activity);
    } else if (type == "project_text") {
      const auto text = event.find("text");
      if (text != event.end() && text->is_string()) options.onText(QString::fromStdString(text->get<std::string>()));
    } else if (type == "step") {
      const auto data = event.find("data");
      if (data != event.end() && data->is_object()) co_return *data;
    }
  }
  throw ApiFailure(QStringLiteral("项目响应中断，请重试"), {.code = QString::fromLatin1(kConnectionLost)});
}

}  // namespace halvex

