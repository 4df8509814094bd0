// The task sandbox relay end to end: the tests' own runner works inside a bubblewrap namespace
// with the control and work folders bound in, started and stopped through the tests' own
// command-line program (tests/features/tasks/sandbox/).

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QTimer>
#include <chrono>

#include "app/core/api/local_failure.h"
#include "app/features/tasks/task_sandbox.h"
#include "tests/support/coro_test.h"
#include "tests/support/scoped_environment.h"

// Lets gtest print a QString as quoted UTF-8 text when an expectation fails.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace halvex::tasks {
namespace {

using namespace std::chrono_literals;
using halvex::testing::runTask;
using halvex::testing::ScopedEnvironment;
using halvex::testing::spinUntil;

// The path is fixed at build time from the HALVEX_SANDBOX_DIR macro.
const QString kCli = QStringLiteral(HALVEX_SANDBOX_DIR "/sandbox_cli.py");

// Turns both outcomes into one string: the LocalFailure message, or "<done> " plus the result. A
// success then shows up as a plain mismatch against the expected failure text.
QString failureOf(QCoro::Task<QString>&& task) {
  try {
    return QStringLiteral("<done> ") + runTask(std::move(task));
  } catch (const LocalFailure& failure) {
    return failure.message();
  }
}

// Truncate makes a shorter status replace a longer one completely. The ASSERT returns only from
// this helper, not from the test.
void writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(bytes);
}

// Builds status text that starts with the current time in milliseconds plus shift; rest must
// supply the remaining fields and the closing brace. For example, a shift of -20000 makes the
// status 20 seconds old.
QByteArray freshStatus(const QByteArray& rest, qint64 shift = 0) {
  return "{\"time\": " + QByteArray::number(QDateTime::currentMSecsSinceEpoch() + shift) + rest;
}

// Every runner process whose namespace binds CONTROL is gone once it stopped. Tests run side by
// side, so a runner counts only when it, or a process it descends from (the bwrap that started it
// names the folder it binds), belongs to this test's control folder.
int runnersAlive(const QString& control) {
  // Reads /proc/<pid>/cmdline with each NUL turned into a space. A process that is gone, or a
  // /proc entry that is not a process, gives an empty array.
  const auto commandLine = [](const QString& pid) {
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
    return file.open(QIODevice::ReadOnly) ? file.readAll().replace('\0', ' ') : QByteArray();
  };
  // Takes the PPid field from /proc/<pid>/status; the result is empty when the file cannot be read
  // or has no such line.
  const auto parentOf = [](const QString& pid) {
    QFile file(QStringLiteral("/proc/%1/status").arg(pid));
    if (!file.open(QIODevice::ReadOnly)) return QString();
    for (const QByteArray& line : file.readAll().split('\n')) {
      if (line.startsWith("PPid:")) return QString::fromLatin1(line.mid(5).trimmed());
    }
    return QString();
  };
  const QByteArray folder = control.toUtf8();
  // An empty control path returns -1, so it can never pass as "zero runners alive".
  if (folder.isEmpty()) return -1;
  int count = 0;
  for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
    if (!commandLine(pid).contains("/halvex/runner.py")) continue;
    QString step = pid;
    // Walks up at most 8 ancestors. It stops at pid 0 or an unreadable parent, and counts the
    // runner once, on the first process whose command line names the folder.
    for (int depth = 0; depth < 8 && !step.isEmpty() && step != QLatin1String("0"); ++depth) {
      if (commandLine(step).contains(folder)) {
        ++count;
        break;
      }
      step = parentOf(step);
    }
  }
  return count;
}

class TaskSandboxTest : public ::testing::Test {
 protected:
  // The control and work folders both sit inside host_, and the status file is in control. The
  // short poll, contact and command-line timings let lost contact and timeouts show within a
  // test's run.
  void SetUp() override {
    ASSERT_TRUE(host_.isValid() && state_.isValid());
    QDir(host_.path()).mkpath(QStringLiteral("control"));
    QDir(host_.path()).mkpath(QStringLiteral("work"));
    sandbox_ = std::make_shared<RelaySandbox>();
    sandbox_->accountId = QStringLiteral("u1");
    sandbox_->conversation = QStringLiteral("c1");
    sandbox_->hostFolder = host_.path();
    sandbox_->controlFolder = host_.filePath(QStringLiteral("control"));
    sandbox_->taskFolder = host_.filePath(QStringLiteral("work"));
    sandbox_->cliPath = kCli;
    sandbox_->statusFile = std::make_unique<QFile>(host_.filePath(QStringLiteral("control/status")));
    sandbox_->timings.poll = 50ms;
    sandbox_->timings.contact = 2s;
    sandbox_->timings.cli = 10s;
  }

  // close may throw, for instance when a test leaves a failing command-line path in place. The
  // exception is swallowed so teardown itself never fails.
  void TearDown() override {
    try {
      runTask(sandbox_->close());
    } catch (const std::exception&) {
    }
  }

  // Starts the runner (MODE "run" or "silent") the way a real start would, then marks it ready.
  void start(const QString& mode = QStringLiteral("run")) {
    // A fresh nonce for each start. sandboxId and ready are set only after the start command
    // returns, and execute refuses a sandbox that is not ready.
    const QString id = RelaySandbox::nonce();
    runTask(sandbox_->runCli({QStringLiteral("start"), QStringLiteral("--id"), id, QStringLiteral("--control"),
                              sandbox_->controlFolder, QStringLiteral("--work"), sandbox_->taskFolder,
                              QStringLiteral("--mode"), mode}));
    sandbox_->sandboxId = id;
    sandbox_->ready = true;
  }

  // Stops are recorded in stops.log under the folder named by HALVEX_TEST_SANDBOX_STATE, one per
  // non-empty line. If there is no file, the list is empty.
  QStringList stops() const {
    QFile log(state_.filePath(QStringLiteral("stops.log")));
    if (!log.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(log.readAll()).split(u'\n', Qt::SkipEmptyParts);
  }

  QStringList controlEntries() const {
    return QDir(sandbox_->controlFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
  }

  QTemporaryDir host_;
  QTemporaryDir state_;
  // Declared after state_, so it is built with that folder's path; members are initialised in
  // declaration order.
  ScopedEnvironment stateVariable_{"HALVEX_TEST_SANDBOX_STATE", state_.path()};
  std::shared_ptr<RelaySandbox> sandbox_;
};

TEST_F(TaskSandboxTest, CommandsRunInTheNamespaceWithTheirAttachmentsAndExitCodes) {
  start();
  const std::vector<DraftFile> files{{QStringLiteral("it's note.txt"), QByteArray("附件内容")}};
  QStringList outputs;
  // The attachment name contains a quote character. The command prints the file, a newline and the
  // working folder, then exits with 3. The result carries the exit code line, the output and the
  // host's task folder.
  const QString first = runTask(sandbox_->execute(QStringLiteral("cat \"it's note.txt\"; echo; pwd; exit 3"), files, [] { return false; },
                                                  [&](QString text) { outputs << text; }));
  const QString task = QDir::toNativeSeparators(sandbox_->taskFolder);
  EXPECT_EQ(first, QStringLiteral("退出码：3\n附件内容\n/halvex/work\n\n沙箱任务文件夹：") + task);
  ASSERT_FALSE(outputs.isEmpty());
  // The last output passed on is the command's output alone, without the exit code or folder
  // lines.
  EXPECT_EQ(outputs.last(), QStringLiteral("附件内容\n/halvex/work\n"));
  EXPECT_FALSE(sandbox_->busy);

  // The attachment is already in the work folder: not copied again; an empty output says so.
  const QString second = runTask(sandbox_->execute(QStringLiteral("test -f \"it's note.txt\""), files, [] { return false; }, {}));
  EXPECT_EQ(second, QStringLiteral("退出码：0\n（无输出）\n沙箱任务文件夹：") + task);
  // Only one input- entry exists in control, so the second call sent no attachment.
  EXPECT_EQ(controlEntries().filter(QStringLiteral("input-")).size(), 1);
  EXPECT_EQ(sandbox_->copiedAttachments.size(), 1u);
}

TEST_F(TaskSandboxTest, AStoppedCommandStopsTheSandboxAndLeavesNothingRunning) {
  start();
  // Waits until a runner for this control folder is visible, so the stop below really has a
  // process to end.
  EXPECT_TRUE(spinUntil([this] { return runnersAlive(host_.filePath(QStringLiteral("control"))) > 0; }));
  bool stop = false;
  // The command sleeps for 60 seconds; after 800 ms the cancel check starts returning true.
  QTimer::singleShot(800ms, [&] { stop = true; });
  EXPECT_EQ(failureOf(sandbox_->execute(QStringLiteral("echo begun; sleep 60"), {}, [&] { return stop; }, {})),
            QStringLiteral("命令已取消，沙箱已停止"));
  EXPECT_EQ(stops().size(), 1);
  EXPECT_EQ(runnersAlive(host_.filePath(QStringLiteral("control"))), 0);
  // Stopping also removes the host folder itself, not just the processes.
  EXPECT_FALSE(QFileInfo::exists(host_.path()));
  EXPECT_FALSE(sandbox_->sandboxId);
  // Not usable again, and it says why.
  EXPECT_EQ(failureOf(sandbox_->execute(QStringLiteral("echo again"), {}, [] { return false; }, {})),
            QStringLiteral("命令已取消，沙箱已停止"));

  // Closing again (and twice at once) stops nothing more.
  auto one = sandbox_->close();
  auto two = sandbox_->close();
  runTask(std::move(one));
  runTask(std::move(two));
  EXPECT_EQ(stops().size(), 1);
}

TEST_F(TaskSandboxTest, ARunnerThatNeverAnswersIsALostContact) {
  // A silent runner writes no status. The fresh but truncated status written here must not count,
  // so the 2-second contact timing runs out. The sandbox is then stopped once and keeps the
  // message.
  start(QStringLiteral("silent"));
  // A half-written status is no status: it never keeps the contact alive.
  writeFile(sandbox_->controlFolder + QStringLiteral("/status"), freshStatus(", \"id\": \"ab"));
  EXPECT_EQ(failureOf(sandbox_->execute(QStringLiteral("echo hello"), {}, [] { return false; }, {})),
            QStringLiteral("沙箱已失去连接，请重新启动沙箱。"));
  EXPECT_EQ(sandbox_->message, QStringLiteral("沙箱已失去连接，请重新启动沙箱。"));
  EXPECT_EQ(stops().size(), 1);
  EXPECT_EQ(runnersAlive(host_.filePath(QStringLiteral("control"))), 0);
  EXPECT_FALSE(sandbox_->busy);
}

TEST_F(TaskSandboxTest, NoExitCodeInTimeIsATimeOut) {
  start();
  // Set after start, so only this command gets the 700 ms limit.
  sandbox_->timings.run = 700ms;
  EXPECT_EQ(failureOf(sandbox_->execute(QStringLiteral("sleep 60"), {}, [] { return false; }, {})),
            QStringLiteral("命令运行超时，沙箱已停止"));
  EXPECT_EQ(runnersAlive(host_.filePath(QStringLiteral("control"))), 0);
}

TEST_F(TaskSandboxTest, RefusalsComeBeforeAnythingIsWritten) {
  struct Case {
    const char* label;
    QString command;
    std::vector<DraftFile> files;
    bool ready;
    QString failure;
  };
  // 4097 characters is one over the 4096 limit. In the second name case a valid name comes first,
  // and the bad name after it still refuses the whole call.
  const std::vector<Case> cases{
      {"4097 characters", QString(4097, u'a'), {}, true, QStringLiteral("命令为空或超过 4096 个字符")},
      {"backslash in a name", QStringLiteral("dir"), {{QStringLiteral("a\\b.txt"), "x"}}, true, QStringLiteral("附件名称无效")},
      {"slash in a name", QStringLiteral("dir"), {{QStringLiteral("ok.txt"), "x"}, {QStringLiteral("../b"), "x"}}, true,
       QStringLiteral("附件名称无效")},
      {"not started", QStringLiteral("dir"), {}, false, QStringLiteral("沙箱尚未就绪")},
  };
  // Each refusal leaves the control folder empty and busy cleared, so nothing was written.
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.label);
    sandbox_->ready = entry.ready;
    EXPECT_EQ(failureOf(sandbox_->execute(entry.command, entry.files, [] { return false; }, {})), entry.failure);
    EXPECT_TRUE(controlEntries().isEmpty());
    EXPECT_FALSE(sandbox_->busy);
  }
  sandbox_->ready = true;
  sandbox_->busy = true;
  EXPECT_EQ(failureOf(sandbox_->execute(QStringLiteral("dir"), {}, [] { return false; }, {})),
            QStringLiteral("沙箱正在运行上一条命令"));
  sandbox_->busy = false;
  // A cancel that is already true refuses before the request file is written.
  EXPECT_EQ(failureOf(sandbox_->execute(QStringLiteral("dir"), {}, [] { return true; }, {})), QStringLiteral("已取消沙箱命令"));
  EXPECT_FALSE(QFileInfo::exists(sandbox_->controlFolder + QStringLiteral("/request")));
}

TEST_F(TaskSandboxTest, OnlyAFreshWholeStatusCounts) {
  const QString path = sandbox_->controlFolder + QStringLiteral("/status");
  struct Case {
    const char* label;
    QByteArray bytes;
    bool counts;
  };
  // Each case is accepted or refused as a whole status: it must parse as a JSON object with a
  // numeric time, not 20 seconds off in either direction, and the oversized one is refused.
  const std::vector<Case> cases{
      {"whole", freshStatus(", \"id\": \"a\"}"), true},
      {"half written", freshStatus(", \"id\": \"a"), false},
      {"20 seconds old", freshStatus(", \"id\": \"a\"}", -20000), false},
      {"20 seconds ahead", freshStatus(", \"id\": \"a\"}", 20000), false},
      {"time not a number", "{\"time\": \"now\"}", false},
      {"not an object", "[1]", false},
      {"over 200000 bytes", freshStatus(", \"output\": \"" + QByteArray(200000, 'x') + "\"}"), false},
  };
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.label);
    writeFile(path, entry.bytes);
    EXPECT_EQ(runTask(sandbox_->readStatus()).has_value(), entry.counts);
  }
}

TEST_F(TaskSandboxTest, LongOutputIsCutAndRepeatsAreNotPassedOn) {
  // A runner of the test's own answers the request: an earlier request's status, then the same
  // long output twice, then its end.
  sandbox_->ready = true;
  const QString control = sandbox_->controlFolder;
  // 6000 'a' then 14000 'b', 20000 characters in all. The expected shown text keeps exactly the
  // 14000 'b's after the cut note.
  const QByteArray output = QByteArray(6000, 'a') + QByteArray(14000, 'b');
  int step = 0;
  QTimer answer;
  // The request file holds the request's id. Step 0 answers under another id with code 9, and that
  // status must be ignored. Steps 1 and 2 repeat the same output without a code; step 3 on adds
  // code 0, which ends the command.
  QObject::connect(&answer, &QTimer::timeout, [&] {
    QFile request(control + QStringLiteral("/request"));
    if (!request.open(QIODevice::ReadOnly)) return;
    const QByteArray id = request.readAll();
    const QByteArray rest = step == 0   ? ", \"id\": \"0000000000000000\", \"output\": \"old\", \"code\": 9}"
                            : step < 3  ? ", \"id\": \"" + id + "\", \"output\": \"" + output + "\"}"
                                        : ", \"id\": \"" + id + "\", \"output\": \"" + output + "\", \"code\": 0}";
    writeFile(control + QStringLiteral("/status"), freshStatus(rest));
    ++step;
  });
  // Answers every 120 ms, while execute polls every 50 ms.
  answer.start(120);
  QStringList outputs;
  const QString result =
      runTask(sandbox_->execute(QStringLiteral("long"), {}, [] { return false; }, [&](QString text) { outputs << text; }));
  const QString shown = QStringLiteral("（较早输出已截断）\n") + QString(14000, u'b');
  // Only one output is passed on: the repeated identical status adds nothing, and the other id's
  // output is never shown.
  EXPECT_EQ(outputs, QStringList{shown});
  EXPECT_EQ(result, QStringLiteral("退出码：0\n") + shown + QStringLiteral("\n沙箱任务文件夹：") +
                        QDir::toNativeSeparators(sandbox_->taskFolder));
}

TEST_F(TaskSandboxTest, CommandLineFailuresSayWhatHappened) {
  QTemporaryDir tools;
  // Writes an owner-executable shell script under tools and returns its path.
  const auto tool = [&](const char* name, const QByteArray& body) {
    const QString path = tools.filePath(QString::fromUtf8(name));
    writeFile(path, "#!/bin/sh\n" + body);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
  };
  const QString hint = QStringLiteral(
      "需要 Windows 11 24H2 或更新版本。在“启用或关闭 Windows 功能”中启用 Windows 沙盒，按提示重启，再从开始菜单打开一次 Windows 沙盒以完成安装。");
  struct Case {
    QString cli;
    QString failure;
  };
  // Failure messages come out as follows. A silent exit gives the exit code plus the fixed hint.
  // Text on the two streams becomes the message. A script still running at the 500 ms limit gives
  // the timeout text. A path with no file reports -1 plus the hint.
  const std::vector<Case> cases{
      {tool("silent", "exit 2\n"), QStringLiteral("Windows 沙盒返回 2。") + hint},
      {tool("speaks", "echo ' out '; echo err >&2; exit 1\n"), QStringLiteral("out \n err")},
      {tool("hangs", "exec sleep 30\n"), QStringLiteral("Windows 沙盒命令超时")},
      {tools.filePath(QStringLiteral("missing")), QStringLiteral("Windows 沙盒返回 -1。") + hint},
  };
  sandbox_->timings.cli = 500ms;
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.cli.toStdString());
    sandbox_->cliPath = entry.cli;
    QString failure;
    try {
      runTask(sandbox_->runCli({QStringLiteral("stop")}));
    } catch (const LocalFailure& error) {
      failure = error.message();
    }
    EXPECT_EQ(failure, entry.failure);
  }
  // A stop that fails is the close's failure; the sandbox stays closed.
  sandbox_->sandboxId = QStringLiteral("gone");
  sandbox_->cliPath = cases[1].cli;
  EXPECT_THROW(runTask(sandbox_->close()), LocalFailure);
  EXPECT_TRUE(sandbox_->closed);
  EXPECT_TRUE(sandbox_->sandboxId);

  // A stop the program cannot report counts once the sandbox is no longer listed.
  sandbox_->cliPath = tool("unreported", "if [ \"$1\" = stop ]; then echo 'Format error'; exit 1; fi; echo OTHER\n");
  runTask(sandbox_->close());
  EXPECT_FALSE(sandbox_->sandboxId);
}

TEST(TaskSandboxTextsTest, ApprovalAndToolTexts) {
  // These texts are fixed: the approval text, the desktop question and the single tool name.
  EXPECT_EQ(RelaySandbox::approvalText(QStringLiteral("dir")), QStringLiteral("沙箱桌面 · C:\\Halvex\\Work\nPS> dir"));
  EXPECT_EQ(RelaySandbox::desktopActionQuestion(QStringLiteral("打开记事本")), QStringLiteral("在本机执行「打开记事本」？"));
  EXPECT_EQ(RelaySandbox::toolNames(), QStringList{QStringLiteral("sandbox_terminal")});
  const QString id = RelaySandbox::nonce();
  // A nonce is 16 lowercase hex digits, and two calls give different values.
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{16}$")).match(id).hasMatch()) << id.toStdString();
  EXPECT_NE(id, RelaySandbox::nonce());
}

}  // namespace
}  // namespace halvex::tasks
