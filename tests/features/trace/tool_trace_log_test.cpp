/*
 * Tests ToolTraceLog, which appends tool-step JSON lines to a per-reply file and keeps each step's
 * patch in a separate diff file. It also covers ToolCallTrace, which builds and finishes one
 * step's record through that log. Reading merges lines by step id, skips lines it cannot accept,
 * and waits for saves still in flight. Saves are queued and run in call order on the project file
 * worker, and a failure fails the saves queued behind it. A forked writer killed mid-append shows
 * that at most the line being written is lost. ReplyWorkRecord ties a step trace to the shell log
 * of the same reply.
 */
#include "app/features/trace/tool_trace_log.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>
#include <optional>

#include "app/core/api/local_failure.h"
#include "app/features/projects/file_worker.h"
#include "tests/support/coro_test.h"
#include "tests/support/scoped_environment.h"

namespace halvex {
namespace {

using testing::runTask;

// Builds a read_file tool step with the given id and state, then copies in the extra keys, which
// may override the defaults.
Json step(const std::string& id, const std::string& state, Json extra = Json::object()) {
  Json map{{"kind", "tool"}, {"id", id}, {"name", "read_file"}, {"label", "读取文件"}, {"state", state}};
  for (auto& [key, value] : extra.items()) map[key] = value;
  return map;
}

// Returns the file's bytes, or empty bytes when it cannot be opened, such as when it does not
// exist.
QByteArray fileBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Writes the file whole, creating its folder first, to plant crafted contents.
void writeBytes(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(bytes);
}

class ToolTraceLogTest : public ::testing::Test {
 protected:
  QTemporaryDir folder_;
  testing::ScopedEnvironment data_{"LOCALAPPDATA", folder_.path()};
  // Built after data_, so its file lands under the temporary LOCALAPPDATA.
  ToolTraceLog log_ = *ToolTraceLog::forReply(QStringLiteral("acct-1"), QStringLiteral("reply_9"));
};

TEST_F(ToolTraceLogTest, LivesBesideTheJournalAndRefusesIdsThatCouldNameOtherFiles) {
  EXPECT_EQ(log_.file(), folder_.path() + QStringLiteral("/Halvex/FileChanges/acct-1/reply_9.json.steps"));
  // Refused ids: empty, 81 characters, a slash, "..", a dot, non-ASCII letters and a line break;
  // each is refused as either the account or the reply id.
  for (const QString& bad : {QString(), QString(81, QLatin1Char('a')), QStringLiteral("a/b"), QStringLiteral(".."),
                             QStringLiteral("a.b"), QStringLiteral("名字"),
                             QStringLiteral("reply\n")}) {
    EXPECT_FALSE(ToolTraceLog::forReply(QStringLiteral("acct"), bad)) << bad.toStdString();
    EXPECT_FALSE(ToolTraceLog::forReply(bad, QStringLiteral("reply"))) << bad.toStdString();
  }
  // 80 ASCII letters is the longest accepted id.
  EXPECT_TRUE(ToolTraceLog::forReply(QStringLiteral("acct"), QString(80, QLatin1Char('a'))));
}

TEST_F(ToolTraceLogTest, LastLineOfAStepWinsAtItsFirstPlaceAndRunningReadsUnconfirmed) {
  runTask(log_.save(step("a", "running")));
  runTask(log_.save(step("b", "running")));
  // The later line for "a" replaces the earlier one but keeps a's first position ahead of b.
  runTask(log_.save(step("a", "done", {{"duration_ms", 12}})));
  const std::vector<Json> steps = runTask(log_.read());
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0]["id"], "a");
  EXPECT_EQ(steps[0]["state"], "done");
  EXPECT_EQ(steps[0]["duration_ms"], 12);
  // A step whose last saved line says running reads back as unconfirmed, since nothing confirmed
  // it finished.
  EXPECT_EQ(steps[1]["state"], "unconfirmed");
}

TEST_F(ToolTraceLogTest, BrokenAndForeignLinesAreSkippedAndLaterAppendsStayWhole) {
  const std::string good = step("a", "done").dump();
  // A foreign kind, a numeric id, a line that is no JSON, bytes that are no UTF-8 and a last line
  // cut off inside a character by a crash.
  writeBytes(log_.file(), QByteArray::fromStdString(good) + "\n" + R"({"kind":"search","id":"s"})" + "\n" +
                              R"({"kind":"tool","id":7})" + "\nnot json\n{\"kind\":\"tool\",\"id\":\"\xff\"}\n" +
                              QByteArray(R"({"kind":"tool","id":"b","label":"读)").chopped(1));
  // Of the six lines, only the first is a tool step with a string id in valid UTF-8 and whole
  // JSON.
  std::vector<Json> steps = runTask(log_.read());
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0]["id"], "a");

  // The next line starts on a line of its own, not glued to the broken one.
  runTask(log_.save(step("c", "done")));
  steps = runTask(log_.read());
  // After the save, the new step reads back second, which it could not do if it had been glued to
  // the cut-off line.
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[1]["id"], "c");
}

TEST_F(ToolTraceLogTest, MissingFileReadsEmpty) { EXPECT_TRUE(runTask(log_.read()).empty()); }

TEST_F(ToolTraceLogTest, PatchGoesToTheDiffFileNeverIntoTheLine) {
  // Diff files are named by a 48-character step id.
  const std::string id(48, 'a');
  runTask(log_.save(step(id, "running")));
  // Saving a step without a patch writes no diff file.
  EXPECT_FALSE(QFile::exists(log_.diffFile(QString::fromStdString(id)))) << "a step without patch makes no diff";
  runTask(log_.save(step(id, "done", {{"added", 1}, {"deleted", 0}, {"patch", "@@ -1 +1 @@\n+x\n"}})));
  // The patch text is kept out of the log line and read back through patch() from its own file.
  EXPECT_FALSE(fileBytes(log_.file()).contains("patch"));
  EXPECT_EQ(runTask(log_.patch(QString::fromStdString(id))), QStringLiteral("@@ -1 +1 @@\n+x\n"));
}

TEST_F(ToolTraceLogTest, StepIdsThatNameNoDiffFailBeforeTouchingTheDisk) {
  // Lengths 47 and 49, capital letters and a path part all fail the step-id check.
  for (const std::string& bad : {std::string(47, 'a'), std::string(49, 'a'), std::string(48, 'A'),
                                 std::string(45, 'a') + "/.."}) {
    try {
      runTask(log_.patch(QString::fromStdString(bad)));
      ADD_FAILURE() << bad;
    } catch (const FormatFailure& failure) {
      EXPECT_EQ(failure.message(), QStringLiteral("无效的步骤编号"));
    }
  }
  // None of these refusals created the log's folder, so they failed before touching the disk.
  EXPECT_FALSE(QFileInfo::exists(QFileInfo(log_.file()).absolutePath()));
  // A save with a numeric id is refused with FormatFailure as well.
  EXPECT_THROW(runTask(log_.save(Json{{"kind", "tool"}, {"id", 5}})), FormatFailure);
}

TEST_F(ToolTraceLogTest, AFailedSaveFailsTheSavesQueuedBehindItWithoutWritingThem) {
  bool firstFailed = false;
  bool secondFailed = false;
  // Takes the log by value and records whether the save threw FormatFailure.
  auto save = [](ToolTraceLog log, Json map, bool& failed) -> QCoro::Task<> {
    try {
      co_await log.save(std::move(map));
    } catch (const FormatFailure&) {
      failed = true;
    }
  };
  // Issued together: each waits on the one before it in the table. The file worker is held until
  // both are issued, so the first cannot have failed and left the table before the second asks.
  QSemaphore gate;
  // Occupies the file worker until the gate opens, so neither save can run before both are queued.
  QFuture<void> holding = QtConcurrent::run(projects::projectFileWorker(), [&gate] { gate.acquire(); });
  // "short" is not a 48-character id, so saving its patch fails.
  auto first = save(log_, step("short", "done", {{"patch", "x"}}), firstFailed);
  // This step is valid on its own but is queued behind the failing save.
  auto second = save(log_, step("b", "done"), secondFailed);
  gate.release();
  holding.waitForFinished();
  runTask(std::move(first));
  runTask(std::move(second));
  EXPECT_TRUE(firstFailed);
  EXPECT_TRUE(secondFailed);
  // Once the failed chain is done, a new save starts afresh.
  runTask(log_.save(step("c", "done")));
  // Only "c" is in the file: the queued "b" failed without being written.
  const std::vector<Json> steps = runTask(log_.read());
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0]["id"], "c");
}

TEST_F(ToolTraceLogTest, SavesIssuedTogetherAppendInCallOrderAndReadWaitsForThem) {
  std::vector<QCoro::Task<>> saves;
  // Twenty saves are issued without awaiting any of them.
  for (int index = 0; index < 20; ++index) saves.push_back(log_.save(step("s" + std::to_string(index), "done")));
  // The read waits for the queued saves, so all twenty appear in call order.
  const std::vector<Json> steps = runTask(log_.read());
  ASSERT_EQ(steps.size(), 20u);
  for (int index = 0; index < 20; ++index) EXPECT_EQ(steps[index]["id"], "s" + std::to_string(index));
  for (auto& save : saves) runTask(std::move(save));
}

TEST_F(ToolTraceLogTest, AReadWaitingForASaveReadsItsOwnFileAfterItsLogObjectIsGone) {
  // A history reply asks for the steps while the live run's save to the same log is in flight;
  // the row's log object does not outlive that wait.
  const ToolTraceLog other = *ToolTraceLog::forReply(QStringLiteral("acct-1"), QStringLiteral("other"));
  runTask(other.save(step("elsewhere", "done")));
  // The save is left in flight, so the read below has to wait for it.
  auto saving = log_.save(step("a", "done"));
  std::optional<ToolTraceLog> asking(log_);
  auto reading = asking->read();
  // The log object is replaced while its read is still pending; the read must not depend on it.
  asking.reset();
  asking.emplace(other);
  // The read still returns this log's step, not the other reply's.
  const std::vector<Json> steps = runTask(std::move(reading));
  runTask(std::move(saving));
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0]["id"], "a");
}

TEST_F(ToolTraceLogTest, TraceFinishesWithTheStatePrecedenceAndAShortDetail) {
  struct Case {
    bool failed, cancelled, done;
    const char* state;
  };
  // The state follows a fixed order: cancelled beats failed, failed beats done, and a step not
  // done reads unconfirmed.
  for (const Case& c : {Case{false, true, true, "cancelled"}, Case{true, false, true, "failed"},
                        Case{false, false, false, "unconfirmed"}, Case{false, false, true, "done"}}) {
    int changes = 0;
    ToolCallTrace trace(QStringLiteral("read_file"), QStringLiteral("读取文件"), QStringLiteral("a.txt"), 3, log_,
                        [&] { ++changes; }, 2);
    trace.setFailed(c.failed);
    // The 308-character failure text is longer than the detail kept.
    runTask(trace.finish(c.cancelled, c.done, QStringLiteral("失败 · ") + QString(300, QLatin1Char('x'))));
    EXPECT_EQ(trace.record()["state"], c.state);
    // Only a failed step keeps the result text as its detail.
    EXPECT_EQ(trace.record().contains("detail"), c.failed) << "only a failed step keeps its result";
    EXPECT_TRUE(trace.record()["duration_ms"].is_number_integer());
    EXPECT_EQ(changes, 1);
    if (c.failed) {
      // The detail is cut to 180 characters.
      EXPECT_EQ(QString::fromStdString(trace.record()["detail"].get<std::string>()).size(), 180);
    }
  }
  // A trace with no change callback and no result text.
  ToolCallTrace quiet(QStringLiteral("x"), QStringLiteral("x"), QString(), 0, log_, nullptr);
  quiet.setFailed(true);
  runTask(quiet.finish(false, true));
  // Failed but finished without a result text, it gets no detail key.
  EXPECT_FALSE(quiet.record().contains("detail"));

  const Json& record = quiet.record();
  std::vector<std::string> keys;
  for (auto& [key, value] : record.items()) keys.push_back(key);
  // Keys keep the place where they were first set.
  EXPECT_EQ(keys, (std::vector<std::string>{"kind", "id", "name", "label", "path", "state", "offset", "duration_ms"}));
  // Each trace is given a 48-character id, the length diff files need.
  EXPECT_EQ(record["id"].get<std::string>().size(), 48u);
  // Four traces from the cases plus the quiet one give five distinct steps.
  EXPECT_EQ(runTask(log_.read()).size(), 5u);
}

TEST_F(ToolTraceLogTest, EditCountsLinesAndRefusesBytesThatAreNoUtf8) {
  int changes = 0;
  ToolCallTrace trace(QStringLiteral("edit_file"), QStringLiteral("编辑文件"), QStringLiteral("a"), 0, log_,
                      [&] { ++changes; });
  // Between the two texts b is removed and c and d added, so one line deleted and two added.
  trace.edit(QStringLiteral("notes.txt"), QByteArray("a\nb\n"), QByteArray("a\nc\nd\n"));
  EXPECT_EQ(trace.record()["path"], "notes.txt");
  EXPECT_EQ(trace.record()["added"], 2);
  EXPECT_EQ(trace.record()["deleted"], 1);
  EXPECT_EQ(changes, 1);
  // New bytes that are not UTF-8 are refused before the record changes, so no change is reported.
  EXPECT_THROW(trace.edit(QStringLiteral("bin"), std::nullopt, QByteArray("\xff\xfe")), FormatFailure);
  EXPECT_EQ(trace.record()["path"], "notes.txt") << "a refused edit leaves the record";
  EXPECT_EQ(changes, 1);
  runTask(trace.finish(false, true));
  const std::string id = trace.record()["id"].get<std::string>();
  EXPECT_EQ(runTask(log_.patch(QString::fromStdString(id))), QStringLiteral("@@ -2 +2 @@\n-b\n+c\n+d\n"));
}

// A writer killed at random points of its appends: every later read returns whole steps only and
// loses at most the one being written.
TEST_F(ToolTraceLogTest, AKilledWriterLosesAtMostTheLineItWasWriting) {
  // Forty forks, each killed after a random 0.2 to 20 ms.
  constexpr int kTrials = 40;
  for (int trial = 0; trial < kTrials; ++trial) {
    QFile::remove(log_.file());
    int reports[2];
    ASSERT_EQ(::pipe(reports), 0);
    // The child inherits log_ through fork and writes to the same file.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child appends steps until killed, writing one pipe byte after each save returns.
    if (pid == 0) {
      ::close(reports[0]);
      for (int index = 0;; ++index) {
        // The detail length changes with the index (200 to 206), so a line mixed with another
        // would show up.
        log_.saveNow(step("s" + std::to_string(index), "done", {{"detail", std::string(200 + index % 7, 'x')}}));
        const char done = 1;
        // The child exits if the pipe write fails, so it never goes on without reporting.
        if (::write(reports[1], &done, 1) != 1) ::_exit(3);
      }
    }
    ::close(reports[1]);
    ::usleep(QRandomGenerator::global()->bounded(200, 20000));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Counts the pipe bytes, which is the number of saves that returned before the kill.
    int reported = 0;
    char byte = 0;
    while (::read(reports[0], &byte, 1) == 1) ++reported;
    ::close(reports[0]);

    // Every save that returned must be readable; at most one more, the one in progress, may also
    // have reached the file.
    const std::vector<Json> steps = log_.readNow();
    ASSERT_GE(static_cast<int>(steps.size()), reported) << "trial " << trial;
    ASSERT_LE(static_cast<int>(steps.size()), reported + 1) << "trial " << trial;
    for (size_t index = 0; index < steps.size(); ++index) {
      // Steps read back in order with no gaps, and each detail has its full length.
      ASSERT_EQ(steps[index]["id"], "s" + std::to_string(index)) << "trial " << trial;
      ASSERT_EQ(steps[index]["detail"].get<std::string>().size(), 200 + index % 7) << "trial " << trial;
    }
  }
}

}  // namespace
}  // namespace halvex

#include "app/features/trace/reply_work_record.h"

namespace halvex {
namespace {

TEST_F(ToolTraceLogTest, ARunsRecordReadsBackAsTheSameTrace) {
  int changes = 0;
  ReplyWorkRecord record(QStringLiteral("acct-1"), QStringLiteral("reply_9"), [&] { ++changes; });
  // beginStep opens a trace for the run_terminal_command step, and the trailing JSON is extra
  // fields for the record.
  auto trace = runTask(record.beginStep(QStringLiteral("run_terminal_command"), QStringLiteral("运行终端命令"),
                                        QString(), 4, Json{{"step", 0}}));
  // The step is saved as running when it begins, so it reads back unconfirmed before it finishes.
  EXPECT_EQ(runTask(log_.read()).front()["state"], "unconfirmed") << "the running line is on disk at once";
  const int index = runTask(record.recordCommand(QStringLiteral("ls"), QStringLiteral("退出码：0\na\nb\n")));
  // The returned command index is written into the step record so the step points at its shell log
  // entry.
  trace->record()["command_index"] = index;
  runTask(trace->finish(false, true));
  // Beginning, recording a command and finishing each report a change, so there are at least
  // three.
  EXPECT_GE(changes, 3);

  const std::vector<Json> stored = runTask(log_.read());
  ASSERT_EQ(stored.size(), 1u);
  // The step on disk equals the record's in-memory copy, and the shell log's entries likewise
  // match the record's.
  EXPECT_EQ(stored[0], record.steps()[0]);
  const std::vector<ShellEntry> entries = runTask(record.shellLog()->read());
  EXPECT_EQ(entries, record.shellEntries());
  EXPECT_EQ(entries[0].result, "a\nb\n");
}

}  // namespace
}  // namespace halvex
