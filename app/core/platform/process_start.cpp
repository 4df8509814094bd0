#include "app/core/platform/process_start.h"

#include <qcoro/qcorosignal.h>

#include <QDeadlineTimer>
#include <QProcess>
#include <algorithm>

namespace halvex {

namespace {

// Passes on the process's state changes: its own signal is private, and an awaiter would bind its
// private tag to nothing.
class StateRelay : public QObject {
  Q_OBJECT

 public:
  explicit StateRelay(QProcess& process) {
    connect(&process, &QProcess::stateChanged, this, [this](QProcess::ProcessState state) { emit changed(state); });
  }

 signals:
  void changed(QProcess::ProcessState state);
};

}  // namespace

QCoro::Task<bool> processStarted(QProcess& process, std::chrono::milliseconds limit) {
  // A start moves from Starting to Running or back to NotRunning; either is the answer.
  const QDeadlineTimer deadline(limit);
  StateRelay relay(process);
  while (process.state() == QProcess::Starting) {
    const auto left = std::chrono::milliseconds(std::max<qint64>(0, deadline.remainingTime()));
    if (!co_await qCoro(&relay, &StateRelay::changed, left)) break;
  }
  co_return process.state() == QProcess::Running;
}

}  // namespace halvex

#include "process_start.moc"
