#pragma once

// The workspace's watches of video and music jobs: one per job and conversation, each waiting on
// the job's shared poller until the job ends, then announcing it. An open watch is remembered as
// a preference ("pending-video-<account>:<job>" = conversation id) until its job has ended, so
// the next sign-in refresh picks it up again after a restart.

#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include <qcoro/qcorotask.h>

namespace halvex {

class OneShotSignal;
class WorkspaceState;

class MediaWatches : public QObject {
  Q_OBJECT

 public:
  // REPAINT tells the window that a conversation started or stopped counting as running.
  MediaWatches(WorkspaceState& state, std::function<void()> repaint, QObject* parent = nullptr);
  ~MediaWatches() override;

  // Follows job JOB_ID of CONVERSATION_ID to its end; a second watch of the same pair returns at
  // once. A RESTORED watch shows no notice and writes no preference.
  QCoro::Task<> watchMediaTask(QString conversationId, QString jobId, bool restored, bool video);
  // Starts a restored watch for every pending-job preference of the signed-in account.
  void restore();
  // Ends every watch at once; their preferences stay.
  void stopMediaWaits();

  bool isWatching(const QString& conversationId) const { return watched_.count(conversationId) > 0; }
  std::size_t waitingCount() const { return waits_.size(); }

 private:
  using JobSet = std::shared_ptr<std::set<QString>>;

  WorkspaceState& state_;
  std::function<void()> repaint_;
  std::map<QString, JobSet> watched_;
  std::set<std::shared_ptr<OneShotSignal>> waits_;
};

}  // namespace halvex
