#include "app/features/trace/reply_work_record.h"

namespace halvex {

ReplyWorkRecord::ReplyWorkRecord(const QString& accountId, const QString& replyId, std::function<void()> onChange)
    : stepLog_(ToolTraceLog::forReply(accountId, replyId)),
      shellLog_(ShellLog::forReply(accountId, replyId)),
      onChange_(std::make_shared<std::function<void()>>(std::move(onChange))) {}

QCoro::Task<std::shared_ptr<ToolCallTrace>> ReplyWorkRecord::beginStep(QString name, QString label, QString path,
                                                                       qint64 offset, Json extra,
                                                                       std::optional<int> worker) {
  std::weak_ptr<std::function<void()>> changed = onChange_;
  auto trace = std::make_shared<ToolCallTrace>(name, label, path, offset, stepLog_, [changed] {
    if (auto call = changed.lock(); call && *call) (*call)();
  }, worker);
  if (extra.is_object()) {
    for (auto& [key, value] : extra.items()) trace->record()[key] = value;
  }
  traces_.push_back(trace);
  if (*onChange_) (*onChange_)();
  auto saving = trace->save();
  co_await std::move(saving);
  co_return trace;
}

QCoro::Task<int> ReplyWorkRecord::recordCommand(QString command, QString resultText) {
  // A resumed run appends to the shell log its reply already has: its commands are numbered
  // after the ones kept there, so every step's command_index still names its own entry.
  if (!shellLoaded_) {
    shellLoaded_ = true;
    if (shellLog_) {
      auto reading = shellLog_->read();
      std::vector<ShellEntry> earlier = co_await std::move(reading);
      shellEntries_.insert(shellEntries_.begin(), earlier.begin(), earlier.end());
    }
  }
  const int index = static_cast<int>(shellEntries_.size());
  shellEntries_.push_back(ShellEntry::finished(command, resultText));
  if (*onChange_) (*onChange_)();
  // Lines follow the entries' order: each waits for the one before it.
  if (shellLog_) {
    auto appending = shellLog_->append(std::move(command), std::move(resultText));
    co_await std::move(appending);
  }
  co_return index;
}

std::vector<Json> ReplyWorkRecord::steps() const {
  std::vector<Json> records;
  records.reserve(traces_.size());
  for (const auto& trace : traces_) records.push_back(trace->record());
  return records;
}

}  // namespace halvex
