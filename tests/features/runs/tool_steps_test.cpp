// The tool steps of a project run as the service sees them: the step cap, the length limits,
// the observation rule after a takeover, the screenshot rule, consent and full access, terminal
// commands (their advice, their trace, their stop) and the status line before each request.

#include <signal.h>

#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include "app/core/api/local_failure.h"
#include "app/features/runs/task_outcomes.h"
#include "app/features/tasks/linux_environment.h"
#include "tests/features/runs/project_run_fixture.h"

namespace halvex::runs {
namespace {

// Builds COUNT identical finished list_files steps; passed as the claim's "steps", they make the
// run begin with that many steps already recorded, and a COUNT of 0 gives an empty array.
Json restoredSteps(int count) {
  Json steps = Json::array();
  for (int index = 0; index < count; ++index) {
    steps.push_back(executedStep(QStringLiteral("list_files"), QStringLiteral("."), QStringLiteral("{\"path\":\".\"}"),
                                 QStringLiteral("（空目录）")));
  }
  return steps;
}

// Processes whose working folder is FOLDER (the commands of one project).
std::vector<qint64> processesInFolder(const QString& folder) {
  // Collects matches in /proc order; a process that ends during the scan fails the stat open and
  // is skipped.
  std::vector<qint64> found;
  for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    bool isNumber = false;
    const qint64 pid = entry.toLongLong(&isNumber);
    // Only numeric entries of /proc are processes; others such as "self" are skipped here.
    if (!isNumber) continue;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) continue;
    const QByteArray line = stat.readAll();
    // The state letter follows the last ')' and one space, because the command name in parentheses
    // may itself hold spaces or ')'; for "123 (bash) S ..." the offset lands on 'S'.
    if (line.mid(line.lastIndexOf(')') + 2, 1) == "Z") continue;  // ended, only not yet reaped
    // The cwd link is resolved to a canonical path, so FOLDER must be canonical too; an unreadable
    // link resolves to an empty string and matches no real folder.
    if (QFileInfo(QStringLiteral("/proc/%1/cwd").arg(pid)).canonicalFilePath() == folder) found.push_back(pid);
  }
  return found;
}

// Adds helpers for reading back what a run sent to the service and what it traced on the turn.
class ToolStepTest : public ProjectRunTest {
 protected:
  // Turns on full access for the account and conversation that the fixture's turns use, waiting
  // for the call to finish.
  void grantFullAccess() { runTask(api_.setChatAccess(QStringLiteral("acct-1"), QStringLiteral("conv-1"), true)); }
  // The result of every step of the last request, in order.
  std::vector<std::string> lastResults() const {
    // Reads only the last body sent, which carries every step of the run so far; with no bodies
    // the list is empty, and a non-string result would make get throw.
    std::vector<std::string> results;
    const auto bodies = stepBodies();
    if (bodies.empty()) return results;
    for (const Json& step : bodies.back()["steps"]) results.push_back(step["result"].get<std::string>());
    return results;
  }
  std::vector<Json> traces(const TurnHandle& turn) const {
    // Keeps the turn's activity entries whose kind is "tool", in their recorded order; entries
    // without a kind count as "" and are dropped.
    std::vector<Json> found;
    for (const Json& entry : turn->activity) {
      if (entry.value("kind", "") == "tool") found.push_back(entry);
    }
    return found;
  }
};

// Checks both sides of the cap: the restored steps count toward it, so the next call is step held
// + 1.
TEST_F(ToolStepTest, SixtyFourStepsAtMost_TheCallAfterThemEndsTheRun) {
  for (const int held : {63, 64}) {
    SCOPED_TRACE(held);
    // Routes and recorded requests are cleared each round, so the second round's bodies and plan
    // do not mix with the first.
    service_.clearRoutes();
    service_.clearRequests();
    ProjectRunPlan plan;
    for (int index = 0; index < held; ++index) plan.steps.push_back(call("list_files", {{"path", "."}}));
    plan.steps.push_back(call("read_file", {{"path", "missing.txt"}}));
    // The call the service returns next is the read of missing.txt at index held, since the
    // restored steps fill the slots before it.
    plan.claimExtra = Json{{"steps", restoredSteps(held)}};
    service_.playProjectRun(kAction, plan);
    const TurnHandle turn = newTurn(root_);
    const QString failure = run(turn, root_);
    // With 63 restored, the read is the 64th step: it runs and fails, yet the run itself ends
    // without a failure.
    if (held == 63) {
      EXPECT_EQ(failure, QString());
      ASSERT_EQ(lastResults().size(), 64u);
      // rfind with position 0 is a starts-with test: the 64th result begins with the failure
      // prefix.
      EXPECT_EQ(lastResults().back().rfind("失败 · ", 0), 0u);
    } else {
      // With 64 restored, the 65th call is refused, the run ends with the cap message and the last
      // tool trace is marked failed.
      EXPECT_EQ(failure, QStringLiteral("项目已达到 64 步操作上限"));
      ASSERT_FALSE(traces(turn).empty());
      EXPECT_EQ(traces(turn).back()["state"], "failed");
    }
  }
}

// Full access is granted so the command cases run without a consent prompt.
TEST_F(ToolStepTest, CommandsAndPathsPastTheirLimitAreRefusedUnrun_CountedInUtf16Units) {
  grantFullAccess();
  const std::string emoji = "\xF0\x9F\x98\x80";  // one character, two UTF-16 units
  // Concatenates COUNT copies of PIECE; used to build inputs of exact length.
  const auto repeated = [](const std::string& piece, int count) {
    std::string text;
    for (int index = 0; index < count; ++index) text += piece;
    return text;
  };
  struct Case {
    const char* what;
    Json step;
    std::string result;  // the step's result, or its beginning when it ran
    bool ran;
  };
  // The refusal quotes the measured length and the cap of 4096, so each refused case has its own
  // expected text.
  const std::string commandRefusal = "未执行：命令有 4097 个字符，最多允许 4096 个。请改用简短命令；脚本已创建时只需调用其项目内路径。";
  // ": " is a shell no-op, so ": " + 4094 x's is 4096 units and runs while 4095 x's give 4097 and
  // are refused; each emoji adds two units, so 2 + 2047 × 2 = 4096 runs and 2 + 2048 × 2 = 4098 is
  // refused although its byte count is far higher; a 1024-character path runs and fails as a
  // missing file, 1025 is refused.
  const std::vector<Case> cases{
      {"4096-character command", call("run_terminal_command", {{"command", ": " + repeated("x", 4094)}}), "退出码：0", true},
      {"4097-character command", call("run_terminal_command", {{"command", ": " + repeated("x", 4095)}}), commandRefusal, false},
      {"4096 units of emoji", call("run_terminal_command", {{"command", ": " + repeated(emoji, 2047)}}), "退出码：0", true},
      {"4098 units of emoji",
       call("run_terminal_command", {{"command", ": " + repeated(emoji, 2048)}}),
       "未执行：命令有 4098 个字符，最多允许 4096 个。请改用简短命令；脚本已创建时只需调用其项目内路径。", false},
      {"1024-character path", call("read_file", {{"path", repeated("a", 1024)}}), "失败 · ", true},
      {"1025-character path", call("read_file", {{"path", repeated("a", 1025)}}),
       "未执行：路径或应用名称超过 1024 个字符，请缩短后重试。", false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    service_.clearRoutes();
    service_.clearRequests();
    ProjectRunPlan plan;
    plan.steps = {test.step};
    service_.playProjectRun(kAction, plan);
    const TurnHandle turn = newTurn(root_);
    // A refused step does not fail the run: each case ends without a failure message.
    ASSERT_EQ(run(turn, root_), QString());
    const auto bodies = stepBodies();
    // The last of the two bodies holds the single step with its result.
    ASSERT_EQ(bodies.size(), 2u);
    const Json& step = bodies.back()["steps"][0];
    if (test.ran) {
      EXPECT_EQ(step["result"].get<std::string>().rfind(test.result, 0), 0u) << step["result"];
      // A step that ran is sent with its real arguments.
      EXPECT_NE(step["arguments"], "{}");
    } else {
      EXPECT_EQ(step["result"], test.result);
      // A refused step goes out with arguments "{}" and an empty path instead of the oversized
      // input.
      EXPECT_EQ(step["arguments"], "{}");
      EXPECT_EQ(step["path"], "");
      // The refusal is still traced as a failed step and logged as a failure in the turn's work
      // log.
      EXPECT_EQ(traces(turn).back()["state"], "failed");
      ASSERT_FALSE(turn->workLog.empty());
      EXPECT_TRUE(turn->workLog.back().contains(QStringLiteral(" · 失败 · ")));
    }
  }
}

// The click acts on the screen while inspect_window only observes, so after a hand-back only the
// second one runs.
TEST_F(ToolStepTest, AfterATakeoverOnlyObservingToolsRun) {
  ProjectRunPlan plan;
  plan.steps = {call("click_point", {{"x", 10}, {"y", 10}}), call("inspect_window", {{"window", "w9"}})};
  service_.playProjectRun(kAction, plan);
  const TurnHandle turn = newTurn(root_);
  bool paused = false;
  // The user takes control before the first step and hands it back a moment later.
  onRefresh_ = [&](const TurnHandle& shown) {
    // The refresh hook fires many times; the flag and the checks make it pause once, for this
    // turn, once its run exists.
    if (paused || shown != turn || !turn->run) return;
    paused = true;
    runs_.controlTask(turn, QStringLiteral("pause"));
    // Resuming 30 ms later through the event loop leaves the run waiting for an observation, so
    // the click that follows is refused with the hand-back message.
    QTimer::singleShot(30, [this, turn] { runs_.controlTask(turn, QStringLiteral("resume")); });
  };
  ASSERT_EQ(run(turn, root_), QString());
  const auto results = lastResults();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0], "操作未执行。用户已交还控制权，请先重新读取当前网页或观察目标窗口。");
  // Reading a window observes: it runs, and a window id never found is refused by its tool.
  EXPECT_EQ(results[1], "失败 · 请先查找窗口");
}

// A takeover early in the run concerns the steps it interrupted: a batch read of a later step,
// once the screen was observed again, runs as it would have.
TEST_F(ToolStepTest, AfterATakeoverALaterBatchReadStillRuns) {
  // Full access keeps a consent prompt from interrupting the batch read.
  grantFullAccess();
  QFile note(QDir(root_).filePath(QStringLiteral("a.md")));
  ASSERT_TRUE(note.open(QIODevice::WriteOnly));
  note.write("hello");
  note.close();
  ProjectRunPlan plan;
  // One batch step reads a.md and lists the root; its single result joins both reads.
  plan.steps = {call("read_project_batch", {{"requests", Json::array({{{"name", "read_file"}, {"path", "a.md"}},
                                                                      {{"name", "list_files"}, {"path", "."}}})}})};
  service_.playProjectRun(kAction, plan);
  const TurnHandle turn = newTurn(root_);
  bool paused = false;
  // The user takes control before the first step and hands it back; the screen is then observed
  // again (what an observing step does; this machine's tests have no windows to observe).
  onRefresh_ = [&](const TurnHandle& shown) {
    if (paused || shown != turn || !turn->run) return;
    paused = true;
    runs_.controlTask(turn, QStringLiteral("pause"));
    QTimer::singleShot(30, [this, turn] {
      runs_.controlTask(turn, QStringLiteral("resume"));
      // The flag is cleared in the same callback as the resume, so the batch step, which runs
      // after it, finds the screen counted as observed.
      dynamic_cast<ProjectRun*>(turn->run.get())->needsObservation = false;
    });
  };
  ASSERT_EQ(run(turn, root_), QString());
  const auto results = lastResults();
  ASSERT_EQ(results.size(), 1u);
  // The file read comes first in the joined result, line-numbered, with the listing after it.
  EXPECT_TRUE(QString::fromStdString(results[0]).startsWith(QStringLiteral("读取文件 · a.md\n已读取，共 1 行\n1: hello")))
      << results[0];
}

// Taking control while a command runs stops it (with what it started); handing control back
// lets the run go on.
TEST_F(ToolStepTest, TakingControlStopsTheRunningCommand) {
  grantFullAccess();
  ProjectRunPlan plan;
  // The shell starts one sleep in the background and waits on another, so bash and two sleeps
  // share the project folder until stopped.
  plan.steps = {call("run_terminal_command", {{"command", "sleep 1000 & sleep 1000; echo done"}})};
  service_.playProjectRun(kAction, plan);
  const TurnHandle turn = newTurn(root_);
  // Seeded with -1 so that if the paused check never runs, the emptiness expectation fails instead
  // of passing vacuously.
  std::vector<qint64> whilePaused{-1};
  bool pausing = false;
  onRefresh_ = [&](const TurnHandle& shown) {
    // Waits until the status shows the terminal command running before arming the pause.
    if (pausing || shown != turn || !turn->status || !turn->status->startsWith(QStringLiteral("正在运行终端命令"))) return;
    pausing = true;
    // The 400 ms lets the shell start both sleeps; parenting the timers to runs_ drops them if
    // runs_ goes away first.
    QTimer::singleShot(400, &runs_, [&, turn] {
      runs_.controlTask(turn, QStringLiteral("pause"));
      QTimer::singleShot(1500, &runs_, [&, turn] {
        // Sampled 1500 ms into the pause: the pause must already have ended bash and both sleeps.
        whilePaused = processesInFolder(root_);
        runs_.controlTask(turn, QStringLiteral("resume"));
      });
    });
  };
  QObject timers;  // a command that was never stopped still ends, within this test only
  // Fallback stop after 20 s; its timer belongs to the local object, so it is cancelled when the
  // test returns.
  QTimer::singleShot(20000, &timers, [&, turn] { runs_.controlTask(turn, QStringLiteral("stop")); });
  ASSERT_EQ(run(turn, root_), QString());
  EXPECT_TRUE(whilePaused.empty());
  // Kills anything still in the folder so no process outlives the test.
  for (const qint64 pid : processesInFolder(root_)) ::kill(static_cast<pid_t>(pid), SIGKILL);
  const auto results = lastResults();
  ASSERT_EQ(results.size(), 1u);
  // The interrupted command's step is reported to the service as stopped by the user.
  EXPECT_EQ(results[0], "失败 · 用户已停止终端命令");
}

// With full access the primary screen's picture goes to the model without a question.
TEST_F(ToolStepTest, FullAccessSendsTheScreenshotWithoutAsking) {
  // Runs without full access first and then with it; the grant in the second round stays in force.
  for (const bool full : {false, true}) {
    SCOPED_TRACE(full);
    if (full) grantFullAccess();
    prompts_.titles.clear();
    service_.clearRoutes();
    service_.clearRequests();
    ProjectRunPlan plan;
    plan.steps = {call("screenshot", Json::object())};
    service_.playProjectRun(kAction, plan);
    // The turn is built by hand so its text carries the screenshot request that the screenshot
    // rule checks for.
    auto turn = std::make_shared<ChatTurn>(QStringLiteral("conv-1"), QStringLiteral("turn-key-1"),
                                           QStringLiteral("/截图 看看屏幕"), noDraftFiles(), QStringLiteral("halvex-pro"));
    turn->projectRoot = root_;
    // Added to active_ so the fixture treats this turn as running.
    active_.push_back(turn);
    // This machine's tests have no screen: the run's capture answers a picture of its own.
    onRefresh_ = [&, turn](const TurnHandle& shown) {
      // Acts only on refreshes of this turn once its run is a ProjectRun; other refreshes return
      // at once.
      auto* projectRun = shown == turn ? dynamic_cast<ProjectRun*>(turn->run.get()) : nullptr;
      if (!projectRun) return;
      // Replaces the screenshot tool with one returning fixed text and image bytes, so the step
      // gets a picture on a machine without a screen.
      projectRun->executor.registerTool(QStringLiteral("screenshot"), [](Json) -> QCoro::Task<tasks::ToolStepResult> {
        tasks::ToolStepResult shot;
        shot.text = QStringLiteral("已截图");
        shot.image = QByteArray("jpeg");
        co_return shot;
      });
    };
    ASSERT_EQ(run(turn, root_), QString());
    // Without full access the screenshot asks one question; with it none is asked, while the step
    // result is the same in both rounds.
    EXPECT_EQ(prompts_.titles.size(), full ? 0u : 1u);
    const auto results = lastResults();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0], "已确认发送截图");
  }
}

// Steps restored for another device's task were done on a screen this run has not seen: the
// next input waits for an observation.
TEST_F(ToolStepTest, RestoredStepsOfAnotherDevicesTask_MustBeObservedFirst) {
  ProjectRunPlan plan;
  plan.steps = {call("list_files", {{"path", "."}}), call("list_files", {{"path", "."}}),
                call("click_point", {{"x", 10}, {"y", 10}})};
  // Two restored steps fill the first two plan slots, so the click comes back as the third step.
  plan.claimExtra = Json{{"steps", restoredSteps(2)}};
  service_.playProjectRun(kAction, plan);
  const TurnHandle turn = newTurn(root_);
  // Marks the turn as another device's, so its restored steps count as done on a screen this run
  // never observed.
  turn->remote = true;
  ASSERT_EQ(run(turn, QStringLiteral("@device-agent")), QString());
  const auto results = lastResults();
  ASSERT_EQ(results.size(), 3u);
  // The third step, a click, is refused until the screen is observed.
  EXPECT_EQ(results[2], "操作未执行。用户已交还控制权，请先重新读取当前网页或观察目标窗口。");
}

TEST_F(ToolStepTest, ScreenshotWithoutTheShareRequestFailsTheStepAndTheRunGoesOn) {
  ProjectRunPlan plan;
  plan.steps = {call("screenshot", Json::object()), call("list_files", {{"path", "."}})};
  service_.playProjectRun(kAction, plan);
  const TurnHandle turn = newTurn(root_);
  ASSERT_EQ(run(turn, root_), QString());
  const auto results = lastResults();
  ASSERT_EQ(results.size(), 2u);
  // Without a share request in the turn's text the screenshot fails with advice to use window
  // controls, the next step still runs, and no question is asked.
  EXPECT_EQ(results[0], "失败 · 当前任务没有请求分享屏幕，请使用窗口控件核验");
  EXPECT_TRUE(prompts_.titles.empty());
}

TEST_F(ToolStepTest, TerminalCommands_AskWithTheShellPrompt_CarryTheAdviceFirstAndAfterFailures) {
  ProjectRunPlan plan;
  plan.steps = {call("run_terminal_command", {{"command", "echo one"}}),
                call("run_terminal_command", {{"command", "echo two"}}),
                call("run_terminal_command", {{"command", "echo three >&2; exit 4"}})};
  service_.playProjectRun(kAction, plan);
  const TurnHandle turn = newTurn(root_);
  ASSERT_EQ(run(turn, root_), QString());

  // Each command asks once; the detail is the project root, a newline, then "$ " and the command.
  ASSERT_EQ(prompts_.details.size(), 3u);
  EXPECT_EQ(prompts_.details[0], root_ + QStringLiteral("\n$ echo one"));
  const QString advice = tasks::LinuxEnvironment::guidance();
  const auto results = lastResults();
  ASSERT_EQ(results.size(), 3u);
  // The environment advice follows the first result; the second succeeds without it; the third,
  // exiting with 4, gets it again.
  EXPECT_EQ(QString::fromStdString(results[0]), QStringLiteral("退出码：0\none\n") + advice);
  EXPECT_EQ(QString::fromStdString(results[1]), QStringLiteral("退出码：0\ntwo"));
  // Output of a failing command follows the exit code after a wide space rather than a newline.
  EXPECT_TRUE(QString::fromStdString(results[2]).startsWith(QStringLiteral("退出码：4　three")));
  EXPECT_TRUE(QString::fromStdString(results[2]).endsWith(advice));

  // The failing command is traced as failed, yet its step went to the service like any other;
  // its shell entry keeps what the command said, without the advice.
  const auto traced = traces(turn);
  ASSERT_EQ(traced.size(), 3u);
  // Traces follow the exit code: the second command is done, the third failed, and its
  // command_index counts terminal commands from 0.
  EXPECT_EQ(traced[1]["state"], "done");
  EXPECT_EQ(traced[2]["state"], "failed");
  EXPECT_EQ(traced[2]["command_index"], 2);
  const auto* projectRun = dynamic_cast<const ProjectRun*>(turn->run.get());
  ASSERT_TRUE(projectRun && projectRun->workRecord);
  ASSERT_EQ(projectRun->workRecord->shellEntries().size(), 3u);
  // The shell entry keeps what the command printed, not the appended advice.
  EXPECT_FALSE(projectRun->workRecord->shellEntries()[0].result.contains(advice));
  // The work log names the command and its exit code.
  EXPECT_EQ(turn->workLog[0], QStringLiteral("运行终端命令 echo one · 退出码：0"));
}

TEST_F(ToolStepTest, RemoteTurnsNeverGetTheAdvice_FullAccessAsksNothing) {
  grantFullAccess();
  ProjectRunPlan plan;
  plan.steps = {call("run_terminal_command", {{"command", "echo one"}}),
                call("create_file", {{"path", "a.txt"}, {"text", "x"}})};
  service_.playProjectRun(kAction, plan);
  const TurnHandle turn = newTurn(root_);
  // A remote turn whose conversation is in the remote full-access set asks nothing and gets no
  // advice, even on its first command.
  turn->remote = true;
  runs_.setRemoteFullAccess({QStringLiteral("conv-1")});
  ASSERT_EQ(run(turn, root_), QString());
  EXPECT_TRUE(prompts_.titles.empty());
  const auto results = lastResults();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0], "退出码：0\none");
  // The file step ran without a question and wrote its text.
  EXPECT_EQ(fileText(QStringLiteral("a.txt")), QStringLiteral("x"));
}

TEST_F(ToolStepTest, StoppingTheRunStopsTheCommandWithEverythingItStarted) {
  grantFullAccess();
  ProjectRunPlan plan;
  plan.steps = {call("run_terminal_command", {{"command", "sleep 1000 & sleep 1000; echo done"}})};
  service_.playProjectRun(kAction, plan);
  const TurnHandle turn = newTurn(root_);
  std::vector<qint64> whileRunning;
  bool stopping = false;
  // Arms the stop once the status shows the terminal command running.
  onRefresh_ = [&](const TurnHandle& shown) {
    if (stopping || shown != turn || !turn->status || !turn->status->startsWith(QStringLiteral("正在运行终端命令"))) return;
    stopping = true;
    QTimer::singleShot(400, &runs_, [&, turn] {
      // Taken 400 ms into the command, before the stop, to show what the stop has to end.
      whileRunning = processesInFolder(root_);
      runs_.controlTask(turn, QStringLiteral("stop"));
    });
  };
  QObject timers;  // a stop that never came still ends the run, within this test only
  QTimer::singleShot(20000, &timers, [&, turn] { runs_.controlTask(turn, QStringLiteral("stop")); });
  ASSERT_EQ(run(turn, root_), QString());
  // The comparison is at least, since the sample may include other processes in the folder.
  EXPECT_GE(whileRunning.size(), 3u);  // bash and both sleeps
  // After the stop no process remains in the project folder.
  EXPECT_TRUE(processesInFolder(root_).empty());
  for (const qint64 pid : whileRunning) ::kill(static_cast<pid_t>(pid), SIGKILL);  // never leave one behind
  const auto bodies = stepBodies();
  ASSERT_EQ(bodies.size(), 2u);
  // The last body is marked stopped, its step reports the user's stop, and the turn's reply reads
  // as stopped.
  EXPECT_EQ(bodies.back()["stopped"], true);
  EXPECT_EQ(bodies.back()["steps"][0]["result"], "失败 · 用户已停止终端命令");
  EXPECT_EQ(turn->reply, QStringLiteral("已停止"));
}

TEST_F(ToolStepTest, ARepeatedFailedCallIsTracedAsItsNextAttempt) {
  ProjectRunPlan plan;
  plan.steps = {call("read_file", {{"path", "missing.txt"}}), call("read_file", {{"path", "missing.txt"}}),
                call("read_file", {{"path", "missing.txt"}}), call("read_file", {{"path", "other.txt"}})};
  service_.playProjectRun(kAction, plan);
  const TurnHandle turn = newTurn(root_);
  ASSERT_EQ(run(turn, root_), QString());
  const auto traced = traces(turn);
  ASSERT_EQ(traced.size(), 4u);
  EXPECT_FALSE(traced[0].contains("retry_of"));
  // Each retry points at the previous attempt's id, forming a chain with attempt numbers 2 and 3.
  EXPECT_EQ(traced[1]["retry_of"], traced[0]["id"]);
  EXPECT_EQ(traced[1]["attempt"], 2);
  EXPECT_EQ(traced[2]["retry_of"], traced[1]["id"]);
  EXPECT_EQ(traced[2]["attempt"], 3);
  EXPECT_FALSE(traced[3].contains("retry_of"));
  // The reply's step log numbers them the same.
  const auto stepLog = ToolTraceLog::forReply(QStringLiteral("acct-1"), QStringLiteral("msg-1"));
  ASSERT_TRUE(stepLog);
  const std::vector<Json> stored = runTask(stepLog->read());
  ASSERT_EQ(stored.size(), 4u);
  EXPECT_EQ(stored[2]["attempt"], 3);
}

TEST_F(ToolStepTest, StatusBeforeEachRequestTellsProgressStepsBudgetAndPath) {
  for (const bool withBudget : {false, true}) {
    SCOPED_TRACE(withBudget);
    service_.clearRoutes();
    service_.clearRequests();
    ProjectRunPlan plan;
    plan.steps = {call("list_files", {{"path", "."}}), call("read_file", {{"path", "missing.txt"}})};
    // The budget only adds the spent-power part to the status line.
    if (withBudget) plan.budget = 500;
    service_.playProjectRun(kAction, plan);
    const TurnHandle turn = newTurn(root_);
    std::vector<QString> statuses;
    onRefresh_ = [&](const TurnHandle& shown) {
      // Records only changes, so a status repeated across refreshes appears once.
      if (shown == turn && turn->status && (statuses.empty() || statuses.back() != *turn->status)) {
        statuses.push_back(*turn->status);
      }
    };
    ASSERT_EQ(run(turn, root_), QString());
    // Cleared before the round's locals go out of scope, so no later refresh calls a hook bound to
    // them.
    onRefresh_ = {};
    // With a budget the first status shows 1 of 500 spent; without one the part is empty.
    QString spent = withBudget ? QStringLiteral(" · 已用 1 / 500 算力") : QString();
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), QStringLiteral("正在核对列出目录结果 · 已记录 1 步") + spent +
                                                               QStringLiteral(" · .")),
              statuses.end());
    // replace edits spent in place to " · 已用 2 / 500 算力" for the second status; "500" holds no
    // '1', so only the count changes, and the empty string is left as it is.
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), QStringLiteral("读取文件遇阻，正在核对原因 · 已记录 2 步") +
                                                               spent.replace(QLatin1Char('1'), QLatin1Char('2')) +
                                                               QStringLiteral(" · missing.txt")),
              statuses.end());
  }
}

TEST(BusinessProgress, NamesWhatTheLastStepLeavesToCheck) {
  // Builds an executed step with an empty path and the given arguments and result.
  const auto step = [](const char* name, const char* result, const char* arguments = "{}") {
    return executedStep(QString::fromUtf8(name), QString(), QString::fromUtf8(arguments), QString::fromUtf8(result));
  };
  const char* image = "图片已生成：image-0a1b2c3d-0000-4000-8000-000000000001.png，说明";
  struct Case {
    const char* what;
    QString instructions;
    std::vector<Json> steps;
    QString expected;
  };
  const std::vector<Case> cases{
      {"failed", {}, {step("read_file", "失败 · 文件不存在")}, QStringLiteral("读取文件遇阻，正在核对原因")},
      {"file tool", {}, {step("read_file", "内容")}, QStringLiteral("正在核对读取文件结果")},
      {"images, count asked", QStringLiteral("先生成 2 张，再来 3 张"), {step("generate_image", image), step("generate_image", image)},
       QStringLiteral("已保存 1/3 张图片，正在核对产物")},
      {"images, counts of the steps", {}, {step("generate_image", image, R"({"count":2})")},
       QStringLiteral("已保存 1/2 张图片，正在核对产物")},
      {"browser page", {}, {step("browser_read", "页面")}, QStringLiteral("正在核对页面是否已变化")},
      {"browser account", QStringLiteral("帮我分析这个博主"), {step("browser_read", "页面")},
       QStringLiteral("正在核对目标账号和来源")},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    // The third argument is the display name of the last step, used in the file-tool and failure
    // texts.
    EXPECT_EQ(businessProgress(test.instructions, test.steps, QStringLiteral("读取文件")), test.expected);
  }
  // A count written in Chinese numerals is read as 2; a number counting reference pictures is not
  // an image count and gives nullopt.
  EXPECT_EQ(requestedImageCount(QStringLiteral("画两张")), 2);
  EXPECT_EQ(requestedImageCount(QStringLiteral("参考 2 张参考图")), std::nullopt);
}

TEST_F(ToolStepTest, ParallelWorkersAskTheServiceForTheirStepsAndAreTracedUnderTheirStep) {
  // Runs git on the project root, waits for it and returns its trimmed standard output.
  const auto git = [this](QStringList arguments) {
    QProcess process;
    process.start(QStringLiteral("git"), QStringList{QStringLiteral("-C"), root_} + arguments);
    process.waitForFinished();
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
  };
  // A repository with one commit gives worktree mode a base to branch from.
  git({QStringLiteral("init"), QStringLiteral("-q")});
  git({QStringLiteral("-c"), QStringLiteral("user.name=t"), QStringLiteral("-c"), QStringLiteral("user.email=t@t"),
       QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("--allow-empty"), QStringLiteral("-m"),
       QStringLiteral("base")});
  const std::string worker = kAction + "/worker-step";
  // Routes pick by body: worker 0 with no steps yet gets a create_file call, worker 0 after a step
  // answers, and worker 1 answers at once.
  service_.on("POST", worker).whenBodyContains(R"("worker":0,"steps":[])").data(call("create_file", {{"path", "a.txt"}, {"text", "甲\n"}}));
  service_.on("POST", worker).whenBodyContains(R"("worker":0,"steps":[{)").data(Json{{"answer", "写好了"}});
  service_.on("POST", worker).whenBodyContains(R"("worker":1)").data(Json{{"answer", "无需修改"}});
  ProjectRunPlan plan;
  plan.steps.push_back(call("parallel_tasks", {{"tasks", Json::array({"写 a.txt", "检查说明"})}, {"mode", "worktree"}}));
  service_.playProjectRun(kAction, plan);
  const TurnHandle turn = newTurn(root_);
  EXPECT_EQ(run(turn, root_), QString());
  // One question for the whole step, with its argument values.
  ASSERT_EQ(prompts_.titles.size(), 1u);
  EXPECT_EQ(prompts_.titles[0], QStringLiteral("并行处理子任务"));
  // The detail joins the tasks array and the mode with a blank line.
  EXPECT_EQ(prompts_.details[0], QStringLiteral("[\"写 a.txt\",\"检查说明\"]\n\nworktree"));

  const Json result = Json::parse(lastResults().at(0));
  // The writing worker's answer is followed by its branch, named from the turn key with two zero
  // indexes, and its commit.
  EXPECT_EQ(result["results"][0]["result"].get<std::string>().rfind("写好了（分支 halvex/turn-key-1-0-0，提交 ", 0), 0u);
  EXPECT_EQ(result["results"][1]["result"], "无需修改");
  // Every worker request carries the turn's key and the parent step index 0.
  for (const auto& request : service_.requests("POST", worker)) {
    EXPECT_EQ(request.json()["key"], "turn-key-1");
    EXPECT_EQ(request.json()["parent"], 0);
  }
  // The worker's call is traced as worker 1's, under the parallel step's own trace.
  const std::vector<Json> shown = traces(turn);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0]["name"], "parallel_tasks");
  EXPECT_EQ(shown[1]["name"], "create_file");
  // The trace numbers the worker from 1 while the request body numbers it from 0; the trace sits
  // under the parallel step's trace and counts one added line.
  EXPECT_EQ(shown[1]["worker"], 1);
  EXPECT_EQ(shown[1]["parent"], shown[0]["id"]);
  EXPECT_EQ(shown[1]["step"], 0);
  EXPECT_EQ(shown[1]["added"], 1);
  EXPECT_EQ(shown[1]["state"], "done");
}

TEST_F(ToolStepTest, OfficeStepsAskWithTheirArgumentsAndWriteThroughTheOfficeWorker) {
  const std::string data = R"({"operation":"write","rows":[["项目","状态"],["周报","完成"]]})";
  ProjectRunPlan plan;
  plan.steps = {call("office_file", {{"data", data}, {"source", ""}, {"output", "reports/summary.xlsx"}}),
                call("office_file", {{"data", R"({"operation":"read"})"}, {"source", "reports/summary.xlsx"}})};
  service_.playProjectRun(kAction, plan);
  // The first office step is allowed once; nullopt declines the second.
  prompts_.consents = {DesktopPermission::once, std::nullopt};
  const TurnHandle turn = newTurn(root_);
  ASSERT_EQ(run(turn, root_), QString());

  ASSERT_EQ(prompts_.titles.size(), 2u);
  EXPECT_EQ(prompts_.titles[0], QStringLiteral("处理办公文件"));
  // The detail joins data, the empty source and the output with blank lines, giving four newlines
  // in a row.
  EXPECT_EQ(prompts_.details[0], QString::fromStdString(data) + QStringLiteral("\n\n\n\nreports/summary.xlsx"));
  EXPECT_TRUE(QFileInfo::exists(root_ + QStringLiteral("/reports/summary.xlsx")));
  const auto bodies = stepBodies();
  // Three bodies: one before any step and one after each office step.
  ASSERT_EQ(bodies.size(), 3u);
  EXPECT_EQ(bodies[1]["steps"][0]["result"], "已生成并重新打开验证 [reports/summary.xlsx](reports/summary.xlsx)");
  // The declined read stops the run.
  EXPECT_EQ(bodies[2]["stopped"], true);
  EXPECT_EQ(bodies[2]["steps"][1]["result"], "用户已取消");
}

TEST(LinuxEnvironment, OnlyAnExactInstallCommandOfAFoundManagerNamesAPackage) {
  const std::vector<tasks::PackageManager> managers{
      {QStringLiteral("apt-get"), QStringLiteral("sudo -n apt-get install -y"), {QStringLiteral("python3"), QStringLiteral("git")}}};
  // Surrounding spaces are ignored, but anything chained after the package, or another manager's
  // command, names no package.
  EXPECT_EQ(tasks::LinuxEnvironment::packageFor(QStringLiteral("  sudo -n apt-get install -y git "), managers), QStringLiteral("git"));
  EXPECT_EQ(tasks::LinuxEnvironment::packageFor(QStringLiteral("sudo -n apt-get install -y git; rm -rf x"), managers), std::nullopt);
  EXPECT_EQ(tasks::LinuxEnvironment::packageFor(QStringLiteral("dnf install -y git"), managers), std::nullopt);
  EXPECT_TRUE(tasks::LinuxEnvironment::guidance(managers).contains(QStringLiteral("sudo -n apt-get install -y <ID>（ID 为 python3, git）")));
  // With no managers found the guidance omits the supported-environment part.
  EXPECT_FALSE(tasks::LinuxEnvironment::guidance({}).contains(QStringLiteral("支持的环境")));
}

}  // namespace
}  // namespace halvex::runs
