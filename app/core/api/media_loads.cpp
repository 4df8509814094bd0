/*
 * Loads account media through the ApiClient and keeps attachment bytes in an in-memory LRU:
 * recent_ holds entries in use order and entries_ maps each key to its list node, so a hit moves
 * its node to the back in constant time. downloadAttachment answers from memory or joins one
 * shared fetch per key, whose result is cached only if the token generation has not advanced
 * meanwhile. Several loads capture the token and media scope before awaiting and compare them
 * afterwards, failing with the account-switched message when they differ. readImage records where
 * image bytes came from, so localImageFile can name a file after that path.
 */
#include "app/core/api/media_loads.h"

#include <QRegularExpression>

#include "app/core/api/api_client.h"
#include "app/core/api/local_failure.h"
#include "app/core/api/service_paths.h"
#include "app/core/async/detached.h"
#include "app/core/media/media_cache.h"

namespace halvex {

namespace {

const QString kAttachmentsPrefix = QStringLiteral("/api/v1/attachments/");
const QString kPreviewSuffix = QStringLiteral("?preview=true");
// Most origins remembered; beyond this the first-recorded one is dropped.
constexpr int kOriginLimit = 2048;

QString unavailableText() { return QStringLiteral("附件内容不可用"); }
QString accountSwitchedText() { return QStringLiteral("账号已切换"); }

// The service path of an attachment key. The id is one encoded segment, so "a/../b" cannot reach
// another endpoint; the dot segments, which a URL resolves away, are refused outright.
std::optional<QString> attachmentPath(const QString& key) {
  // Only a trailing "?preview=true" is split off: "abc?preview=true" gives id "abc" and keeps the
  // suffix as the query.
  QString id = key;
  QString query;
  if (key.endsWith(kPreviewSuffix)) {
    id.chop(kPreviewSuffix.size());
    query = kPreviewSuffix;
  }
  // A key that is only the suffix leaves an empty id and is refused as well.
  if (id.isEmpty() || id == QLatin1String(".") || id == QLatin1String("..")) return std::nullopt;
  return kAttachmentsPrefix + pathSegment(id) + query;
}

// The content identity of a buffer: its size and a fast hash, without holding the bytes.
QByteArray contentKey(const QByteArray& bytes) {
  // Two buffers with equal size and hash share one origin entry.
  return QByteArray::number(bytes.size()) + ':' + QByteArray::number(quint64(qHash(bytes, 0x5eed)));
}

// These wrap an immediate value or failure as a task, so downloadAttachment returns one type on
// every path.
QCoro::Task<QByteArray> ready(QByteArray bytes) { co_return bytes; }

QCoro::Task<QByteArray> refused(QString message) {
  throw LocalFailure(std::move(message));
  co_return QByteArray();
}

}  // namespace

MediaLoads& MediaLoads::of(ApiClient& api) {
  // Only direct children are searched, and the new object is parented to the client, so each
  // client has one instance that Qt deletes with it.
  if (auto* loads = api.findChild<MediaLoads*>(QString(), Qt::FindDirectChildrenOnly)) return *loads;
  return *new MediaLoads(api);
}

MediaLoads::MediaLoads(ApiClient& api) : QObject(&api), api_(api) {}

void MediaLoads::forgetForNewToken() {
  recent_.clear();
  entries_.clear();
  cachedBytes_ = 0;
  // A request after this starts a new GET instead of joining one made with the old token.
  attachmentLoads_.clear();
  // Every fetch started under the old token now finds itself stale and skips caching.
  tokenGeneration_.advance();
}

QCoro::Task<QByteArray> MediaLoads::downloadAttachment(QString key) {
  const auto found = entries_.find(key);
  if (found != entries_.end()) {
    // Moving the node to the back marks it most recent without invalidating the iterator entries_
    // holds.
    recent_.splice(recent_.end(), recent_, found.value());
    return ready(found.value()->second);
  }
  const std::optional<QString> path = attachmentPath(key);
  if (!path) return refused(unavailableText());
  // A second call for the same key while this runs gets the same result instead of another GET.
  return attachmentLoads_.run(key, [this, key, path = *path] { return fetchAttachment(key, path); });
}

QCoro::Task<QByteArray> MediaLoads::fetchAttachment(QString key, QString path) {
  // Taken before the await, so it reflects the generation at the start of the fetch.
  const StillCurrent current(this, {&tokenGeneration_});
  auto read = readImage(path);
  QByteArray bytes = co_await std::move(read);
  // Bytes of a load that outlived its token still reach the caller, never the next one's cache.
  if (current) rememberAttachment(key, bytes);
  co_return bytes;
}

QCoro::Task<QByteArray> MediaLoads::readImage(QString path) {
  QPointer<MediaLoads> self(this);
  const QString scope = api_.mediaScope();
  auto read = api_.readBytes(path);
  QByteArray bytes = co_await std::move(read);
  // Recorded only if this object survived and the scope, taken before the request, is non-empty
  // and unchanged.
  if (self && !scope.isEmpty() && self->api_.mediaScope() == scope) self->rememberOrigin(bytes, path, scope);
  co_return bytes;
}

QCoro::Task<QByteArray> MediaLoads::attachmentPreview(QString id) {
  // Cached full bytes under the plain id serve as the preview, avoiding a request.
  if (entries_.contains(id)) return downloadAttachment(id);
  return downloadAttachment(id + kPreviewSuffix);
}

void MediaLoads::rememberAttachment(const QString& key, QByteArray bytes) {
  const auto found = entries_.find(key);
  // Replacing a key first removes its old node and size, so cachedBytes_ counts each key once.
  if (found != entries_.end()) {
    cachedBytes_ -= found.value()->second.size();
    recent_.erase(found.value());
    entries_.erase(found);
  }
  // An oversized buffer is not stored, and any older entry for its key is already gone.
  if (bytes.size() > kMemoryLimit) return;
  cachedBytes_ += bytes.size();
  recent_.emplace_back(key, std::move(bytes));
  entries_.insert(key, std::prev(recent_.end()));
  // Least recent entries leave from the front: with 30 MiB held and 4 MiB added, old entries go
  // until at most 32 MiB remain.
  while (cachedBytes_ > kMemoryLimit) {
    cachedBytes_ -= recent_.front().second.size();
    entries_.remove(recent_.front().first);
    recent_.pop_front();
  }
}

QCoro::Task<QByteArray> MediaLoads::loadVideoAttachment(QString id, QString mimeType) {
  QPointer<MediaLoads> self(this);
  const QString scope = api_.mediaScope();
  const QString root = api_.mediaRoot();
  const QString token = api_.token();
  // self is a guarded pointer, so this answers false once the object is deleted.
  const auto unchanged = [&] { return self && self->api_.token() == token && self->api_.mediaScope() == scope; };
  if (const auto found = entries_.find(id); found != entries_.end()) co_return found.value()->second;
  if (!scope.isEmpty()) {
    std::optional<QByteArray> stored;
    try {
      // The disk cache is only tried with a known scope; its errors count as a miss.
      stored = co_await media::storedVideoAttachment(root, scope, id, mimeType);
    } catch (const std::exception&) {
      // An unreadable cache file (or a type the cache has no name for) is a miss.
    }
    // Checked after every await, so a read that spans a switch never reaches the caller.
    if (!unchanged()) throw LocalFailure(accountSwitchedText());
    if (stored) co_return std::move(*stored);
  }
  auto load = downloadAttachment(id);
  QByteArray bytes = co_await std::move(load);
  if (!unchanged()) throw LocalFailure(accountSwitchedText());
  // Stored only after the account check, so bytes never go into another account's folder.
  if (!scope.isEmpty()) {
    try {
      co_await media::storeVideoAttachment(root, scope, id, mimeType, bytes);
    } catch (const std::exception&) {
      // A full disk never fails a load.
    }
  }
  co_return bytes;
}

QCoro::Task<QString> MediaLoads::resolveGeneratedFile(QString id, QString kind, std::optional<QString> mimeType,
                                                      CancelToken cancelToken) {
  static const QRegularExpression uuid(QStringLiteral("^[a-f0-9]{8}(?:-[a-f0-9]{4}){3}-[a-f0-9]{12}$"));
  QPointer<MediaLoads> self(this);
  const QString token = api_.token();
  const QString scope = api_.mediaScope();
  const QString root = api_.mediaRoot();
  // All checks come before any request, so a signed-out call sends nothing.
  if (token.isEmpty() || scope.isEmpty() || !uuid.match(id).hasMatch()) {
    throw FormatFailure(QStringLiteral("生成文件标识无效"));
  }
  QString path;
  if (kind == QLatin1String("image")) {
    const QString source = kAttachmentsPrefix + id;
    auto read = api_.readBytes(source);
    QByteArray bytes = co_await std::move(read);
    // Only survival is checked here; token and scope are compared once at the end.
    if (!self) throw FormatFailure(accountSwitchedText());
    auto store = media::localImagePath(root, scope, source, std::move(bytes));
    path = co_await std::move(store);
  } else if (kind == QLatin1String("video")) {
    // A generated video has its own content path; a video attachment is read as the attachment.
    const QString source = mimeType ? kAttachmentsPrefix + id : QStringLiteral("/api/v1/videos/") + id + QStringLiteral("/content");
    ApiClient* api = &api_;
    media::VideoDownload download = [self, api, source, cancelToken](QString file) -> QCoro::Task<> {
      // Checked when the download actually starts, which may be after this call.
      if (!self) throw FormatFailure(accountSwitchedText());
      co_await api->downloadToFile(source, file, std::chrono::seconds(300), cancelToken);
    };
    auto place = media::generatedVideoPath(root, scope, id, std::move(download), mimeType.value_or(QString()));
    path = co_await std::move(place);
  } else {
    throw FormatFailure(QStringLiteral("生成文件类型无效"));
  }
  // Final guard for both kinds: a switch during any await fails the resolve.
  if (!self || self->api_.token() != token || self->api_.mediaScope() != scope) {
    throw FormatFailure(accountSwitchedText());
  }
  co_return path;
}

void MediaLoads::rememberSentVideo(const QString& id, const QString& mimeType, const QByteArray& bytes) {
  const QString scope = api_.mediaScope();
  // Without a scope there is no account folder, so nothing is stored.
  if (scope.isEmpty()) return;
  // Arguments are taken by value, so the detached coroutine owns its own copies after this call
  // returns.
  auto store = [](QString root, QString scope, QString id, QString mimeType, QByteArray bytes) -> QCoro::Task<> {
    try {
      co_await media::storeVideoAttachment(root, scope, id, mimeType, bytes);
    } catch (const std::exception&) {
      // The sent video stays on the service; a later play loads it from there.
    }
  };
  startDetached(store(api_.mediaRoot(), scope, id, mimeType, bytes), QStringLiteral("store sent video"));
}

QCoro::Task<QByteArray> MediaLoads::profileAvatar(QString name) {
  const QString key = api_.token() + QLatin1Char('/') + name;
  // The token is part of the key, so another account asks again while the same account reuses the
  // running or finished load.
  if (key == avatarKey_ && avatarLoad_.isValid()) return avatarLoad_.result();
  avatarKey_ = key;
  QPointer<MediaLoads> self(this);
  auto load = [](QPointer<MediaLoads> self, QString key, QCoro::Task<QByteArray> read) -> QCoro::Task<QByteArray> {
    try {
      co_return co_await std::move(read);
    } catch (...) {
      // A failed avatar is asked for again next time.
      if (self && self->avatarKey_ == key) self->avatarLoad_ = SharedTask<QByteArray>();
      throw;
    }
  };
  avatarLoad_ = SharedTask<QByteArray>(load(self, key, api_.readBytes(QStringLiteral("/api/v1/me/avatar/") + pathSegment(name))));
  return avatarLoad_.result();
}

void MediaLoads::rememberOrigin(const QByteArray& bytes, const QString& path, const QString& scope) {
  if (!media::imageExtension(bytes)) return;
  const QByteArray key = contentKey(bytes);
  // Order is recorded once per key; a repeat only updates the origin, so the first-seen key is
  // dropped first.
  if (!origins_.contains(key)) {
    originOrder_.push_back(key);
    if (originOrder_.size() > kOriginLimit) {
      origins_.remove(originOrder_.front());
      originOrder_.pop_front();
    }
  }
  origins_.insert(key, Origin{path, scope});
}

QCoro::Task<QString> MediaLoads::localImageFile(QByteArray bytes) {
  const QString scope = api_.mediaScope();
  QString key;
  if (const auto found = origins_.find(contentKey(bytes)); found != origins_.end()) {
    // Bytes first read under another scope are refused rather than filed for this account.
    if (found->scope != scope) throw LocalFailure(accountSwitchedText());
    key = found->path;
  }
  // With no recorded origin the key stays empty and only the bytes are passed on.
  co_return co_await media::localImagePath(api_.mediaRoot(), scope, key, bytes);
}

}  // namespace halvex
