// The system mouse and keyboard guard of a run's pointer and keyboard inputs: asked once per
// conversation, skipped with full access, a refusal stops the run, a takeover sends nothing, and
// the control bar names the driven application only while it is driven.

#include "app/core/api/local_failure.h"
#include "tests/features/runs/project_run_fixture.h"

namespace halvex::runs {
namespace {

class DesktopInputTest : public ProjectRunTest {
 protected:
  TurnHandle runningTurn() {
    const TurnHandle turn = newTurn(root_);
    turn->run = std::make_shared<ProjectRun>(std::make_unique<projects::ProjectFiles>(root_));
    return turn;
  }
  static ProjectRun& runOf(const TurnHandle& turn) { return *dynamic_cast<ProjectRun*>(turn->run.get()); }
  // Drives one input; answers the guard's failure, empty when the input was sent.
  QString drive(const TurnHandle& turn, std::function<void()> input = {}) {
    try {
      runTask(runs_.withMouseControls(turn, QStringLiteral("记事本"), [this, turn, input]() -> QCoro::Task<> {
        labelDuringInput_ = runOf(turn).appLabel;
        ++inputs_;
        if (input) input();
        co_return;
      }));
    } catch (const LocalFailure& failure) {
      return failure.message();
    }
    return QString();
  }
  int inputs_ = 0;
  QString labelDuringInput_;
};

TEST_F(DesktopInputTest, AskedOnceForTheConversation_ThenRemembered) {
  const TurnHandle turn = runningTurn();
  EXPECT_FALSE(runs_.systemInputAllowed(*turn));
  EXPECT_EQ(drive(turn), QString());
  EXPECT_EQ(drive(turn), QString());
  EXPECT_EQ(inputs_, 2);
  EXPECT_EQ(prompts_.titles, (std::vector<QString>{QStringLiteral("切换到系统键鼠接管？")}));
  EXPECT_EQ(prompts_.details.front(), QStringLiteral("这一步需要使用系统鼠标或键盘操作 记事本。"));
  EXPECT_EQ(prompts_.offeredFullAccess.front(), false);
  EXPECT_TRUE(runs_.systemInputAllowed(*turn));
  EXPECT_EQ(api_.preference(QStringLiteral("system-input-acct-1:conv-1")), Json(true));
  // The step request now reports the system input mode.
  const Json body = stepRequestBody(*turn, runOf(turn), std::nullopt, false, *api_.preferences(),
                                    runs_.systemInputAllowed(*turn));
  EXPECT_EQ(body["desktop_input_mode"], "system");
  // The bar named the application while it was driven, and no longer.
  EXPECT_EQ(labelDuringInput_, QStringLiteral("记事本"));
  EXPECT_EQ(runOf(turn).appLabel, QString());
  EXPECT_EQ(runs_.controlledDesktop(), turn);
}

TEST_F(DesktopInputTest, FullAccessAsksNothing) {
  runTask(api_.setChatAccess(QStringLiteral("acct-1"), QStringLiteral("conv-1"), true));
  const TurnHandle turn = runningTurn();
  EXPECT_EQ(drive(turn), QString());
  EXPECT_TRUE(prompts_.titles.empty());
  EXPECT_EQ(inputs_, 1);
}

TEST_F(DesktopInputTest, DecliningStopsTheRunAndSendsNothing) {
  const TurnHandle turn = runningTurn();
  prompts_.consents = {std::nullopt};
  EXPECT_EQ(drive(turn), QStringLiteral("已保留标准操作，本次键鼠操作已取消"));
  EXPECT_TRUE(runOf(turn).stopped);
  EXPECT_EQ(inputs_, 0);
  EXPECT_FALSE(api_.preference(QStringLiteral("system-input-acct-1:conv-1")).has_value());
}

TEST_F(DesktopInputTest, ATakeoverBeforeTheInputSendsNothing_APauseDuringItKeepsTheLabel) {
  runTask(api_.setChatAccess(QStringLiteral("acct-1"), QStringLiteral("conv-1"), true));
  const TurnHandle paused = runningTurn();
  runs_.controlTask(paused, QStringLiteral("pause"));
  EXPECT_EQ(drive(paused), QStringLiteral("电脑操作已中断"));
  EXPECT_EQ(inputs_, 0);

  const TurnHandle turn = runningTurn();
  runs_.setControlledDesktop({});
  EXPECT_EQ(drive(turn, [&] { runs_.controlTask(turn, QStringLiteral("pause")); }), QString());
  EXPECT_EQ(runOf(turn).appLabel, QStringLiteral("记事本"));
}

}  // namespace
}  // namespace halvex::runs
