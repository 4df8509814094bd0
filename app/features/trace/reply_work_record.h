#pragma once

// ReplyWorkRecord: the one place a project run records what its reply did on this computer. Each
// tool call becomes a traced step (kept in the reply's tool-step log, shown live in the working
// trace), each terminal command a shell entry with its full output (kept in the reply's shell
// log), so a reopened conversation shows the same trace.

#include <qcoro/qcorotask.h>

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/core/api/json.h"
#include "app/features/trace/shell_log.h"
#include "app/features/trace/tool_trace_log.h"

namespace halvex {

// Trace items point into the streamed reply; when a final text replaced it, an item stays where
// the final text still begins with all the streamed text before it, and every other item moves
// to the anchor: the last place among STEPS (ToolStep maps) that stays, else the start. So no
// step lands inside a sentence the streamed text never had.
qint64 traceAnchorInFinalText(const std::vector<Json>& steps, const QString& streamed, const QString& finalText);
// Moves the integer offsets of STEPS to their place in FINAL_TEXT.
void placeTraceInFinalText(std::vector<Json>& steps, qint64 anchor, const QString& streamed, const QString& finalText);

class ReplyWorkRecord {
 public:
  // ON_CHANGE runs after every change of a step or a new shell entry (the reply redraws).
  ReplyWorkRecord(const QString& accountId, const QString& replyId, std::function<void()> onChange);

  // A new step, running, with the run's own keys (step, parent, retry_of, attempt) in EXTRA;
  // its running line is written before this completes. Finish it with ToolCallTrace::finish.
  QCoro::Task<std::shared_ptr<ToolCallTrace>> beginStep(QString name, QString label, QString path, qint64 offset,
                                                        Json extra = Json::object(),
                                                        std::optional<int> worker = std::nullopt);
  // A finished terminal command and its result text ("退出码：N" line, then the output); answers
  // the index of its shell entry, which the command's step carries as command_index.
  QCoro::Task<int> recordCommand(QString command, QString resultText);

  // The steps' places once FINAL_TEXT replaced the STREAMED reply (placeTraceInFinalText, with the
  // reply's ANCHOR); a moved step logs its new line.
  void placeInFinalText(qint64 anchor, const QString& streamed, const QString& finalText);

  // The index the next finished command's entry takes (the shell log's earlier entries counted),
  // which the command's step carries as command_index while it runs.
  QCoro::Task<int> nextCommandIndex();

  // The live step maps in the order the steps began.
  std::vector<Json> steps() const;
  const std::vector<ShellEntry>& shellEntries() const { return shellEntries_; }
  const std::optional<ToolTraceLog>& stepLog() const { return stepLog_; }
  const std::optional<ShellLog>& shellLog() const { return shellLog_; }

 private:
  std::optional<ToolTraceLog> stepLog_;
  std::optional<ShellLog> shellLog_;
  std::shared_ptr<std::function<void()>> onChange_;
  std::vector<std::shared_ptr<ToolCallTrace>> traces_;
  std::vector<ShellEntry> shellEntries_;
  bool shellLoaded_ = false;  // the entries an earlier run of this reply logged were read

  QCoro::Task<> loadEarlierCommands();
};

}  // namespace halvex
