/*
 * Writes and reads a reply's shell log, a file of JSON lines that are each an array of a command
 * and its result text, and turns each stored result text back into a ShellEntry. append and read
 * run the blocking appendNow and readNow on the project file worker through QtConcurrent and await
 * the futures. The blocking forms swallow std::system_error. Parsing goes line by line and stops
 * at the first line that is not JSON, because an entry's position is its index.
 */
#include "app/features/trace/shell_log.h"

#include <QException>
#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentRun>
#include <system_error>

#include <qcoro/qcorofuture.h>

#include "app/core/api/json.h"
#include "app/core/api/json_parse.h"
#include "app/features/projects/file_worker.h"
#include "app/features/trace/trace_files.h"

namespace halvex {

ShellEntry ShellEntry::finished(const QString& command, const QString& resultText) {
  // Accepts an ASCII or full-width colon and a minus sign, and only at the start of the first
  // line.
  static const QRegularExpression exitStart(QStringLiteral("^退出码[:：]\\s*(-?[0-9]+)"));
  const qsizetype lineEnd = resultText.indexOf(QLatin1Char('\n'));
  const QString firstLine = lineEnd < 0 ? resultText : resultText.left(lineEnd);
  const QRegularExpressionMatch match = exitStart.match(firstLine);
  ShellEntry entry;
  entry.command = command;
  if (lineEnd >= 0) {
    // With a line feed, the whole first line is dropped and the rest is the output: "退出码：0\nok"
    // gives result "ok" and exit code 0.
    entry.result = resultText.mid(lineEnd + 1);
  } else {
    // A single line keeps the text after the exit-code prefix, trimmed, or the whole line when
    // there is no prefix.
    entry.result = match.hasMatch() ? firstLine.mid(match.capturedEnd()).trimmed() : firstLine;
  }
  if (match.hasMatch()) {
    bool fits = false;
    const qint64 code = match.captured(1).toLongLong(&fits);
    // A number too large for qint64 leaves exitCode empty.
    if (fits) entry.exitCode = code;
  }
  // Failure is judged from the first line alone, separately from the exit code.
  entry.failed = firstLine.startsWith(QStringLiteral("失败"));
  return entry;
}

std::optional<ShellLog> ShellLog::forReply(const QString& accountId, const QString& replyId) {
  const auto file = trace_files::replyFile(QStringLiteral("Shell"), accountId, replyId, QStringLiteral(".jsonl"));
  if (!file) return std::nullopt;
  return ShellLog(*file);
}

void ShellLog::appendNow(const QString& command, const QString& result) const {
  // The replace handler turns invalid UTF-8 into a replacement character instead of throwing from
  // dump.
  const Json line = Json::array({command.toStdString(), result.toStdString()});
  try {
    trace_files::appendLine(file_, QByteArray::fromStdString(line.dump(-1, ' ', false, Json::error_handler_t::replace)));
  } catch (const std::system_error&) {
    // A full or read-only disk loses this line; the transcript then shows the summary.
  }
}

QCoro::Task<> ShellLog::append(QString command, QString result) const {
  // The work is held in a local: a temporary inside the awaited expression is destroyed twice by
  // this compiler's coroutines.
  const QString file = file_;
  // The path and texts are captured by value, so the worker never touches this ShellLog.
  QFuture<void> writing = QtConcurrent::run(projects::projectFileWorker(), [file, command, result] {
    ShellLog(file).appendNow(command, result);
  });
  co_await writing;
}

std::vector<ShellEntry> ShellLog::parseEntries(const QByteArray& bytes) {
  std::vector<ShellEntry> entries;
  qsizetype start = 0;
  while (start < bytes.size()) {
    qsizetype end = bytes.indexOf('\n', start);
    // A last line without a line feed is still parsed.
    if (end < 0) end = bytes.size();
    const std::optional<Json> value =
        parseJson(std::string_view(bytes.constData() + start, static_cast<size_t>(end - start)));
    start = end + 1;
    // Lines are the reply's shell entries by position: past a broken line none can be placed.
    if (!value) break;
    // Well-formed JSON of another shape is passed over, and reading goes on.
    if (!value->is_array() || value->size() != 2 || !(*value)[0].is_string() || !(*value)[1].is_string()) continue;
    entries.push_back(ShellEntry::finished(QString::fromStdString((*value)[0].get<std::string>()),
                                           QString::fromStdString((*value)[1].get<std::string>())));
  }
  return entries;
}

std::vector<ShellEntry> ShellLog::readNow() const {
  try {
    const std::optional<QByteArray> bytes = trace_files::readWhole(file_);
    // A missing file reads as no entries.
    return bytes ? parseEntries(*bytes) : std::vector<ShellEntry>{};
  } catch (const std::system_error&) {
    return {};
  }
}

QCoro::Task<std::vector<ShellEntry>> ShellLog::read() const {
  const QString file = file_;
  QFuture<std::vector<ShellEntry>> reading =
      QtConcurrent::run(projects::projectFileWorker(), [file] { return ShellLog(file).readNow(); });
  co_await reading;
  co_return reading.result();
}

}  // namespace halvex
