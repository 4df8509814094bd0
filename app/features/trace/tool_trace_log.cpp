#include "app/features/trace/tool_trace_log.h"

#include <QException>
#include <QFuture>
#include <QHash>
#include <QRegularExpression>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <system_error>

#include <qcoro/qcorofuture.h>

#include "app/core/api/api_client.h"
#include "app/core/api/json_parse.h"
#include "app/core/api/local_failure.h"
#include "app/features/projects/file_worker.h"
#include "app/features/projects/line_changes.h"
#include "app/features/projects/strict_utf8.h"
#include "app/features/trace/trace_files.h"

namespace halvex {

namespace {

constexpr int kDetailLength = 180;

bool isStepId(const QString& id) {
  static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("[a-f0-9]{48}")));
  return pattern.match(id).hasMatch();
}

QString invalidStepId() { return QStringLiteral("无效的步骤编号"); }

// The last save queued for each steps file, so saves to one file run in call order and a read
// sees every line saved before it. UI thread only.
// A save answers whether it was performed; one that failed fails the saves behind it.
struct QueuedWrite {
  QFuture<bool> future;
  quint64 serial = 0;
};

QHash<QString, QueuedWrite>& queuedWrites() {
  static QHash<QString, QueuedWrite> writes;
  return writes;
}

QCoro::Task<> awaitWrite(QFuture<bool> write) {
  co_await write;
  if (!write.result()) throw FormatFailure(invalidStepId());
}

std::string textOf(const Json& map, const char* name) {
  auto found = map.find(name);
  return found != map.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

std::optional<ToolTraceLog> ToolTraceLog::forReply(const QString& accountId, const QString& replyId) {
  const auto file = trace_files::replyFile(QStringLiteral("FileChanges"), accountId, replyId,
                                           QStringLiteral(".json.steps"));
  if (!file) return std::nullopt;
  return ToolTraceLog(*file);
}

QString ToolTraceLog::diffFile(const QString& stepId) const {
  if (!isStepId(stepId)) throw FormatFailure(invalidStepId());
  return file_ + QLatin1Char('.') + stepId + QStringLiteral(".diff");
}

void ToolTraceLog::saveNow(const Json& step) const {
  Json line = step;
  std::optional<QString> patch;
  if (auto found = line.find("patch"); found != line.end()) {
    if (found->is_string()) patch = QString::fromStdString(found->get<std::string>());
    line.erase(found);
  }
  const QString diff = patch ? diffFile(QString::fromStdString(textOf(step, "id"))) : QString();
  const std::string text = line.dump(-1, ' ', false, Json::error_handler_t::replace);
  try {
    // The diff is on the disk before the line that names the step's changes.
    if (patch) trace_files::replaceFile(diff, patch->toUtf8());
    trace_files::appendLine(file_, QByteArray::fromStdString(text));
  } catch (const std::system_error&) {
    // A full or read-only disk loses this line; the reply goes on without it.
  }
}

QCoro::Task<> ToolTraceLog::save(Json step) const {
  auto id = step.is_object() ? step.find("id") : step.end();
  if (!step.is_object() || id == step.end() || !id->is_string()) throw FormatFailure(invalidStepId());
  QHash<QString, QueuedWrite>& writes = queuedWrites();
  const QString file = file_;
  auto work = [path = file, step = std::move(step)] {
    try {
      ToolTraceLog(path).saveNow(step);
      return true;
    } catch (const std::exception&) {
      return false;
    }
  };
  static quint64 serials = 0;
  QueuedWrite write;
  write.serial = ++serials;
  if (writes.contains(file)) {
    write.future = writes.value(file).future.then(projects::projectFileWorker(),
                                                  [work](bool previous) { return previous && work(); });
  } else {
    write.future = QtConcurrent::run(projects::projectFileWorker(), work);
  }
  writes.insert(file, write);
  struct Forget {
    QString file;
    quint64 serial;
    ~Forget() {
      auto& table = queuedWrites();
      auto found = table.find(file);
      if (found != table.end() && found->serial == serial) table.erase(found);
    }
  } forget{file, write.serial};
  QFuture<bool> queued = write.future;
  co_await awaitWrite(queued);
}

std::vector<Json> ToolTraceLog::parseSteps(const QByteArray& bytes) {
  std::vector<Json> steps;
  QHash<QString, size_t> places;
  qsizetype start = 0;
  while (start < bytes.size()) {
    qsizetype end = bytes.indexOf('\n', start);
    if (end < 0) end = bytes.size();
    const std::string_view line(bytes.constData() + start, static_cast<size_t>(end - start));
    start = end + 1;
    // Each line is decoded alone: a line cut off inside a character loses that line, not the log.
    std::optional<Json> value = parseJson(line);
    if (!value || !value->is_object()) continue;
    auto kind = value->find("kind");
    auto id = value->find("id");
    if (kind == value->end() || *kind != "tool" || id == value->end() || !id->is_string()) continue;
    if (textOf(*value, "state") == "running") (*value)["state"] = "unconfirmed";
    const QString key = QString::fromStdString(id->get<std::string>());
    auto place = places.find(key);
    if (place == places.end()) {
      places.insert(key, steps.size());
      steps.push_back(std::move(*value));
    } else {
      steps[*place] = std::move(*value);
    }
  }
  return steps;
}

std::vector<Json> ToolTraceLog::readNow() const {
  try {
    const std::optional<QByteArray> bytes = trace_files::readWhole(file_);
    return bytes ? parseSteps(*bytes) : std::vector<Json>{};
  } catch (const std::system_error&) {
    return {};
  }
}

QCoro::Task<std::vector<Json>> ToolTraceLog::read() const {
  // Everything of the log is taken before the first suspension: the log object may be gone (or
  // be another reply's) by the time the save this read waits for has been written.
  const QString file = file_;
  QHash<QString, QueuedWrite>& writes = queuedWrites();
  if (writes.contains(file)) {
    QFuture<bool> queued = writes.value(file).future;
    co_await awaitWrite(queued);
  }
  // The work is held in a local: a temporary inside the awaited expression is destroyed twice by
  // this compiler's coroutines.
  QFuture<std::vector<Json>> reading =
      QtConcurrent::run(projects::projectFileWorker(), [file] { return ToolTraceLog(file).readNow(); });
  co_await reading;
  co_return reading.result();
}

QCoro::Task<QString> ToolTraceLog::patch(QString stepId) const {
  const QString file = diffFile(stepId);
  QFuture<QByteArray> reading = QtConcurrent::run(projects::projectFileWorker(), [file] {
    const std::optional<QByteArray> bytes = trace_files::readWhole(file);
    if (!bytes) throw std::system_error(ENOENT, std::generic_category(), "read");
    return *bytes;
  });
  co_await reading;
  try {
    co_return QString::fromUtf8(reading.result());
  } catch (const QUnhandledException& wrapped) {
    if (wrapped.exception()) std::rethrow_exception(wrapped.exception());
    throw;
  }
}

ToolCallTrace::ToolCallTrace(const QString& name, const QString& label, const QString& path, qint64 offset,
                             std::optional<ToolTraceLog> log, std::function<void()> onChange,
                             std::optional<int> worker)
    : log_(std::move(log)), onChange_(std::move(onChange)) {
  record_ = Json::object();
  record_["kind"] = "tool";
  record_["id"] = ApiClient::newRequestKey().toStdString();
  record_["name"] = name.toStdString();
  record_["label"] = label.toStdString();
  record_["path"] = path.toStdString();
  record_["state"] = "running";
  record_["offset"] = offset;
  if (worker) record_["worker"] = *worker;
  stopwatch_.start();
}

void ToolCallTrace::edit(const QString& path, const std::optional<QByteArray>& before, const QByteArray& after) {
  const QString oldText = before ? projects::decodeStrictUtf8(*before) : QString();
  const QString newText = projects::decodeStrictUtf8(after);
  const projects::LineChanges changes = projects::lineChanges(oldText, newText);
  record_["path"] = path.toStdString();
  record_["added"] = changes.added;
  record_["deleted"] = changes.deleted;
  record_["patch"] = changes.patch.toStdString();
  if (onChange_) onChange_();
}

QCoro::Task<> ToolCallTrace::finish(bool cancelled, bool done, std::optional<QString> result) {
  const qint64 elapsed = stopwatch_.elapsed();
  const char* state = failed_ ? "failed" : cancelled ? "cancelled" : done ? "done" : "unconfirmed";
  record_["state"] = state;
  record_["duration_ms"] = elapsed;
  if (failed_ && result) {
    const QString firstLine = result->section(QLatin1Char('\n'), 0, 0);
    record_["detail"] = firstLine.left(projects::safeCut(firstLine, kDetailLength)).toStdString();
  }
  if (onChange_) onChange_();
  co_await save();
}

QCoro::Task<> ToolCallTrace::save() const {
  if (!log_) co_return;
  // The copy of the record is made into the stored task: a temporary argument inside the awaited
  // expression is destroyed twice by this compiler's coroutines.
  auto saving = log_->save(record_);
  co_await std::move(saving);
}

}  // namespace halvex
