#include "app/core/mcp/mcp_stdio_transport.h"

#include <string_view>
#include <utility>

#include <QElapsedTimer>

#include <qcoro/qcorotimer.h>

#include "app/core/api/json_parse.h"
#include "app/core/mcp/mcp_error.h"
#include "app/core/platform/process_tree.h"

namespace halvex::mcp {
namespace {

constexpr qsizetype kErrorTailBytes = 2048;
// How long what the server started has, once asked to end, before it is killed.
constexpr std::chrono::milliseconds kTreeGrace(1000);

// Waits until PROCESS leaves STATE (or is gone) or TIMEOUT passes; true when it left. Polled:
// QCoro's signal awaiters can resume a finished frame when two signals or a signal and the
// time-out come close together, and a process changes state in quick runs.
QCoro::Task<bool> leaves(QPointer<QProcess> process, QProcess::ProcessState state, std::chrono::milliseconds timeout) {
  QElapsedTimer clock;
  clock.start();
  while (process && process->state() == state) {
    if (clock.elapsed() >= timeout.count()) co_return false;
    co_await QCoro::sleepFor(std::chrono::milliseconds(10));
  }
  co_return true;
}

}  // namespace

StdioTransport::StdioTransport(StdioServer server, QObject* parent) : McpTransport(parent), server_(std::move(server)) {}

StdioTransport::~StdioTransport() {
  if (process_ && process_->state() != QProcess::NotRunning) {
    // Nothing may outlive its run; a server still running at this point is stopped hard, with
    // what it started.
    process_->disconnect(this);
    platform::endProcessTreeNow(*process_);
    if (!process_->waitForFinished(1000)) {
      process_->kill();
      process_->waitForFinished(1000);
    }
  }
}

QCoro::Task<> StdioTransport::start() {
  auto* process = new QProcess(this);
  process_ = process;
  process->setProgram(server_.program);
  process->setArguments(server_.arguments);
  process->setProcessEnvironment(server_.environment);
  if (server_.workingDirectory) process->setWorkingDirectory(*server_.workingDirectory);
  // A server's own helpers, daemons included, end when it does or when it is closed.
  platform::keepProcessTree(*process, kTreeGrace);
  connect(process, &QProcess::readyReadStandardOutput, this, &StdioTransport::readOutput);
  connect(process, &QProcess::readyReadStandardError, this, [this] {
    errorTail_.append(process_->readAllStandardError());
    if (errorTail_.size() > kErrorTailBytes) errorTail_ = errorTail_.right(kErrorTailBytes);
  });
  connect(process, &QProcess::finished, this, [this] {
    readOutput();
    fail(exitText());
  });
  process->start(QIODevice::ReadWrite);
  // A program that cannot be run never reports "started", only a change of state.
  co_await leaves(process_, QProcess::Starting, std::chrono::seconds(10));
  const bool started = process_ && process_->state() == QProcess::Running;
  if (!started || !process_) {
    const QString why = process_ ? process_->errorString() : QStringLiteral("closed");
    throw McpError(QStringLiteral("could not start %1: %2").arg(server_.program, why));
  }
  open_ = true;
}

void StdioTransport::send(const Json& message) {
  if (!open_ || !process_) return;
  std::string line = message.dump();  // compact: no line feed inside
  line.push_back('\n');
  process_->write(line.data(), static_cast<qint64>(line.size()));
}

void StdioTransport::readOutput() {
  if (!process_) return;
  output_.append(process_->readAllStandardOutput());
  qsizetype start = 0;
  while (open_) {
    const qsizetype end = output_.indexOf('\n', start + scanned_);
    if (end < 0) {
      scanned_ = output_.size() - start;
      break;
    }
    std::string_view line(output_.constData() + start, static_cast<size_t>(end - start));
    start = end + 1;
    scanned_ = 0;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
    std::string whyNot;
    auto message = parseJson(line, &whyNot);
    if (!message) {
      fail(QStringLiteral("server wrote a line that is not JSON (%1)").arg(QString::fromStdString(whyNot)));
      break;
    }
    Q_EMIT messageReceived(*message);
  }
  if (!open_) {
    output_.clear();
    scanned_ = 0;
    return;
  }
  output_.remove(0, start);
  if (output_.size() > kMaximumLineBytes) fail(QStringLiteral("server wrote a line longer than 16 MiB"));
}

QString StdioTransport::exitText() const {
  QString text;
  if (!process_ || process_->exitStatus() == QProcess::CrashExit) {
    text = QStringLiteral("server process ended abnormally");
  } else {
    text = QStringLiteral("server process exited with code %1").arg(process_->exitCode());
  }
  const QString tail = QString::fromUtf8(errorTail_).trimmed();
  if (!tail.isEmpty()) text += QStringLiteral(": ") + tail.section(QLatin1Char('\n'), -1).trimmed();
  return text;
}

void StdioTransport::fail(const QString& reason) {
  if (!open_) return;
  open_ = false;
  if (process_ && process_->state() != QProcess::NotRunning) platform::endProcessTreeNow(*process_);
  Q_EMIT closed(reason);
}

QCoro::Task<> StdioTransport::close() {
  open_ = false;
  QPointer<QProcess> process = process_;
  if (!process || process->state() == QProcess::NotRunning) co_return;
  process->disconnect(this);
  // The orderly end: the server sees its input close, then a terminate, then a kill, each time
  // with what it started.
  process->closeWriteChannel();
  const auto wait = kTreeGrace + std::chrono::seconds(1);
  if (co_await leaves(process, QProcess::Running, wait) || !process) co_return;
  platform::endProcessTree(*process);
  if (co_await leaves(process, QProcess::Running, wait) || !process) co_return;
  platform::endProcessTreeNow(*process);
  if (co_await leaves(process, QProcess::Running, std::chrono::seconds(1)) || !process) co_return;
  process->kill();
  co_await leaves(process, QProcess::Running, std::chrono::seconds(1));
}

}  // namespace halvex::mcp
