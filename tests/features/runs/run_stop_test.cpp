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

Json call(const char* name, Json args) { return Json{{"name", name}, {"args", std::move(args)}}; }

class RunStopTest : public TurnEngineTest {
 public:
  RunStopTest() {
    root_ = QDir(folder_.path()).canonicalPath();
    state.projectFolders[QStringLiteral("c1")] = root_;
    engine.setDesktopActions(&runs_);
  }
  ~RunStopTest() override { engine.setDesktopActions(nullptr); }

  std::vector<Json> stepBodies(const std::string& run) const {
    std::vector<Json> bodies;
    const std::string path = "/api/v1/conversations/c1/desktop-actions/" + run + "/project-step";
    for (const auto& request : service.requests("POST", path)) bodies.push_back(request.json());
    return bodies;
  }

  QTemporaryDir folder_;
  QTemporaryDir appData_;
  ScopedEnvironment localAppData_{"LOCALAPPDATA", appData_.path()};
  QString root_;
  ScriptedPrompts prompts_;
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
         ASSERT_TRUE(spinUntil([&] { return test.stepBodies(run).size() >= 2; }, 10s));
       }},
  };
  int number = 0;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.when);
    const std::string run = "run-" + std::to_string(++number);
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
    for (const char* name : {"a.txt", "b.txt"}) QFile::remove(QDir(root_).filePath(QString::fromLatin1(name)));
    prompts_.titles.clear();
    bool pressed = false;
    prompts_.onAnswered = [&] {
      prompts_.onAnswered = nullptr;
      // The user's next click, once the dialog has closed.
      QTimer::singleShot(0, &engine, [&] {
        test.wait(*this, run);
        ASSERT_TRUE(engine.canStop());
        engine.stopReply();
        pressed = true;
      });
    };

    send(QStringLiteral("整理这个文件夹"));

    EXPECT_TRUE(pressed);
    EXPECT_EQ(prompts_.titles, std::vector<QString>{QStringLiteral("创建文件")}) << "no question after the stop";
    const auto bodies = stepBodies(run);
    ASSERT_FALSE(bodies.empty());
    EXPECT_EQ(bodies.back()["stopped"], true);
    EXPECT_EQ(bodies.back()["steps"].size(), 1u);
    EXPECT_TRUE(QFile::exists(QDir(root_).filePath(QStringLiteral("a.txt"))));
    EXPECT_FALSE(QFile::exists(QDir(root_).filePath(QStringLiteral("b.txt"))));
    ASSERT_TRUE(lastTurn);
    EXPECT_EQ(lastTurn->reply, QStringLiteral("已停止"));
    EXPECT_TRUE(engine.activeTurns().empty());
  }
}

}  // namespace
}  // namespace halvex::testing
