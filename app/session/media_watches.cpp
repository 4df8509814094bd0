/*
 * Follows media generation jobs per conversation until each one ends, then announces the result.
 * Each watch remembers its job in an account preference, so that restore can start the watch again
 * in a later run. The watch waits on a shared MediaJobStatus through a OneShotSignal.
 * stopMediaWaits completes all signals and clears watched_, and this makes every watch's current()
 * check fail. As a result, each watch tidies up without announcing anything.
 */
#include "app/session/media_watches.h"

#include <QDebug>
#include <QPointer>
#include <exception>
#include <utility>

#include "app/core/api/api_client.h"
#include "app/core/api/json_members.h"
#include "app/core/async/detached.h"
#include "app/core/async/one_shot_signal.h"
#include "app/core/media/media_job_status.h"
#include "app/session/completion_notices.h"
#include "app/session/conversation_list.h"
#include "app/session/workspace_state.h"

namespace halvex {

namespace {

// The name has the form "pending-video-<account>:<job>". restore reads job ids back by the same
// prefixes.
QString preferenceName(bool video, const QString& accountId, const QString& jobId) {
  return QStringLiteral("pending-") + (video ? QStringLiteral("video") : QStringLiteral("music")) + u'-' + accountId +
         u':' + jobId;
}

}  // namespace

MediaWatches::MediaWatches(WorkspaceState& state, std::function<void()> repaint, QObject* parent)
    : QObject(parent), state_(state), repaint_(std::move(repaint)) {}

MediaWatches::~MediaWatches() { stopMediaWaits(); }

QCoro::Task<> MediaWatches::watchMediaTask(QString conversationId, QString jobId, bool restored, bool video) {
  // watched_ holds one job set per conversation. Watches compare the set's identity, so a set that
  // was cleared or replaced marks older watches as stale.
  JobSet& slot = watched_[conversationId];
  if (!slot) slot = std::make_shared<std::set<QString>>();
  const JobSet jobs = slot;
  // A job already watched for this conversation is not watched twice.
  if (!jobs->insert(jobId).second) co_return;

  QPointer<MediaWatches> self(this);
  ApiClient& api = *state_.api();
  const QString token = api.token();
  const QString accountId = state_.userId;
  WorkspaceState& state = state_;
  // A watch stays current only while this object lives, the state is mounted, the token and
  // account are unchanged, and its job set is still the registered one.
  const auto current = [self, &api, &state, token, accountId, conversationId, jobs] {
    if (!self || !state.isMounted() || api.token() != token || state.userId != accountId) return false;
    const auto found = self->watched_.find(conversationId);
    return found != self->watched_.end() && found->second == jobs;
  };
  repaint_();

  const QString kind = video ? QStringLiteral("视频") : QStringLiteral("音乐");
  const QString preference = preferenceName(video, accountId, jobId);
  std::exception_ptr failure;
  try {
    // A restored watch already has its preference and showed its notice earlier, so both are
    // skipped.
    if (!restored && current()) {
      if (video) state.showNotice(QStringLiteral("视频任务已提交，正在生成"));
      if (!accountId.isEmpty()) {
        try {
          auto stored = api.setPreference(preference, Json(conversationId.toStdString()));
          co_await std::move(stored);
        } catch (const std::exception& error) {
          // Only the restart loses the watch; this run still follows the job.
          qWarning() << "the pending media job could not be remembered:" << error.what();
        }
      }
    }
    if (self && current()) {
      const std::shared_ptr<MediaJobStatus> status = MediaJobStatus::acquire(api, jobId, video);
      const auto signal = std::make_shared<OneShotSignal>();
      waits_.insert(signal);
      // settle is also called once directly, for a status that had already ended before the
      // listener was added.
      const auto settle = [status, signal] {
        if (status->terminal() || status->gone()) signal->complete();
      };
      const int listener = status->addListener(settle);
      std::exception_ptr stepFailure;
      try {
        settle();
        co_await signal->wait();
        if (self && current()) {
          const std::optional<ApiFailure> pollFailure = status->failure();
          // An unauthorized poll expires the session and keeps the preference, so the watch can be
          // restored after a new sign-in.
          if (pollFailure && pollFailure->unauthorized()) {
            co_await state.expireSession(*pollFailure);
          } else {
            if (!accountId.isEmpty()) {
              try {
                auto removed = api.removePreference(preference);
                co_await std::move(removed);
              } catch (const std::exception& error) {
                qWarning() << "the ended media job could not be forgotten:" << error.what();
              }
            }
            // A job that has vanished on the service is not terminal, so its watch ends without a
            // notice.
            if (self && current() && status->terminal()) {
              const Json& job = *status->job();
              const bool succeeded = jsonText(job, "status") == QStringLiteral("success");
              QString text;
              if (succeeded) {
                text = kind + QStringLiteral("已生成，点击返回 Halvex 查看。");
                state.conversations().markTaskCompleted(conversationId);
              } else {
                text = jsonText(job, "error").value_or(kind + QStringLiteral("生成失败，打开对话查看详情。"));
              }
              state.notifyCompleted({text, conversationId,
                                     kind + QStringLiteral("生成") + (succeeded ? QStringLiteral("完成") : QStringLiteral("失败"))});
              if (video) state.showNotice(text);
              startDetached(state.refreshProfile(), QStringLiteral("profile refresh after a media job"));
            }
            // A job that vanished on the service ends here without a notice.
          }
        }
      } catch (...) {
        stepFailure = std::current_exception();
      }
      // The signal, listener and status are released whether or not the step threw, and the
      // failure is rethrown afterwards.
      if (self) self->waits_.erase(signal);
      status->removeListener(listener);
      status->release();
      if (stepFailure) std::rethrow_exception(stepFailure);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  jobs->erase(jobId);
  if (self) {
    const auto found = watched_.find(conversationId);
    // The set is erased only while it is still the registered one, so a newer set made after
    // stopMediaWaits is left alone.
    if (jobs->empty() && found != watched_.end() && found->second == jobs) watched_.erase(found);
    repaint_();
  }
  if (failure) std::rethrow_exception(failure);
}

void MediaWatches::restore() {
  const QString accountId = state_.userId;
  if (accountId.isEmpty()) return;
  const QString videoPrefix = QStringLiteral("pending-video-") + accountId + u':';
  const QString musicPrefix = QStringLiteral("pending-music-") + accountId + u':';
  const std::shared_ptr<const Preferences> preferences = state_.api()->preferences();
  for (const auto& [name, value] : *preferences) {
    if (!value.is_string()) continue;
    const bool video = name.startsWith(videoPrefix);
    if (!video && !name.startsWith(musicPrefix)) continue;
    const QString jobId = name.mid((video ? videoPrefix : musicPrefix).size());
    // The preference value is the conversation id, and the job id follows the prefix.
    if (jobId.isEmpty()) continue;
    startDetached(watchMediaTask(QString::fromStdString(value.get<std::string>()), jobId, true, video),
                  QStringLiteral("restored media job watch"));
  }
}

void MediaWatches::stopMediaWaits() {
  // Each watch removes its own signal when it resumes.
  for (const auto& signal : waits_) signal->complete();
  // Each woken watch finds current() false because watched_ is cleared, so it ends without
  // notices.
  watched_.clear();
}

}  // namespace halvex
