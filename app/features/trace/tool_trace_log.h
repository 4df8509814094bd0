#pragma once

// The local record of a reply's tool work: one ToolStep map per step (a flat JSON map the working
// trace draws), the per-reply steps file that keeps them once the reply is finished, and the
// line diff of each step's file edit beside it. A project run traces each tool call it carries out
// with a ToolCallTrace; a stored reply reads its steps back with ToolTraceLog::read.

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "app/core/api/json.h"

namespace halvex {

class ToolTraceLog {
 public:
  // The steps file of reply REPLY_ID of account ACCOUNT_ID (beside the reply's file-change
  // journal); none when an id is not 1 to 80 letters, digits, '_' or '-', or no data folder is known.
  static std::optional<ToolTraceLog> forReply(const QString& accountId, const QString& replyId);
  explicit ToolTraceLog(QString file) : file_(std::move(file)) {}

  const QString& file() const { return file_; }
  // The diff file of step ID; throws FormatFailure("无效的步骤编号") unless ID is 48 lowercase
  // hexadecimal digits.
  QString diffFile(const QString& stepId) const;

  // Appends STEP's line (without its patch) after every earlier save to the same file has been
  // written, and first rewrites the step's diff file when STEP carries a patch. A step without a
  // text id is refused at once. File-system errors lose the line and count as written; a patch on
  // a step whose id names no diff file fails this save and every save queued behind it.
  QCoro::Task<> save(Json step) const;
  // The steps in the order their ids first appeared, each in the form of its last line; a step
  // still "running" reads as "unconfirmed". Lines that are not whole JSON tool records (a line cut
  // off by a crash, another kind) are skipped. Waits for the saves queued before it.
  QCoro::Task<std::vector<Json>> read() const;
  // The text of step ID's diff file.
  QCoro::Task<QString> patch(QString stepId) const;

  // The same work in place (blocking), for background work and the crash test's writer.
  void saveNow(const Json& step) const;
  std::vector<Json> readNow() const;
  static std::vector<Json> parseSteps(const QByteArray& bytes);

 private:
  QString file_;
};

// One local tool call in the working trace. The record is the ToolStep map the reply's live step
// list shows: the writer copies it there in ON_CHANGE, which runs after every change made here.
class ToolCallTrace {
 public:
  ToolCallTrace(const QString& name, const QString& label, const QString& path, qint64 offset,
                std::optional<ToolTraceLog> log, std::function<void()> onChange,
                std::optional<int> worker = std::nullopt);

  const Json& record() const { return record_; }
  // For the writer's own keys (step, parent, retry_of, attempt, command_index).
  Json& record() { return record_; }
  const std::optional<ToolTraceLog>& log() const { return log_; }

  // A failed call is finished as "failed" whatever finish is told.
  void setFailed(bool failed) { failed_ = failed; }
  bool failed() const { return failed_; }

  // A file the step wrote: its path and line changes (BEFORE absent for a new file). Throws
  // FormatFailure, leaving the record as it was, when either content is not UTF-8.
  void edit(const QString& path, const std::optional<QByteArray>& before, const QByteArray& after);
  // The final state and duration, then (with a log) the final line.
  QCoro::Task<> finish(bool cancelled, bool done, std::optional<QString> result = std::nullopt);
  // The running line, for the writer to save once it has added its keys.
  QCoro::Task<> save() const;

 private:
  Json record_;
  std::optional<ToolTraceLog> log_;
  std::function<void()> onChange_;
  QElapsedTimer stopwatch_;
  bool failed_ = false;
};

}  // namespace halvex
