#pragma once

#include <qcoro/qcorotask.h>
#include <chrono>

class QProcess;

namespace halvex {

// Whether PROCESS, whose start() was just called, is running: true once it started, false as
// soon as it failed to (a program that cannot be found or run) or when LIMIT passed first.
// QCoro's own wait listens for the started signal alone, so a failed start held it for its whole
// limit.
QCoro::Task<bool> processStarted(QProcess& process, std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace halvex
