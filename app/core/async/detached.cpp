#include "app/core/async/detached.h"

#include <QtGlobal>
#include <exception>

namespace halvex {
namespace {

DetachedFailureReporter& reporter() {
  static DetachedFailureReporter current = [](const QString& what, const QString& error) {
    qWarning("Background task %s failed: %s", qUtf8Printable(what.isEmpty() ? "(unnamed)" : what),
             qUtf8Printable(error));
  };
  return current;
}

void report(const QString& what, const QString& error) {
  if (reporter()) reporter()(what, error);
}

QCoro::Task<> runReported(QCoro::Task<> task, QString what) {
  try {
    co_await std::move(task);
  } catch (const std::exception& failure) {
    report(what, QString::fromUtf8(failure.what()));
  } catch (...) {
    report(what, QStringLiteral("unknown exception"));
  }
}

}  // namespace

void startDetached(QCoro::Task<> task, QString what) {
  // The returned task is dropped on purpose: a QCoro task that is still running frees its own
  // frame when it ends.
  runReported(std::move(task), std::move(what));
}

DetachedFailureReporter setDetachedFailureReporter(DetachedFailureReporter replacement) {
  auto previous = std::move(reporter());
  reporter() = std::move(replacement);
  return previous;
}

}  // namespace halvex
