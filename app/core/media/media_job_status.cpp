/*
 * Keeps one process-wide table from each ApiClient to its job pollers by endpoint, so acquire
 * hands every holder of one endpoint the same MediaJobStatus and counts its holders; the first
 * holder starts a poll. refresh fetches the job record, stores the record or the failure, picks
 * the next delay and arms a one-shot timer whose callback queues the next refresh on the event
 * loop; listeners run after each poll. release lowers the count, and at zero drops the timer and
 * the table entry, while a poll in flight keeps its object alive by itself.
 */
#include "app/core/media/media_job_status.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <utility>
#include <vector>

#include "app/core/api/json_members.h"
#include "app/core/async/detached.h"

namespace halvex {

namespace {

// Per client: its pollers by endpoint and the timers they use. The entry goes with its client,
// which it does not keep alive.
struct ClientJobs {
  std::map<QString, std::shared_ptr<MediaJobStatus>> jobs;
  // Objects made after setTimers use the new factory; objects that already exist keep their own
  // copy.
  OneShotFactory timers = eventLoopOneShots();
};

std::map<const ApiClient*, ClientJobs>& table() {
  // A function-local static is built on first use, so the table exists before any client is looked
  // up.
  static std::map<const ApiClient*, ClientJobs> clients;
  return clients;
}

ClientJobs& jobsOf(ApiClient& api) {
  auto& clients = table();
  auto found = clients.find(&api);
  if (found != clients.end()) return found->second;
  // Connected only when the client first enters the table, so each client gets one cleanup; the
  // lambda erases by pointer and never dereferences the destroyed object.
  QObject::connect(&api, &QObject::destroyed, [client = &api] { table().erase(client); });
  return clients[&api];
}

ApiFailure accountSwitched() { return ApiFailure(QStringLiteral("账号已切换"), {.unauthorized = true}); }

std::size_t listSize(const Json& job, const char* key) {
  const auto found = job.find(key);
  // A missing key or a non-array value counts as 0.
  return found != job.end() && found->is_array() ? found->size() : 0;
}

}  // namespace

std::shared_ptr<MediaJobStatus> MediaJobStatus::acquire(ApiClient& api, const QString& id, bool video) {
  // For id "abc" this gives "/api/v1/videos/abc" for a video and "/api/v1/music/abc" otherwise.
  const QString endpoint = QStringLiteral("/api/v1/") + (video ? QStringLiteral("videos") : QStringLiteral("music")) +
                           QStringLiteral("/") + id;
  ClientJobs& client = jobsOf(api);
  std::shared_ptr<MediaJobStatus>& slot = client.jobs[endpoint];
  // After a token change the slot gets a new object; the old one lives on for its current holders
  // but is no longer in the table, and its release leaves the new one in place.
  if (!slot || slot->token_ != api.token()) slot = std::make_shared<MediaJobStatus>(api, endpoint, video, client.timers);
  std::shared_ptr<MediaJobStatus> status = slot;
  // Only the change from zero to one holders starts a poll; later holders read the state that
  // already exists.
  if (status->references_++ == 0) startDetached(status->refresh(), QStringLiteral("media job poll"));
  return status;
}

void MediaJobStatus::setTimers(ApiClient& api, OneShotFactory timers) { jobsOf(api).timers = std::move(timers); }

std::shared_ptr<MediaJobStatus> MediaJobStatus::held(ApiClient& api, const QString& endpoint) {
  const auto client = table().find(&api);
  if (client == table().end()) return nullptr;
  const auto found = client->second.jobs.find(endpoint);
  return found == client->second.jobs.end() ? nullptr : found->second;
}

MediaJobStatus::MediaJobStatus(ApiClient& api, QString endpoint, bool video, OneShotFactory timers)
    : api_(&api), endpoint_(std::move(endpoint)), token_(api.token()), video_(video), timers_(std::move(timers)) {}

MediaJobStatus::~MediaJobStatus() = default;

bool MediaJobStatus::terminal() const {
  if (!job_) return false;
  const std::optional<QString> status = jsonText(*job_, "status");
  return status == QStringLiteral("success") || status == QStringLiteral("failed");
}

void MediaJobStatus::release() {
  // A release with no holders left is ignored, so an extra call cannot drive the count negative.
  if (references_ == 0 || --references_ > 0) return;
  timer_.reset();
  if (!api_) return;
  const auto client = table().find(api_.data());
  if (client == table().end()) return;
  const auto found = client->second.jobs.find(endpoint_);
  // Erases only if the table still points to this object, not to a newer object for the same
  // endpoint.
  if (found != client->second.jobs.end() && found->second.get() == this) client->second.jobs.erase(found);
}

QCoro::Task<> MediaJobStatus::refresh() {
  // busy_ keeps two polls from overlapping; a call made while one runs simply returns.
  if (busy_ || references_ == 0) co_return;
  // The poll keeps the object alive even when its last holder lets go meanwhile.
  std::shared_ptr<MediaJobStatus> self = shared_from_this();
  busy_ = true;
  // Drops any pending timer so that it cannot start a second poll while this one runs.
  timer_.reset();
  std::optional<std::chrono::milliseconds> delay;
  try {
    if (!api_ || api_->token() != token_) throw accountSwitched();
    auto load = api_->request(endpoint_);
    Json answer = co_await std::move(load);
    // Checked again after the await, because the account may switch while the request is in
    // flight.
    if (!api_ || api_->token() != token_) throw accountSwitched();
    if (!answer.is_object()) throw ResponseFormatError("the media job record is not an object");
    job_ = std::move(answer);
    failure_.reset();
    gone_ = false;
    delay = delayAfterSuccess();
  } catch (const ApiFailure& failure) {
    failure_ = failure;
    // An unauthorized or not-found answer leaves delay empty, so polling stops for good.
    gone_ = failure.unauthorized() || failure.code() == QStringLiteral("RESOURCE_NOT_FOUND");
    if (!gone_) delay = kPollDelay;
  } catch (const std::exception&) {
    // Any other error, such as a record that is not an object, is retried after kPollDelay.
    failure_ = ApiFailure(QStringLiteral("暂时无法获取生成进度"));
    gone_ = false;
    delay = kPollDelay;
  }
  busy_ = false;
  // When the last holder let go during the poll, nothing is scheduled and no listener runs.
  if (references_ == 0) co_return;
  if (delay) schedule(*delay);
  // A listener may remove itself (or others) while being told.
  std::vector<std::function<void()>> told;
  told.reserve(listeners_.size());
  for (const auto& [id, listener] : listeners_) told.push_back(listener);
  for (const auto& listener : told) listener();
}

std::optional<std::chrono::milliseconds> MediaJobStatus::delayAfterSuccess() {
  // Until "success" or "failed" the poll repeats every 4 seconds. A finished video with a
  // preview_path is polled again after 6,600,000 ms (110 minutes); otherwise polling stops.
  if (!terminal()) return kPollDelay;
  if (video_) {
    if (jsonText(*job_, "preview_path")) return kPreviewDelay;
    return std::nullopt;
  }
  if (listSize(*job_, "archived_tracks") < listSize(*job_, "tracks")) {
    // The service stores tracks a while after the job ends; ask a bounded number of times.
    if (trackRetries_++ < kTrackRetries) return kTrackDelay;
  }
  return std::nullopt;
}

void MediaJobStatus::schedule(std::chrono::milliseconds delay) {
  // A weak pointer, so a pending timer never keeps a released object alive; if it is gone, the
  // tick does nothing.
  std::weak_ptr<MediaJobStatus> weak = weak_from_this();
  timer_ = timers_(delay, [weak] {
    // Polled from the event loop: the poll replaces the timer that is firing now.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak] {
          if (const auto status = weak.lock()) startDetached(status->refresh(), QStringLiteral("media job poll"));
        },
        Qt::QueuedConnection);
  });
}

int MediaJobStatus::addListener(std::function<void()> listener) {
  // Ids only grow, so an id that was removed is never handed out again.
  const int id = nextListener_++;
  listeners_[id] = std::move(listener);
  return id;
}

void MediaJobStatus::removeListener(int id) { listeners_.erase(id); }

}  // namespace halvex
