/*
 * Tests the terminal command path from both ends. They check the checks run before a command
 * starts and how the captured output turns into a result text. They run real bash commands through
 * BashTerminalRunner, covering the working folder, environment, exit codes, streaming, decoding
 * and the size cap. They confirm that a stop, a normal end or a killed client leaves no process
 * the command started, and that only exact, known install commands map to a package. Processes are
 * watched through their ids, which the commands write to a "pids" file in the temporary project
 * folder.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <QTemporaryDir>
#include <algorithm>
#include <csignal>

#include "app/core/api/local_failure.h"
#include "app/features/projects/project_files.h"
#include "app/features/tasks/bash_terminal_runner.h"
#include "app/features/tasks/powershell_terminal_runner.h"
#include "app/features/tasks/terminal_runner.h"
#include "app/features/tasks/windows_environment.h"
#include "tests/support/coro_test.h"
#include "tests/support/process_ids.h"

// Lets gtest print a QString as quoted text in failure messages instead of raw bytes.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace halvex::tasks {
namespace {

using halvex::testing::idsInFile;
using halvex::testing::processGone;
using halvex::testing::runTask;

// Runs the action and returns the LocalFailure message it throws, or "(accepted)" if it returns
// normally; any other exception escapes to the test.
QString refusalOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const LocalFailure& failure) {
    return failure.message();
  }
  return QStringLiteral("(accepted)");
}

// A lone dot, even with spaces around it, gets its own refusal, distinct from the
// empty-or-too-long one.
TEST(TerminalCommandTest, BadCommandsAreRefusedBeforeAnythingStarts) {
  EXPECT_EQ(refusalOf([] { validateTerminalCommand(QStringLiteral(" . ")); }),
            QStringLiteral("单独的点号缺少脚本路径，请提供完整命令"));
  // Empty, whitespace-only, 4097 characters and an embedded NUL all share one refusal, so a NUL
  // counts as malformed as well as length.
  for (const QString& command :
       {QString(), QStringLiteral("  \n"), QString(4097, QLatin1Char('x')), QStringLiteral("echo a") + QChar(u'\0')}) {
    EXPECT_EQ(refusalOf([&] { validateTerminalCommand(command); }), QStringLiteral("命令为空或超过 4096 个字符"));
  }
  // Exactly 4096 characters is the largest command that passes.
  EXPECT_EQ(refusalOf([] { validateTerminalCommand(QString(4096, QLatin1Char('x'))); }), QStringLiteral("(accepted)"));
}

TEST(TerminalCommandTest, OutputIsCappedAndTheResultTellsCodeErrorAndTail) {
  TerminalOutput output;
  // 20000 characters are more than the cap, so the output is marked truncated.
  output.append(QString(20000, QLatin1Char('o')), false);
  EXPECT_TRUE(output.truncated());
  // The result keeps only the last 14000 characters, behind the exit-code line and a truncation
  // notice.
  EXPECT_EQ(output.result(0), QStringLiteral("退出码：0\n（较早输出已截断）\n") + QString(14000, QLatin1Char('o')));

  TerminalOutput failing;
  failing.append(QStringLiteral("some output\n\n"), false);
  failing.append(QStringLiteral("\n  \nError: ") + QString(300, QLatin1Char('e')) + QStringLiteral("\nsecond line\n"),
                 true);
  // For a non-zero code, the first line gains an ideographic space and the first non-blank
  // standard-error line, cut to 160 characters ("Error: " plus 153 e) and ended by an ellipsis.
  EXPECT_EQ(failing.result(2).section(QLatin1Char('\n'), 0, 0),
            QStringLiteral("退出码：2　Error: ") + QString(153, QLatin1Char('e')) + QStringLiteral("…"));
  EXPECT_TRUE(failing.result(2).contains(QStringLiteral("\nsome output\n")));
  // A successful command shows no error line even when it wrote to standard error.
  EXPECT_TRUE(failing.result(0).startsWith(QStringLiteral("退出码：0\n")));

  // With nothing appended, a no-output notice stands in for the body.
  EXPECT_EQ(TerminalOutput().result(0), QStringLiteral("退出码：0\n（无输出）"));
  TerminalOutput errors;
  // 2004 characters go to standard error, but errors() keeps only its last 1024, so the tail
  // survives.
  errors.append(QString(2000, QLatin1Char('x')) + QStringLiteral("tail"), true);
  EXPECT_EQ(errors.errors().size(), 1024);
  EXPECT_TRUE(errors.errors().endsWith(QStringLiteral("tail")));
}

class BashTerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.isValid());
    root_ = QDir(folder_.path()).canonicalPath();
    // Each test gets a fresh runner with the 400 ms setting the timings below were written
    // against.
    runner_ = std::make_shared<BashTerminalRunner>(std::chrono::milliseconds(400));
  }

  // Runs a command in the canonical temporary folder and waits for its result. Every streamed
  // report is collected in reports_, and the optional temporary folder becomes TMP and TMPDIR.
  QString run(const QString& command, const TerminalStopTest& shouldStop = {}, std::optional<QString> temporary = {}) {
    TerminalCommand request;
    request.command = command;
    request.root = root_;
    request.temporaryFolder = std::move(temporary);
    return runTask(runner_->run(
        request, [this](const QString& output) { reports_.append(output); }, shouldStop));
  }

  QTemporaryDir folder_;
  QString root_;
  std::shared_ptr<BashTerminalRunner> runner_;
  QStringList reports_;
};

TEST_F(BashTerminalTest, RunsInTheProjectFolderWithTheProjectEnvironment) {
  // One printf shows the working folder, the project-root variable and both temporary variables,
  // which must all match the request.
  EXPECT_EQ(
      run(QStringLiteral("printf '%s|%s|%s|%s' \"$PWD\" \"$HALVEX_PROJECT_ROOT\" \"$TMP\" \"$TMPDIR\""), {},
          QStringLiteral("/cache/Temp")),
      QStringLiteral("退出码：0\n") + root_ + QLatin1Char('|') + root_ + QStringLiteral("|/cache/Temp|/cache/Temp"));
  EXPECT_EQ(run(QStringLiteral("true")), QStringLiteral("退出码：0\n（无输出）"));
  // Nothing answers a prompt: the command reads the end of its input at once.
  EXPECT_EQ(run(QStringLiteral("read answer; echo \"got:$answer\"")), QStringLiteral("退出码：0\ngot:"));
}

TEST_F(BashTerminalTest, ReportsTheExitCodeAndTheFirstErrorLine) {
  // Standard output and standard error end up in one body, while the first error line is repeated
  // after the exit code.
  EXPECT_EQ(run(QStringLiteral("echo out; echo 'bad thing' >&2; exit 2")),
            QStringLiteral("退出码：2　bad thing\nout\nbad thing"));
  // A shell killed by SIGKILL shows 137, the usual 128 plus signal 9.
  EXPECT_TRUE(run(QStringLiteral("kill -KILL $$")).startsWith(QStringLiteral("退出码：137")));
  // Malformed bytes become replacement characters; a character split between chunks stays whole.
  EXPECT_EQ(run(QStringLiteral("printf '\\xe4\\xb8'; sleep 0.2; printf '\\xad\\xff'")),
            QStringLiteral("退出码：0\n中\uFFFD"));
}

TEST_F(BashTerminalTest, LongOutputKeepsItsTail) {
  // 20000 x characters plus "END" make 20003; the 14000-character tail is 13997 x followed by
  // "END".
  const QString result = run(QStringLiteral("head -c 20000 /dev/zero | tr '\\0' x; printf END"));
  EXPECT_EQ(result, QStringLiteral("退出码：0\n（较早输出已截断）\n") + QString(13997, QLatin1Char('x')) +
                        QStringLiteral("END"));
}

TEST_F(BashTerminalTest, OutputIsStreamedWhileTheCommandRuns) {
  // Each echo is 0.35 s apart, so at least three reports arrive while the loop runs.
  run(QStringLiteral("for i in 1 2 3; do echo $i; sleep 0.35; done"));
  ASSERT_GE(reports_.size(), 3);
  EXPECT_EQ(reports_.first(), QStringLiteral("1\n"));
  // Each report carries all output so far, not only the new chunk.
  EXPECT_EQ(reports_.last(), QStringLiteral("1\n2\n3\n"));
}

TEST_F(BashTerminalTest, ABusyUiThreadDoesNotHoldBackAChattyCommand) {
  // The output is read on a thread of the command's own: while the UI thread is busy, the command
  // still writes far more than a pipe holds and goes on to its end.
  const QString written = root_ + QStringLiteral("/written");
  // Records whether the UI-thread callback saw the file appear while it was still blocking.
  bool sawItWhileBusy = false;
  TerminalCommand request;
  request.command = QStringLiteral("echo go; sleep 0.2; head -c 2000000 /dev/zero | tr '\\0' x; touch written; sleep 0.2");
  request.root = root_;
  const QString result = runTask(runner_->run(
      request,
      [&](const QString&) {
        // Only the first report blocks; once the file has been seen, later reports return at once.
        if (sawItWhileBusy) return;
        QElapsedTimer busy;
        busy.start();
        while (!QFileInfo::exists(written) && busy.elapsed() < 20000) QThread::msleep(20);
        // The file can only appear if the 2 MB were drained while this callback held the thread
        // for up to 20 s.
        sawItWhileBusy = QFileInfo::exists(written);
      },
      {}));
  EXPECT_TRUE(sawItWhileBusy);
  // The 2 MB far exceeds the cap, so the result must begin with the truncation notice.
  EXPECT_TRUE(result.startsWith(QStringLiteral("退出码：0\n（较早输出已截断）\n"))) << result.left(40).toStdString();
}

TEST_F(BashTerminalTest, AStopEndsTheWholeGroupEvenAChildIgnoringSigterm) {
  const QString pids = root_ + QStringLiteral("/pids");
  QElapsedTimer clock;
  clock.start();
  // The shell and its subshell both ignore SIGTERM and record their ids, so only a harder signal
  // to the whole group can end them.
  const QString command = QStringLiteral(
      "trap '' TERM; (trap '' TERM; echo $BASHPID >> pids; exec sleep 60) & echo $$ >> pids; echo started; wait");
  QString refusal;
  try {
    // The stop check starts saying yes after 500 ms, long after "started" has been printed.
    run(command, [&] { return clock.elapsed() > 500; });
  } catch (const LocalFailure& failure) {
    refusal = failure.message();
  }
  EXPECT_EQ(refusal, QStringLiteral("用户已停止终端命令"));
  // The 5 s bound shows the stop does not wait for the 60 s sleep.
  EXPECT_LT(clock.elapsed(), 5000);
  EXPECT_TRUE(reports_.contains(QStringLiteral("started\n")));
  QFile file(pids);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
  // Exactly two ids are expected: the outer shell and the subshell that became sleep.
  ASSERT_EQ(lines.size(), 2);
  for (const QByteArray& line : lines) {
    EXPECT_TRUE(processGone(line.toLongLong())) << "process " << line.toStdString() << " still runs";
  }
}

// Starts, outside the command's group and beyond its end, what a command may leave running: a
// setsid daemon and a background loop, both deaf to SIGTERM, and a nohup process. Each writes its
// id to the file "pids".
const char kLeftRunning[] =
    "touch pids; "
    "setsid bash -c 'trap \"\" TERM; echo $$ >> pids; while :; do sleep 1; done' & "
    "nohup bash -c 'echo $$ >> pids; exec sleep 60' >/dev/null 2>&1 & "
    "(trap '' TERM; echo $BASHPID >> pids; while :; do sleep 1; done) & "
    "while [ $(wc -l < pids) -lt 3 ]; do sleep 0.05; done; ";

// Runs the escaping processes twice: once with a stop while the shell loops, once with a normal
// end.
TEST_F(BashTerminalTest, NothingTheCommandStartedOutlivesItsStopOrItsEnd) {
  const struct {
    const char* name;
    QString command;
    bool stopped;
  } cases[] = {
      {"stopped", QString::fromLatin1(kLeftRunning) + QStringLiteral("trap '' TERM; echo $$ >> pids; while :; do sleep 1; done"),
       true},
      {"ended", QString::fromLatin1(kLeftRunning) + QStringLiteral("echo done"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString pids = root_ + QStringLiteral("/pids");
    // The file is removed first so the second case does not count the first case's ids.
    QFile::remove(pids);
    QString outcome;
    try {
      // The stop fires only in the stopped case, and only once all four ids are written, so every
      // process exists before the stop.
      outcome = run(c.command, [&] { return c.stopped && idsInFile(pids).size() == 4; });
    } catch (const LocalFailure& failure) {
      outcome = failure.message();
    }
    EXPECT_EQ(outcome, c.stopped ? QStringLiteral("用户已停止终端命令") : QStringLiteral("退出码：0\ndone"));
    const QList<qint64> ids = idsInFile(pids);
    // Three ids when the command ends by itself, since its shell writes none; four when stopped.
    EXPECT_EQ(ids.size(), c.stopped ? 4 : 3);
    for (const qint64 id : ids) EXPECT_TRUE(processGone(id)) << "process " << id << " still runs";
  }
}

TEST_F(BashTerminalTest, NothingTheCommandStartedOutlivesTheClient) {
  // A client killed while its command runs: the command and all it started end too.
  QProcess client;
  // The probe's output goes straight to the test's own channels.
  client.setProcessChannelMode(QProcess::ForwardedChannels);
  // Starts the probe client with the same escaping processes and an endless shell, rooted in the
  // test folder.
  client.start(QStringLiteral(HALVEX_TERMINAL_CLIENT_PROBE),
               {QString::fromLatin1(kLeftRunning) + QStringLiteral("trap '' TERM; echo $$ >> pids; while :; do sleep 1; done"),
                root_});
  ASSERT_TRUE(client.waitForStarted());
  const QString pids = root_ + QStringLiteral("/pids");
  // Waits up to 20 s until all four processes have recorded their ids before killing the client.
  ASSERT_TRUE(halvex::testing::spinUntil([&] { return idsInFile(pids).size() == 4; }, std::chrono::seconds(20)));
  ::kill(static_cast<pid_t>(client.processId()), SIGKILL);
  // SIGKILL gives the client no chance to clean up, so whatever ends the processes must not depend
  // on its code running.
  ASSERT_TRUE(client.waitForFinished());
  const QList<qint64> ids = idsInFile(pids);
  // The processes may take a moment to go after the client dies, so this polls for up to 10 s
  // before the per-id checks.
  EXPECT_TRUE(halvex::testing::spinUntil(
      [&] { return std::all_of(ids.begin(), ids.end(), [](qint64 id) { return processGone(id); }); },
      std::chrono::seconds(10)));
  for (const qint64 id : ids) EXPECT_TRUE(processGone(id)) << "process " << id << " still runs";
}

TEST_F(BashTerminalTest, TheProjectFolderRunsCommandsInItsResolvedRoot) {
  const QString cache = root_ + QStringLiteral("/cache");
  QDir().mkpath(cache);
  QDir().mkpath(root_ + QStringLiteral("/project"));
  projects::ProjectFiles project(root_ + QStringLiteral("/project"), cache);
  // ProjectFiles runs the command in its project folder and sets TEMP under the cache folder's
  // HalvexTools/Temp.
  const QString result = runTask(project.runTerminalCommand(QStringLiteral("pwd; echo \"$TEMP\""), {}, {}));
  EXPECT_EQ(result, QStringLiteral("退出码：0\n") + root_ + QStringLiteral("/project\n") + cache +
                        QStringLiteral("/HalvexTools/Temp"));
  // The same lone-dot check applies when the command goes through the project.
  EXPECT_THROW(runTask(project.runTerminalCommand(QStringLiteral("."), {}, {})), LocalFailure);
}

TEST(WindowsEnvironmentTest, OnlyAnExactInstallCommandNamesAPackage) {
  // Surrounding whitespace is ignored, but the id must match a known package exactly and be
  // followed by --exact.
  EXPECT_EQ(WindowsEnvironment::packageFor(QStringLiteral("  winget install --id Git.Git --exact \n")),
            QStringLiteral("Git.Git"));
  // The id comparison is case-sensitive.
  EXPECT_EQ(WindowsEnvironment::packageFor(QStringLiteral("winget install --id git.git --exact")), std::nullopt);
  EXPECT_EQ(WindowsEnvironment::packageFor(QStringLiteral("winget install --id Git.Git")), std::nullopt);
  // An id outside the known list names no package, and installScript refuses it.
  EXPECT_EQ(WindowsEnvironment::packageFor(QStringLiteral("winget install --id Evil.Pkg --exact")), std::nullopt);
  EXPECT_EQ(refusalOf([] { WindowsEnvironment::installScript(QStringLiteral("Evil.Pkg")); }),
            QStringLiteral("未知开发环境"));
  EXPECT_TRUE(WindowsEnvironment::installScript(QStringLiteral("OpenJS.NodeJS.LTS"))
                  .contains(QStringLiteral("--id 'OpenJS.NodeJS.LTS'")));
  EXPECT_TRUE(WindowsEnvironment::guidance().contains(
      QStringLiteral("ID 为 Python.Python.3.12, Python.Python.3.13, Python.Python.3.14, Microsoft.DotNet.SDK.8, "
                     "Microsoft.DotNet.SDK.9, Microsoft.DotNet.SDK.10, OpenJS.NodeJS.LTS, Git.Git。")));
  // The wrapper forces UTF-8 console output without a byte-order mark and stops on errors. It runs
  // the command inside a try block, followed by a new line and a check of LASTEXITCODE.
  const QString wrapped = PowerShellTerminalRunner::commandText(QStringLiteral("dir"));
  EXPECT_TRUE(
      wrapped.startsWith(QStringLiteral("[Console]::OutputEncoding = [Text.UTF8Encoding]::new($false); "
                                        "$ErrorActionPreference = 'Stop'; try { dir\n; if ($null -ne $LASTEXITCODE)")));
}

}  // namespace
}  // namespace halvex::tasks
