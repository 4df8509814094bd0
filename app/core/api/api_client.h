#pragma once

// ApiClient: the one client of the hosted service in a process. Every JSON request and event
// stream goes through it; it holds the base address, the bearer token and the account id.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include <qcoro/qcoroasyncgenerator.h>
#include <qcoro/qcorotask.h>

#include "app/core/api/api_failure.h"
#include "app/core/api/json.h"
#include "app/core/async/cancel_token.h"
#include "app/core/async/shared_task.h"

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

namespace halvex {

class NetworkWorker;
class SecureStore;

using namespace std::chrono_literals;

// Preference name to value; published whole, never changed in place.
using Preferences = std::map<QString, Json>;

struct RequestOptions {
  QString method = QStringLiteral("GET");
  std::optional<Json> data;  // sent as the JSON body; none sends no body
  CancelToken cancelToken;
  QString idempotencyKey;  // empty: no Idempotency-Key header
  QByteArray encodedData;  // a JSON body already encoded, sent in place of DATA when not empty
};

struct StreamOptions {
  CancelToken cancelToken;
  Json data = Json::object();
  QByteArray encodedData;  // a JSON body already encoded, sent in place of DATA when not empty
  QString requestKey;  // sent as Idempotency-Key
  std::function<void(qint64 sent, qint64 total)> onSendProgress;
};

struct ProjectStepOptions {
  CancelToken cancelToken;
  Json data = Json::object();
  QByteArray encodedData;  // a JSON body already encoded, sent in place of DATA when not empty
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
  // NETWORK, when given, is used on this thread instead of the client's own manager, which runs
  // on a worker thread (not owned).
  explicit ApiClient(QUrl baseUrl, ClientTimeouts timeouts = {}, QNetworkAccessManager* network = nullptr);
  ~ApiClient() override;

  const QUrl& baseUrl() const { return baseUrl_; }
  // The base address as text, without a trailing slash: what paths are joined to.
  const QString& baseAddress() const { return baseAddress_; }

  const QString& token() const { return token_; }
  // A new token (or the empty one, signed out) forgets the account id and the attachment
  // caches of the old one; the same token again changes nothing.
  void setToken(const QString& token);
  const QString& accountId() const { return accountId_; }

  // The secure store behind the token, the preferences and the device ids; the user session's
  // own store unless another one is set (tests).
  void setSecureStore(std::shared_ptr<SecureStore> store);

  // Reads the store once: the token, every preference (entries that are not JSON are left out
  // and left in the store) and the wallpaper; then publishes the preferences.
  QCoro::Task<> restore();
  // Stores the token, and only once the store has accepted it, holds it.
  QCoro::Task<> saveToken(QString token);
  // Forgets the token at once, then deletes it from the store; a failing delete still signs
  // this process out.
  QCoro::Task<> clearToken();

  // The map as last published; the same object until the next publication.
  std::shared_ptr<const Preferences> preferences() const { return preferences_; }
  std::optional<Json> preference(const QString& name) const;
  // Write (or delete) the entry, then publish a copy of the map as it is by then, so that
  // overlapping writes of different names all remain. A failed store call leaves the map.
  QCoro::Task<> setPreference(QString name, Json value);
  QCoro::Task<> removePreference(QString name);

  // Whether the conversation has full local access (false when either id is empty).
  bool hasChatAccess(const QString& accountId, const QString& conversationId) const;
  QCoro::Task<> setChatAccess(QString accountId, QString conversationId, bool allowed);

  // The id under which this computer registers as a device of the account; made once and kept.
  // Concurrent calls for one account share one load, and the id loaded is kept in memory.
  QCoro::Task<QString> desktopDeviceId(QString accountId);

  const std::optional<QByteArray>& wallpaper() const { return wallpaper_; }
  void setWallpaper(std::optional<QByteArray> wallpaper);

  // The media cache's account scope: the base address, a slash and the account id; empty while
  // the account is unknown.
  QString mediaScope() const;
  // The media cache's root folder: the preference "mediaCache", empty for the default place.
  QString mediaRoot() const;

  // Sends one JSON request and returns the answer's `data` member (null when absent).
  // Throws ApiFailure for a failed exchange, ResponseFormatError for an answer that is not the
  // service's envelope.
  QCoro::Task<Json> request(QString path, RequestOptions options);
  // The same with the default options (a GET without body, key or cancel handle). Not a
  // coroutine on purpose: a defaulted options parameter of the coroutine itself would be built in
  // the caller's co_await expression, where GCC 12 destroys it twice.
  QCoro::Task<Json> request(QString path);

  // Posts DATA and reads the answer as server-sent events, yielding each JSON event object in
  // order. Nothing is sent until the consumer starts reading; a consumer that stops reading
  // releases the answer at once. Ends with ApiFailure on an error event or a transport failure.
  QCoro::AsyncGenerator<Json> requestStream(QString path, StreamOptions options);

  // The raw bytes of a service path (an image's content), fetched with the token at the start;
  // a failed exchange throws ApiFailure. Attachments and image contents of a known account are
  // read from its disk cache when there, and images fetched are stored in it.
  QCoro::Task<QByteArray> readBytes(QString path);
  // Streams the raw bytes of a service path into FILE_PATH (created or truncated), never holding
  // the whole answer in memory; RECEIVE_TIMEOUT is the longest silence allowed. A failed,
  // refused or cancelled exchange throws ApiFailure and leaves what was written to the caller.
  QCoro::Task<> downloadToFile(QString path, QString filePath, std::chrono::milliseconds receiveTimeout,
                               CancelToken cancelToken);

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
  void preferencesChanged();
  void wallpaperChanged();

 private:
  QNetworkRequest buildRequest(const QString& path, const QString& token,
                               std::chrono::milliseconds receiveTimeout) const;
  // Starts one exchange on the client's manager: the worker's, or the one it was given.
  QNetworkReply* send(const QNetworkRequest& request, const QByteArray& verb, std::optional<QByteArray> body,
                      bool reportsUploadProgress = false);
  void watchConnect(QNetworkReply* reply) const;
  void setAccountId(const QString& accountId);
  void forgetAttachmentCaches();
  std::shared_ptr<SecureStore> secureStore();
  void publishPreferences(std::shared_ptr<const Preferences> preferences);

  QUrl baseUrl_;
  QString baseAddress_;
  ClientTimeouts timeouts_;
  std::unique_ptr<NetworkWorker> worker_;
  QNetworkAccessManager* network_ = nullptr;
  QString token_;
  QString accountId_;
  std::shared_ptr<SecureStore> store_;
  std::shared_ptr<const Preferences> preferences_ = std::make_shared<const Preferences>();
  SharedLoads<QString, QString> deviceIdLoads_;
  // The device ids loaded so far, by account: the periodic device work asks for one every few
  // seconds, and each load would read every entry of the store (the token with them).
  std::shared_ptr<std::map<QString, QString>> deviceIds_ = std::make_shared<std::map<QString, QString>>();
  std::optional<QByteArray> wallpaper_;
};

}  // namespace halvex
