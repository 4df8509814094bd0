#include "app/core/platform/process_start.h"

#include <qcoro/qcorosignal.h>
#include <QDeadlineTimer>
#include <QProcess>
#include <algorithm>

namespace halvex {

QCoro::Task<bool> processStarted(QProcess& process, std::chrono::milliseconds limit) {
  // A start moves from Starting to Running or back to NotRunning; either is the answer.
  const QDeadlineTimer deadline(limit);
  while (process.state() == QProcess::Starting) {
    const auto left = std::chrono::milliseconds(std::max<qint64>(0, deadline.remainingTime()));
    if (!co_await qCoro(&process, &QProcess::stateChanged, left)) break;
  }
  co_return process.state() == QProcess::Running;
}

}  // namespace halvex
