// The stop button during a project run, through the real turn engine: the composer's stop reaches
// the run between two approvals, nothing more is asked and the service closes the run.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include "app/features/runs/desktop_runs.h"
#include "tests/session/turn_engine_fixture.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/scripted_run_prompts.h"

namespace halvex::testing {
namespace {

using namespace std::chrono_literals;

// Builds one planned step as a tool name with its arguments, the form the scripted service plays
// back in a project run.
Json call(const char* name, Json args) { return Json{{"name", name}, {"args", std::move(args)}}; }

// Puts a DesktopRuns into the real turn engine, so a reply's desktop action runs as a live user
// would see it; conversation c1 is mapped to a temporary folder that serves as the project root.
class RunStopTest : public TurnEngineTest {
 public:
  RunStopTest() {
    // Canonical form, so the folder registered for c1 and the target named in each reply's desktop
    // action are the same string.
    root_ = QDir(folder_.path()).canonicalPath();
    state.projectFolders[QStringLiteral("c1")] = root_;
    // The engine holds only a pointer to runs_; the destructor clears it because runs_, a member
    // of this class, is destroyed before the engine in the base class.
    engine.setDesktopActions(&runs_);
  }
  ~RunStopTest() override { engine.setDesktopActions(nullptr); }

  // Returns the JSON bodies of every project-step POST of one run, in the order they were sent;
  // the last body is the run's final report.
  std::vector<Json> stepBodies(const std::string& run) const {
    std::vector<Json> bodies;
    const std::string path = "/api/v1/conversations/c1/desktop-actions/" + run + "/project-step";
    for (const auto& request : service.requests("POST", path)) bodies.push_back(request.json());
    return bodies;
  }

  QTemporaryDir folder_;
  QTemporaryDir appData_;
  // LOCALAPPDATA points into appData_ while the fixture lives; appData_ is declared just above, so
  // its path exists when this member is built.
  ScopedEnvironment localAppData_{"LOCALAPPDATA", appData_.path()};
  QString root_;
  ScriptedPrompts prompts_;
  // The workspace is always shown, its visible conversation comes from the state, a turn counts as
  // active while the engine lists it, and refresh goes to the engine; prompts_ is declared before
  // runs_ so it is built first.
  runs::DesktopRuns runs_{api,
                          runs::RunWorkspace{.isShown = [] { return true; },
                                             .visibleConversation = [this] { return state.visibleConversation; },
                                             .isActive =
                                                 [this](const TurnHandle& turn) {
                                                   const auto& active = engine.activeTurns();
                                                   return std::find(active.begin(), active.end(), turn) != active.end();
                                                 },
                                             .refresh = [this](const TurnHandle& turn) { engine.refreshVisibleTurn(turn); }},
                          prompts_};
};

// Two cases: the stop is pressed right after the first approval, or only once the service has
// received the second project-step post.
TEST_F(RunStopTest, StopBetweenApprovals_AsksNothingMoreAndTheServiceClosesTheRun) {
  struct Case {
    const char* when;
    // Waits after the approval until the stop is pressed.
    std::function<void(RunStopTest&, const std::string& run)> wait;
  };
  const std::vector<Case> cases{
      {"at once", [](RunStopTest&, const std::string&) {}},
      {"while the next step is asked",
       [](RunStopTest& test, const std::string& run) {
         // Up to 10 s for a second step body: the run has reported the approved step and is asking
         // for the next one.
         ASSERT_TRUE(spinUntil([&] { return test.stepBodies(run).size() >= 2; }, 10s));
       }},
  };
  int number = 0;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.when);
    // Each case has its own run id (run-1, then run-2), so stepBodies in the second case does not
    // count the first case's posts.
    const std::string run = "run-" + std::to_string(++number);
    // Served once per case: the finished message carries a project action aimed at root_.
    service.on("POST", "/api/v1/conversations/c1/messages/stream/interactive")
        .events({Json{{"type", "done"},
                      {"message", {{"id", run}, {"content", "好的"},
                                   {"desktop_action", {{"kind", "project"}, {"target", root_.toStdString()}}}}}}})
        .times(1);
    ProjectRunPlan plan;
    plan.checkpoints = false;
    plan.stepDelay = 300ms;
    plan.steps = {call("create_file", {{"path", "a.txt"}, {"text", "1"}}), call("create_file", {{"path", "b.txt"}, {"text", "2"}}),
                  call("create_file", {{"path", "c.txt"}, {"text", "3"}})};
    service.playProjectRun("/api/v1/conversations/c1/desktop-actions/" + run, plan);
    // Clears the files left by the previous case, so the checks at the end see only this case's
    // writes.
    for (const char* name : {"a.txt", "b.txt"}) QFile::remove(QDir(root_).filePath(QString::fromLatin1(name)));
    prompts_.titles.clear();
    bool pressed = false;
    // The first answered question schedules the stop; the handler removes itself first so later
    // answers schedule nothing more.
    prompts_.onAnswered = [&] {
      prompts_.onAnswered = nullptr;
      // The user's next click, once the dialog has closed.
      QTimer::singleShot(0, &engine, [&] {
        test.wait(*this, run);
        ASSERT_TRUE(engine.canStop());
        engine.stopReply();
        // The run is stopping now: the button has nothing more to stop.
        EXPECT_FALSE(engine.canStop());
        pressed = true;
      });
    };

    send(QStringLiteral("整理这个文件夹"));

    // Everything below is read once send has returned with the turn over.
    EXPECT_TRUE(pressed);
    // Only the question for a.txt was asked; the stop came before the question for b.txt.
    EXPECT_EQ(prompts_.titles, std::vector<QString>{QStringLiteral("创建文件")}) << "no question after the stop";
    const auto bodies = stepBodies(run);
    ASSERT_FALSE(bodies.empty());
    // The final step report is marked stopped and holds a single step, the write of a.txt, which
    // is the only file that exists.
    EXPECT_EQ(bodies.back()["stopped"], true);
    EXPECT_EQ(bodies.back()["steps"].size(), 1u);
    EXPECT_TRUE(QFile::exists(QDir(root_).filePath(QStringLiteral("a.txt"))));
    EXPECT_FALSE(QFile::exists(QDir(root_).filePath(QStringLiteral("b.txt"))));
    ASSERT_TRUE(lastTurn);
    EXPECT_EQ(lastTurn->reply, QStringLiteral("已停止"));
    EXPECT_TRUE(engine.activeTurns().empty());
  }
}

// A run that fails part-way ends its reply with what it wrote on this computer and where it
// stopped, so the user knows which step to check.
TEST_F(RunStopTest, AFailedRunsReplySaysWhatItWroteAndWhereItStopped) {
  // No times() here, so the reply is served for every stream post of this test.
  service.on("POST", "/api/v1/conversations/c1/messages/stream/interactive")
      .events({Json{{"type", "done"},
                    {"message", {{"id", "run-f"}, {"content", "好的"},
                                 {"desktop_action", {{"kind", "project"}, {"target", root_.toStdString()}}}}}}});
  ProjectRunPlan plan;
  plan.checkpoints = false;
  // a.txt is written twice, then an unknown tool fails the run; the reply must name a.txt only
  // once.
  plan.steps = {call("create_file", {{"path", "a.txt"}, {"text", "1"}}),
                call("create_file", {{"path", "a.txt"}, {"text", "2"}}), call("no_such_tool", Json::object())};
  service.playProjectRun("/api/v1/conversations/c1/desktop-actions/run-f", plan);

  send(QStringLiteral("整理这个文件夹"));

  // Unlike a stopped run, the failed turn stays in the engine's active list with its failure text
  // set.
  ASSERT_EQ(engine.activeTurns().size(), 1u);
  const TurnHandle turn = engine.activeTurns()[0];
  EXPECT_EQ(turn->failure, QStringLiteral("客户端不支持项目操作：no_such_tool"));
  const QStringList lines = turn->reply.split(QLatin1Char('\n'));
  ASSERT_GE(lines.size(), 2);
  // The second-to-last line lists what was written on this computer and the last line tells where
  // the run broke off.
  EXPECT_EQ(lines[lines.size() - 2], QStringLiteral("本机已写入：a.txt。"));
  EXPECT_EQ(lines.back(), QStringLiteral("中断位置：创建文件之后。请核对这一步的结果，再继续未完成的部分。"));
}

// A reply's desktop action waits while the user looks at another conversation or section: its
// questions and steps come only once its conversation is shown in the chat again.
TEST_F(RunStopTest, ADesktopActionWaitsUntilItsConversationIsShownInTheChat) {
  service.on("POST", "/api/v1/conversations/c1/messages/stream/interactive")
      .events({Json{{"type", "done"},
                    {"message", {{"id", "run-w"}, {"content", "好的"},
                                 {"desktop_action", {{"kind", "project"}, {"target", root_.toStdString()}}}}}}});
  ProjectRunPlan plan;
  plan.checkpoints = false;
  plan.steps = {call("create_file", {{"path", "w.txt"}, {"text", "1"}})};
  const std::string action = "/api/v1/conversations/c1/desktop-actions/run-w";
  service.playProjectRun(action, plan);

  // sendDetached returns at once, so the view can switch to c2 while the reply is still streaming.
  sendDetached(QStringLiteral("整理这个文件夹"));
  state.switchDraft(QStringLiteral("c2"), {});
  // The reply, and with it the desktop action, has reached the client before the waiting is
  // checked.
  ASSERT_TRUE(spinUntil([&] { return !service.requests("POST", streamPathOf("c1")).empty(); }));
  const auto stillWaiting = [&](const char* when) {
    // A condition that is never true just lets the event loop run for 300 ms.
    spinUntil([] { return false; }, 300ms);
    // Nothing was claimed, nothing was asked, and the turn is still active.
    EXPECT_TRUE(service.requests("POST", action + "/project-claim").empty()) << when;
    EXPECT_TRUE(prompts_.titles.empty()) << when;
    EXPECT_EQ(engine.activeTurns().size(), 1u) << when;
  };
  stillWaiting("another conversation shown");
  // Back on c1, but behind the Skills section, so the conversation is selected without being shown
  // in the chat.
  state.navigation().setSection(WorkspaceSection::Skills);
  state.switchDraft(QStringLiteral("c1"), {});
  stillWaiting("its conversation behind another section");
  state.navigation().setSection(WorkspaceSection::Chat);
  // Once the chat shows c1, the run claims, asks once, writes w.txt and the turn ends within 10 s.
  ASSERT_TRUE(spinUntil([&] { return engine.activeTurns().empty(); }, 10s));
  EXPECT_EQ(prompts_.titles, std::vector<QString>{QStringLiteral("创建文件")});
  EXPECT_TRUE(QFile::exists(QDir(root_).filePath(QStringLiteral("w.txt"))));
}

}  // namespace
}  // namespace halvex::testing
