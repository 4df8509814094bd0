#pragma once

// MediaJobStatus: the one poller of one video or music job for one ApiClient. Every card that
// shows the job and the workspace's watch of it share the object through acquire and release,
// so a job is polled once however many holders look at it, and polling stops with the last
// holder. After each completed poll it tells its listeners, who read its state.

#include <QPointer>
#include <QString>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app/core/api/api_client.h"
#include "app/core/api/api_failure.h"
#include "app/core/api/json.h"
#include "app/core/async/workspace_timers.h"

namespace halvex {

class MediaJobStatus : public std::enable_shared_from_this<MediaJobStatus> {
 public:
  static constexpr std::chrono::milliseconds kPollDelay{4000};
  static constexpr std::chrono::milliseconds kPreviewDelay{6600 * 1000};
  static constexpr std::chrono::milliseconds kTrackDelay{10000};
  static constexpr int kTrackRetries = 12;

  // The shared poller of job ID; the caller is a holder until it calls release() once. A new
  // object (made when none is held, or when the client's token changed) polls at once.
  static std::shared_ptr<MediaJobStatus> acquire(ApiClient& api, const QString& id, bool video);
  // The timers of API's pollers from now on (tests and benchmarks move a clock of their own).
  static void setTimers(ApiClient& api, OneShotFactory timers);
  // The object the table holds for ENDPOINT of API, if any.
  static std::shared_ptr<MediaJobStatus> held(ApiClient& api, const QString& endpoint);

  MediaJobStatus(ApiClient& api, QString endpoint, bool video, OneShotFactory timers);
  ~MediaJobStatus();
  MediaJobStatus(const MediaJobStatus&) = delete;
  MediaJobStatus& operator=(const MediaJobStatus&) = delete;

  void release();
  // Polls now unless a poll is in flight or nobody holds the object.
  QCoro::Task<> refresh();

  const QString& endpoint() const { return endpoint_; }
  bool video() const { return video_; }
  const QString& token() const { return token_; }
  const std::optional<Json>& job() const { return job_; }
  const std::optional<ApiFailure>& failure() const { return failure_; }
  bool gone() const { return gone_; }
  bool busy() const { return busy_; }
  int references() const { return references_; }
  int trackRetries() const { return trackRetries_; }
  bool hasPendingPoll() const { return timer_ != nullptr; }
  // A record whose status is "success" or "failed".
  bool terminal() const;

  // Called after every completed poll while the object has holders.
  int addListener(std::function<void()> listener);
  void removeListener(int id);

 private:
  std::optional<std::chrono::milliseconds> delayAfterSuccess();
  void schedule(std::chrono::milliseconds delay);

  QPointer<ApiClient> api_;
  QString endpoint_;
  QString token_;
  bool video_;
  OneShotFactory timers_;
  std::optional<Json> job_;
  std::optional<ApiFailure> failure_;
  bool gone_ = false;
  bool busy_ = false;
  int references_ = 0;
  int trackRetries_ = 0;
  std::unique_ptr<WorkspaceTimer> timer_;
  std::map<int, std::function<void()>> listeners_;
  int nextListener_ = 0;
};

}  // namespace halvex
