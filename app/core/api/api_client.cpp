#include "app/core/api/api_client.h"

#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <array>
#include <coroutine>
#include <utility>
#include <stdexcept>
#include <system_error>

#include <qcoro/qcoronetworkreply.h>

#include "app/core/api/error_tables.h"
#include "app/core/api/event_stream.h"
#include "app/core/api/json_parse.h"
#include "app/core/api/media_loads.h"
#include "app/core/api/network_worker.h"
#include "app/core/api/service_address.h"
#include "app/core/async/still_current.h"
#include "app/core/platform/background_work.h"
#include "app/core/media/media_cache.h"
#include "app/core/platform/secure_store.h"

namespace halvex {
namespace {

// Owns a reply for the length of one exchange; ending early aborts it, so leaving a coroutine
// at any point (failure, cancellation, a consumer that stopped reading) releases the answer.
// The network manager deletes its replies when it goes first (the client is being destroyed
// while an exchange waits): the handle then sees the reply gone instead of touching freed memory.
class ReplyHandle {
 public:
  explicit ReplyHandle(QNetworkReply* reply) : reply_(reply) {}
  ~ReplyHandle() {
    if (!reply_) return;
    if (!reply_->isFinished()) reply_->abort();
    reply_->deleteLater();
  }
  ReplyHandle(const ReplyHandle&) = delete;
  ReplyHandle& operator=(const ReplyHandle&) = delete;

  QNetworkReply* get() const { return reply_.data(); }
  QNetworkReply* operator->() const { return reply_.data(); }
  bool isGone() const { return reply_.isNull(); }

 private:
  QPointer<QNetworkReply> reply_;
};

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
    // A reply deleted under the reader (its manager went first) still wakes it, to see it gone.
    connect(reply, &QObject::destroyed, this, &ReplyProgress::wake);
  }

  struct Change {
    ReplyProgress* progress;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiter) noexcept { progress->waiter_ = waiter; }
    void await_resume() const noexcept {}
  };
  Change change() { return {this}; }

  // Resumes the waiter in the event loop's next pass, after what is queued now (input, timers,
  // paints); a resume still queued when the object goes is discarded with it.
  struct Turn {
    ReplyProgress* progress;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiter) noexcept {
      QMetaObject::invokeMethod(progress, [waiter] { waiter.resume(); }, Qt::QueuedConnection);
    }
    void await_resume() const noexcept {}
  };
  Turn nextTurn() { return {this}; }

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

// The UI thread's time for a stream's events in one pass of the event loop: half the budget of
// a step, so the repaint they cause fits beside them.
constexpr qint64 kStreamPassNs = 4'000'000;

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

constexpr qsizetype kParseInPlaceBytes = 256 * 1024;

std::optional<Json> parseBody(const QByteArray& body) {
  return parseJson(std::string_view(body.constData(), static_cast<size_t>(body.size())));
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
    // Following a redirect to another origin would hand the bearer token to that origin.
    network_->setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
    network_->setTransferTimeout(static_cast<int>(timeouts_.receive.count()));
  } else {
    // A run's step requests upload hundreds of kilobytes, which Qt feeds to the wire through the
    // manager's thread piece by piece; on a worker that work stays off the UI thread.
    worker_ = std::make_unique<NetworkWorker>(timeouts_.receive, timeouts_.connect);
  }
}

ApiClient::~ApiClient() = default;

void ApiClient::setToken(const QString& token) {
  if (token == token_) return;
  // What belonged to the old token goes before the new one is visible.
  setAccountId(QString());
  forgetAttachmentCaches();
  token_ = token;
  emit tokenChanged();
}

// The attachment memory cache, its running loads and its byte count are kept by the media loads.
void ApiClient::forgetAttachmentCaches() {
  if (auto* loads = findChild<MediaLoads*>(QString(), Qt::FindDirectChildrenOnly)) loads->forgetForNewToken();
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

QNetworkReply* ApiClient::send(const QNetworkRequest& request, const QByteArray& verb, std::optional<QByteArray> body,
                               bool reportsUploadProgress) {
  if (worker_) return worker_->send(request, verb, std::move(body), reportsUploadProgress);
  if (!body) return verb == "GET" ? network_->get(request) : network_->sendCustomRequest(request, verb);
  return verb == "POST" ? network_->post(request, *body) : network_->sendCustomRequest(request, verb, *body);
}

void ApiClient::watchConnect(QNetworkReply* reply) const {
  if (worker_) return;  // the worker watches the exchanges it runs
  abortUnlessSent(reply, timeouts_.connect);
}

namespace {

// Waits until REPLY is complete; fails when the client or the reply went meanwhile, or when the
// exchange did not end with a success status.
QCoro::Task<> completedReply(const ReplyHandle& reply, const StillCurrent& client, const QString& path,
                             const CancelToken& cancelToken) {
  ReplyProgress progress(reply.get());
  while (!reply->isFinished()) {
    co_await progress.change();
    if (reply.isGone() || !client) throw requestFailure(path, {.cancelled = true});
  }
  const std::optional<int> status = httpStatus(reply.get());
  if (reply->error() != QNetworkReply::NoError || !status || !isSuccessStatus(*status)) {
    throw requestFailure(path, describeFailure(reply.get(), cancelToken));
  }
}

}  // namespace

QCoro::Task<Json> ApiClient::request(QString path) { return request(std::move(path), RequestOptions{}); }

QCoro::Task<Json> ApiClient::request(QString path, RequestOptions options) {
  const QString tokenAtStart = token_;
  if (options.cancelToken.isCancelled()) throw requestFailure(path, {.cancelled = true});

  QNetworkRequest networkRequest = buildRequest(path, tokenAtStart, receiveTimeoutFor(path, options.method));
  if (!options.idempotencyKey.isEmpty()) networkRequest.setRawHeader("Idempotency-Key", options.idempotencyKey.toUtf8());
  const bool hasBody = options.data || !options.encodedData.isEmpty();
  QByteArray body = std::move(options.encodedData);
  if (hasBody) {
    if (body.isEmpty()) body = encodeBody(*options.data);
    networkRequest.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
  }

  ReplyHandle reply(send(networkRequest, options.method.toLatin1(), hasBody ? std::optional(std::move(body)) : std::nullopt));
  watchConnect(reply.get());
  options.cancelToken.onCancel(reply.get(), [raw = reply.get()] { raw->abort(); });

  // The client can go while the answer is awaited (its manager then deletes the reply, unless the
  // manager is not the client's own); the answer is read into the client below.
  const StillCurrent client(this);
  co_await completedReply(reply, client, path, options.cancelToken);

  // A long answer (a catalogue of thousands) is parsed on a worker: in place it would hold the
  // UI thread for frames. Short ones stay in place and answer in the same turn.
  QByteArray text = reply->readAll();
  std::optional<Json> answer;
  if (text.size() < kParseInPlaceBytes) {
    answer = parseBody(text);
  } else {
    auto parsing = inBackground(QThreadPool::globalInstance(), [text = std::move(text)] { return parseBody(text); });
    answer = co_await std::move(parsing);
    if (!client) throw requestFailure(path, {.cancelled = true});
  }
  if (!answer || !answer->is_object()) throw ResponseFormatError("the service's answer is not a JSON object");
  const auto dataMember = answer->find("data");
  Json data = dataMember == answer->end() ? Json() : std::move(*dataMember);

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

QCoro::Task<QByteArray> ApiClient::readBytes(QString path) {
  const QString scope = mediaScope();
  const QString root = mediaRoot();
  const QString tokenAtStart = token_;
  const StillCurrent client(this);
  // Attachments and image contents never change under their path: the account's disk cache
  // answers them once they were fetched.
  const bool isCacheable = !scope.isEmpty() && (path.startsWith(QLatin1String("/api/v1/attachments/")) ||
                                                (path.startsWith(QLatin1String("/api/v1/images/")) &&
                                                 path.endsWith(QLatin1String("/content"))));
  if (isCacheable) {
    std::optional<QByteArray> stored;
    try {
      stored = co_await media::storedBytes(root, scope, media::MediaKind::Image, path);
    } catch (const std::exception&) {
      // A cache file that cannot be read is a miss: the service still has the bytes.
    }
    if (stored) co_return std::move(*stored);
    if (!client) throw requestFailure(path, {.cancelled = true});
  }

  QNetworkRequest networkRequest = buildRequest(path, tokenAtStart, timeouts_.receive);
  // Sent even when signed out: the service, not the client, decides what an anonymous read gets.
  if (tokenAtStart.isEmpty()) networkRequest.setRawHeader("Authorization", "Bearer ");
  ReplyHandle reply(send(networkRequest, "GET", std::nullopt));
  watchConnect(reply.get());
  co_await completedReply(reply, client, path, CancelToken());
  QByteArray bytes = reply->readAll();
  // Bytes of another account (the scope changed meanwhile) stay out of this one's cache.
  if (isCacheable && mediaScope() == scope && media::imageExtension(bytes)) {
    try {
      co_await media::storeBytes(root, scope, path, bytes);
    } catch (const std::exception&) {
      // A full disk never fails a load; the next read asks the service again.
    }
  }
  co_return bytes;
}

QCoro::Task<> ApiClient::downloadToFile(QString path, QString filePath, std::chrono::milliseconds receiveTimeout,
                                        CancelToken cancelToken) {
  const QString tokenAtStart = token_;
  if (cancelToken.isCancelled()) throw requestFailure(path, {.cancelled = true});
  QFile file(filePath);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    throw std::system_error(std::make_error_code(std::errc::io_error), file.errorString().toStdString());
  }
  QNetworkRequest networkRequest = buildRequest(path, tokenAtStart, receiveTimeout);
  if (tokenAtStart.isEmpty()) networkRequest.setRawHeader("Authorization", "Bearer ");
  ReplyHandle reply(send(networkRequest, "GET", std::nullopt));
  watchConnect(reply.get());
  cancelToken.onCancel(reply.get(), [raw = reply.get()] { raw->abort(); });
  const StillCurrent client(this);
  ReplyProgress progress(reply.get());
  const auto writeAvailable = [&] {
    // An error page is not the file: only a success answer's body is written.
    const std::optional<int> status = httpStatus(reply.get());
    if (!status || !isSuccessStatus(*status)) return;
    const QByteArray chunk = reply->readAll();
    if (!chunk.isEmpty() && file.write(chunk) != chunk.size()) {
      throw std::system_error(std::make_error_code(std::errc::io_error), file.errorString().toStdString());
    }
  };
  while (!reply->isFinished()) {
    co_await progress.change();
    if (reply.isGone() || !client) throw requestFailure(path, {.cancelled = true});
    writeAvailable();
  }
  const std::optional<int> status = httpStatus(reply.get());
  if (reply->error() != QNetworkReply::NoError || !status || !isSuccessStatus(*status)) {
    throw requestFailure(path, describeFailure(reply.get(), cancelToken));
  }
  writeAvailable();
  if (!file.flush()) {
    throw std::system_error(std::make_error_code(std::errc::io_error), file.errorString().toStdString());
  }
}

QCoro::AsyncGenerator<Json> ApiClient::requestStream(QString path, StreamOptions options) {
  const QString token = token_;
  if (options.cancelToken.isCancelled()) throw streamTransportFailure({.cancelled = true});

  QNetworkRequest networkRequest = buildRequest(path, token, kStreamReceiveTimeout);
  networkRequest.setRawHeader("Idempotency-Key", options.requestKey.toUtf8());
  networkRequest.setRawHeader("Accept", "text/event-stream");
  networkRequest.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));

  ReplyHandle reply(send(networkRequest, "POST",
                         options.encodedData.isEmpty() ? encodeBody(options.data) : std::move(options.encodedData),
                         static_cast<bool>(options.onSendProgress)));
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
  // After every resumption, a co_yield included: the consumer may have destroyed the client
  // (and with it the reply) while it waited or while it held an event.
  const StillCurrent client(this);
  const auto endIfGone = [&reply, &client] {
    if (reply.isGone() || !client) throw streamTransportFailure({.cancelled = true});
  };

  // Until the status line is in, the body could be an error envelope rather than events.
  while (!reply->isFinished() && !httpStatus(reply.get())) {
    co_await progress.change();
    endIfGone();
  }
  const std::optional<int> status = httpStatus(reply.get());
  if (!status || !isSuccessStatus(*status)) {
    while (!reply->isFinished()) {
      co_await progress.change();
      endIfGone();
    }
    throw streamTransportFailure(describeFailure(reply.get(), options.cancelToken));
  }

  SseLineSplitter lines;
  // A read can hold thousands of events (a reply that came faster than it was shown): the
  // consumer takes them a few milliseconds a pass, so a burst never holds the window.
  QElapsedTimer pass;
  pass.start();
  for (;;) {
    // An aborted reply (cancelled, timed out) is closed: it has nothing more to read, and
    // reading it would only draw Qt's "device not open" warning.
    const QByteArray chunk = reply->isOpen() ? reply->readAll() : QByteArray();
    if (!chunk.isEmpty()) {
      lines.append(std::string_view(chunk.constData(), static_cast<size_t>(chunk.size())));
      while (const auto line = lines.nextLine()) {
        std::optional<Json> event = decodeEventLine(*line);
        if (!event) continue;
        if (isErrorEvent(*event)) throw streamErrorEventFailure(*event);
        co_yield std::move(*event);
        endIfGone();
        if (pass.nsecsElapsed() >= kStreamPassNs) {
          co_await progress.nextTurn();
          endIfGone();
          pass.restart();
        }
      }
      continue;
    }
    if (reply->isFinished() || !reply->isOpen()) break;
    co_await progress.change();
    endIfGone();
    pass.restart();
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
    RequestOptions plain{.method = QStringLiteral("POST"),
                         .data = std::move(options.data),
                         .cancelToken = options.cancelToken,
                         .encodedData = std::move(options.encodedData)};
    co_return co_await request(stepPath, std::move(plain));
  }
  if (!options.onText) throw std::invalid_argument("a streamed project step needs a text callback");

  auto events = requestStream(stepPath + QStringLiteral("/stream"), {.cancelToken = options.cancelToken,
                                                                     .data = std::move(options.data),
                                                                     .encodedData = std::move(options.encodedData),
                                                                     .requestKey = newRequestKey()});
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

namespace {

const QString kTokenEntry = QStringLiteral("access_token");
const QString kPreferencePrefix = QStringLiteral("halvex_pref_");
const QString kDeviceIdPrefix = QStringLiteral("desktop_device_id_");

QString encodePreference(const Json& value) { return QString::fromStdString(value.dump()); }

std::optional<Json> decodePreference(const QString& text) { return parseJson(text.toStdString()); }

// Appearance choices that no longer exist, and the custom picture without its picture, fall
// back to following the system.
void repairThemeMode(Preferences& preferences, bool hasWallpaper) {
  const auto theme = preferences.find(QStringLiteral("themeMode"));
  if (theme == preferences.end() || !theme->second.is_string()) return;
  const std::string& mode = theme->second.get_ref<const std::string&>();
  if (mode == "海雾" || mode == "晚霞" || (mode == "自定义上传" && !hasWallpaper)) theme->second = "跟随系统";
}

// A version 4 UUID from a request key: version digit 4, variant digit one of 8, 9, a, b.
QString newDeviceId() {
  QString digits = ApiClient::newRequestKey().left(32);
  digits[12] = QLatin1Char('4');
  const int variant = (QStringView(digits).mid(16, 1).toInt(nullptr, 16) & 3) | 8;
  digits[16] = QLatin1Char("0123456789abcdef"[variant]);
  return digits.left(8) + QLatin1Char('-') + digits.mid(8, 4) + QLatin1Char('-') + digits.mid(12, 4) +
         QLatin1Char('-') + digits.mid(16, 4) + QLatin1Char('-') + digits.mid(20, 12);
}

bool isDeviceId(const QString& text) {
  static const QRegularExpression form(QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f-]{36}")));
  return form.match(text).hasMatch();
}

QCoro::Task<QString> knownText(QString text) { co_return text; }

// Loads the id, or makes and stores one, and keeps it in IDS.
QCoro::Task<QString> loadDeviceId(std::shared_ptr<SecureStore> store, QString accountId,
                                  std::weak_ptr<std::map<QString, QString>> ids) {
  const QString entry = kDeviceIdPrefix + accountId;
  const SecureEntries entries = co_await store->readAll();
  const auto stored = entries.find(entry);
  QString id;
  if (stored != entries.end() && isDeviceId(stored->second)) {
    id = stored->second;
  } else {
    id = newDeviceId();
    co_await store->write(entry, id);
  }
  if (const auto held = ids.lock()) held->insert_or_assign(accountId, id);
  co_return id;
}

}  // namespace

void ApiClient::setSecureStore(std::shared_ptr<SecureStore> store) {
  store_ = std::move(store);
  // Ids of another store are not this one's; a load still running keeps to the old map.
  deviceIds_ = std::make_shared<std::map<QString, QString>>();
}

std::shared_ptr<SecureStore> ApiClient::secureStore() {
  if (!store_) store_ = systemSecureStore();
  return store_;
}

void ApiClient::publishPreferences(std::shared_ptr<const Preferences> preferences) {
  preferences_ = std::move(preferences);
  emit preferencesChanged();
}

std::optional<Json> ApiClient::preference(const QString& name) const {
  const auto found = preferences_->find(name);
  if (found == preferences_->end()) return std::nullopt;
  return found->second;
}

void ApiClient::setWallpaper(std::optional<QByteArray> wallpaper) {
  wallpaper_ = std::move(wallpaper);
  emit wallpaperChanged();
}

QCoro::Task<> ApiClient::restore() {
  QPointer<ApiClient> self(this);
  const std::shared_ptr<SecureStore> store = secureStore();
  const SecureEntries entries = co_await store->readAll();
  if (!self) co_return;

  const auto token = entries.find(kTokenEntry);
  setToken(token == entries.end() ? QString() : token->second);

  auto restored = std::make_shared<Preferences>();
  for (const auto& [name, text] : entries) {
    if (!name.startsWith(kPreferencePrefix)) continue;
    // An entry that is not JSON stays in the store untouched; it is only left out of the map.
    if (std::optional<Json> value = decodePreference(text)) {
      (*restored)[name.mid(kPreferencePrefix.size())] = std::move(*value);
    }
  }

  std::optional<QByteArray> wallpaper;
  try {
    wallpaper = co_await media::readWallpaper();
  } catch (const std::exception&) {
    // An unreadable wallpaper is no wallpaper; the appearance falls back below.
  }
  if (!self) co_return;
  wallpaper_ = std::move(wallpaper);
  emit wallpaperChanged();

  repairThemeMode(*restored, wallpaper_.has_value());
  publishPreferences(std::move(restored));
}

QCoro::Task<> ApiClient::saveToken(QString token) {
  QPointer<ApiClient> self(this);
  const std::shared_ptr<SecureStore> store = secureStore();
  co_await store->write(kTokenEntry, token);
  if (self) setToken(token);
}

QCoro::Task<> ApiClient::clearToken() {
  setToken(QString());
  const std::shared_ptr<SecureStore> store = secureStore();
  co_await store->remove(kTokenEntry);
}

QCoro::Task<> ApiClient::setPreference(QString name, Json value) {
  QPointer<ApiClient> self(this);
  const std::shared_ptr<SecureStore> store = secureStore();
  const QString entry = kPreferencePrefix + name;
  const QString encoded = encodePreference(value);
  co_await store->write(entry, encoded);
  if (!self) co_return;
  // The copy is taken now, after the store: a write of another name that finished meanwhile
  // is in it.
  auto updated = std::make_shared<Preferences>(*preferences_);
  (*updated)[name] = std::move(value);
  publishPreferences(std::move(updated));
}

QCoro::Task<> ApiClient::removePreference(QString name) {
  QPointer<ApiClient> self(this);
  const std::shared_ptr<SecureStore> store = secureStore();
  const QString entry = kPreferencePrefix + name;
  co_await store->remove(entry);
  if (!self) co_return;
  auto updated = std::make_shared<Preferences>(*preferences_);
  updated->erase(name);
  publishPreferences(std::move(updated));
}

namespace {
QString chatAccessName(const QString& accountId, const QString& conversationId) {
  return QStringLiteral("desktopAccess-") + accountId + QLatin1Char('-') + conversationId;
}
}  // namespace

bool ApiClient::hasChatAccess(const QString& accountId, const QString& conversationId) const {
  if (accountId.isEmpty() || conversationId.isEmpty()) return false;
  const std::optional<Json> value = preference(chatAccessName(accountId, conversationId));
  return value && value->is_boolean() && value->get<bool>();
}

QCoro::Task<> ApiClient::setChatAccess(QString accountId, QString conversationId, bool allowed) {
  if (accountId.isEmpty() || conversationId.isEmpty()) throw ApiFailure(QStringLiteral("无法识别授权所属的账号或对话"));
  if (allowed == hasChatAccess(accountId, conversationId)) co_return;
  // A withdrawn access is stored as false, not removed.
  QString name = chatAccessName(accountId, conversationId);
  Json value(allowed);
  co_await setPreference(std::move(name), std::move(value));
}

QCoro::Task<QString> ApiClient::desktopDeviceId(QString accountId) {
  // This window reads the store once for each account, as it does for the token.
  const auto known = deviceIds_->find(accountId);
  if (known != deviceIds_->end()) return knownText(known->second);
  std::shared_ptr<SecureStore> store = secureStore();
  std::weak_ptr<std::map<QString, QString>> ids = deviceIds_;
  return deviceIdLoads_.run(accountId, [store, accountId, ids] { return loadDeviceId(store, accountId, ids); });
}

QString ApiClient::mediaScope() const {
  if (accountId_.isEmpty()) return {};
  return baseAddress_ + QLatin1Char('/') + accountId_;
}

QString ApiClient::mediaRoot() const {
  const std::optional<Json> root = preference(QStringLiteral("mediaCache"));
  if (!root || !root->is_string()) return {};
  return QString::fromStdString(root->get<std::string>());
}

}  // namespace halvex

