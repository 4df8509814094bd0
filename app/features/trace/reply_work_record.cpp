/*
 * Collects one reply's tool steps and shell entries in memory and writes them to the reply's step
 * log and shell log. beginStep builds a ToolCallTrace, lists it, runs the redraw callback and then
 * awaits the step's running line. Shell entries are numbered by position, so loadEarlierCommands
 * reads the log once before the first index is handed out. The free functions and placeInFinalText
 * move every step whose offset falls past the part of the streamed text that the final text kept,
 * sending all of them to one anchor.
 */
#include "app/features/trace/reply_work_record.h"

#include <algorithm>

#include "app/core/async/detached.h"

namespace halvex {

namespace {

// Length of the common prefix, compared by UTF-16 code unit; "abcX" and "abcY" give 3, and an
// empty string gives 0.
qsizetype sharedStart(const QString& a, const QString& b) {
  const qsizetype length = std::min(a.size(), b.size());
  qsizetype at = 0;
  while (at < length && a.at(at) == b.at(at)) ++at;
  return at;
}

// Gives nothing for a step that is not an object, lacks "offset", or holds a non-integer there (a
// float such as 3.0 also counts as missing).
std::optional<qint64> offsetOf(const Json& step) {
  const auto found = step.is_object() ? step.find("offset") : step.end();
  if (found == step.end() || !found->is_number_integer()) return std::nullopt;
  return found->get<qint64>();
}

// An item stays while the final text still holds the streamed text before it unchanged.
bool staysInPlace(qint64 offset, qsizetype shared, const QString& streamed) {
  // The offset is clamped into the streamed text, so a negative one stays. Example: streamed
  // "Hello world" and final "Hello there" share 6 code units, so offset 5 stays and offset 9
  // moves.
  return std::clamp<qint64>(offset, 0, streamed.size()) <= shared;
}

}  // namespace

// The anchor starts at 0, so with no staying step moved steps go to the start. It takes the
// unclamped offset, so a staying offset past the streamed end can become the anchor.
qint64 traceAnchorInFinalText(const std::vector<Json>& steps, const QString& streamed, const QString& finalText) {
  const qsizetype shared = sharedStart(streamed, finalText);
  qint64 anchor = 0;
  for (const Json& step : steps) {
    const auto offset = offsetOf(step);
    if (offset && staysInPlace(*offset, shared, streamed)) anchor = std::max(anchor, *offset);
  }
  return anchor;
}

// Only integer offsets that do not stay are rewritten; ANCHOR is used as given and should come
// from traceAnchorInFinalText over the same two texts.
void placeTraceInFinalText(std::vector<Json>& steps, qint64 anchor, const QString& streamed, const QString& finalText) {
  const qsizetype shared = sharedStart(streamed, finalText);
  for (Json& step : steps) {
    const auto offset = offsetOf(step);
    if (offset && !staysInPlace(*offset, shared, streamed)) step["offset"] = anchor;
  }
}

// Either log may be absent, and then steps and entries are kept only in memory; onChange is held
// through a shared_ptr so traces can reach it weakly.
ReplyWorkRecord::ReplyWorkRecord(const QString& accountId, const QString& replyId, std::function<void()> onChange)
    : stepLog_(ToolTraceLog::forReply(accountId, replyId)),
      shellLog_(ShellLog::forReply(accountId, replyId)),
      onChange_(std::make_shared<std::function<void()>>(std::move(onChange))) {}

QCoro::Task<std::shared_ptr<ToolCallTrace>> ReplyWorkRecord::beginStep(QString name, QString label, QString path,
                                                                       qint64 offset, Json extra,
                                                                       std::optional<int> worker) {
  // Each trace holds only a weak reference, so after this record is destroyed its changes call
  // nothing, and an empty function is skipped.
  std::weak_ptr<std::function<void()>> changed = onChange_;
  auto trace = std::make_shared<ToolCallTrace>(name, label, path, offset, stepLog_, [changed] {
    if (auto call = changed.lock(); call && *call) (*call)();
  }, worker);
  if (extra.is_object()) {
    // EXTRA's keys overwrite the trace's own keys of the same name, such as "offset".
    for (auto& [key, value] : extra.items()) trace->record()[key] = value;
  }
  // The step is listed and redrawn before the save, so the live trace shows it while the disk
  // write waits.
  traces_.push_back(trace);
  if (*onChange_) (*onChange_)();
  auto saving = trace->save();
  co_await std::move(saving);
  co_return trace;
}

QCoro::Task<> ReplyWorkRecord::loadEarlierCommands() {
  // A resumed run appends to the shell log its reply already has: its commands are numbered
  // after the ones kept there, so every step's command_index still names its own entry.
  if (shellLoaded_) co_return;
  // The flag is set before the read suspends, so the log is read at most once.
  shellLoaded_ = true;
  if (!shellLog_) co_return;
  auto reading = shellLog_->read();
  std::vector<ShellEntry> earlier = co_await std::move(reading);
  // Earlier runs' entries go in front, keeping log order.
  shellEntries_.insert(shellEntries_.begin(), earlier.begin(), earlier.end());
}

QCoro::Task<int> ReplyWorkRecord::nextCommandIndex() {
  auto loading = loadEarlierCommands();
  co_await std::move(loading);
  // If the log already held 3 entries, this run's first command gets index 3.
  co_return static_cast<int>(shellEntries_.size());
}

QCoro::Task<int> ReplyWorkRecord::recordCommand(QString command, QString resultText) {
  {
    auto loading = loadEarlierCommands();
    co_await std::move(loading);
  }
  // Taken before the push, the index equals the entry's position in shellEntries_.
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

void ReplyWorkRecord::placeInFinalText(qint64 anchor, const QString& streamed, const QString& finalText) {
  const qsizetype shared = sharedStart(streamed, finalText);
  for (const auto& trace : traces_) {
    const auto offset = offsetOf(trace->record());
    // Skips steps without an integer offset, steps that stay, and steps already at the anchor,
    // which would only add a redundant log line.
    if (!offset || staysInPlace(*offset, shared, streamed) || *offset == anchor) continue;
    trace->record()["offset"] = anchor;
    // The log's last line of a step is its final form; it is queued after the step's own lines.
    startDetached(trace->save(), QStringLiteral("tool step log"));
  }
}

// Copies of the records, so callers cannot change the live traces.
std::vector<Json> ReplyWorkRecord::steps() const {
  std::vector<Json> records;
  records.reserve(traces_.size());
  for (const auto& trace : traces_) records.push_back(trace->record());
  return records;
}

}  // namespace halvex
