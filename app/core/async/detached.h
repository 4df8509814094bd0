#pragma once

// Starting work that nobody awaits. An exception escaping such a task would otherwise vanish
// inside the coroutine frame (or, in other designs, end the process); here it is caught and
// handed to the reporter, and the program goes on.

#include <QString>
#include <functional>

#include <qcoro/qcorotask.h>

namespace halvex {

using DetachedFailureReporter = std::function<void(const QString& what, const QString& error)>;

// Runs TASK (already started, as QCoro tasks start eagerly) to its end in the background.
// WHAT names the work in the failure report.
void startDetached(QCoro::Task<> task, QString what = {});

// Replaces the reporter (the default writes a warning); returns the previous one.
DetachedFailureReporter setDetachedFailureReporter(DetachedFailureReporter reporter);

}  // namespace halvex
