// The browser course of a sidebar-browser run against the scripted service, with a sidebar
// browser that records what the run asks of it: the run holds the browser from its first step
// to its end, a browser run has at most 20 steps, the switch to the desktop is always asked,
// uploads are asked unless full access covers them and carry the confirmed origin and file.

#include <QBuffer>
#include <QImage>

#include "tests/features/runs/project_run_fixture.h"

namespace halvex::runs {
namespace {

// Attachment id that the scripted service serves and that the run lists among its generated files,
// so uploads naming it count as conversation files.
const QString kImageId = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");

// Answers every page step at once; failures and origins as the test sets them.
class RecordingBrowser : public browser::SidebarBrowser {
 public:
  // Keeps the run id as holder, and keeps the user-control callback so a test can later call
  // userControl(true) then userControl(false) to play a takeover and hand-back.
  void beginAgent(const QString& run, std::function<void()>, std::function<void(bool)> onUserControl) override {
    held = run;
    ++begun;
    userControl = std::move(onUserControl);
  }
  // Every request is logged in calls before any check, so refused actions are counted too. A call
  // for an inactive run or a run that is not the holder throws, and then any failure text set for
  // the tool is thrown.
  QCoro::Task<QString> agentAction(QString run, QString tool, Json args, std::function<bool()> isActive, bool) override {
    calls.push_back({tool, args});
    if (!isActive() || run != held) throw LocalFailure(QStringLiteral("浏览器操作已停止"));
    if (const auto failing = failures.find(tool); failing != failures.end()) throw LocalFailure(failing->second);
    // browser_read returns a page whose first line becomes the work-log summary and which lists
    // element e1-1; every other tool gets the generic done reply.
    co_return tool == QLatin1String("browser_read") ? QStringLiteral("页面\ne1-1 button 确定") : QStringLiteral("操作已执行，请重新读取网页核对结果");
  }
  // Hands out the front origin and pops it only while more than one is queued: with {nullopt,
  // origin} the first upload sees no origin and every later one sees the origin.
  QCoro::Task<std::optional<QString>> agentOrigin(QString) override {
    std::optional<QString> answer = origins.empty() ? std::nullopt : origins.front();
    if (origins.size() > 1) origins.pop_front();
    co_return answer;
  }
  // Only the holding run releases the browser, while ended counts every call.
  void endAgent(const QString& run) override {
    if (run == held) held.clear();
    ++ended;
  }
  bool navigate(const QString&) override { return true; }

  QString held;
  int begun = 0;
  int ended = 0;
  std::function<void(bool)> userControl;
  std::vector<std::pair<QString, Json>> calls;
  std::map<QString, QString> failures;
  // The agent tab's origin at each upload; the last one stays.
  std::deque<std::optional<QString>> origins;
};

class BrowserStepsTest : public ProjectRunTest {
 protected:
  void SetUp() override {
    ProjectRunTest::SetUp();
    // Points the fixture's sidebar browser at the recorder so every browser step reaches it.
    sidebarBrowser_ = &browser_;
  }
  TurnHandle browserTurn() {
    TurnHandle turn = newTurn(std::nullopt);
    // Marking the turn as a sidebar-browser turn is what sends the run through the browser course.
    turn->sidebarBrowser = true;
    return turn;
  }
  // Turns on full access for the account and conversation the fixture's runs use.
  void grantFullAccess() { runTask(api_.setChatAccess(QStringLiteral("acct-1"), QStringLiteral("conv-1"), true)); }

  QTemporaryDir home_;
  // Declared after home_, so home_ already exists when its path is read for USERPROFILE.
  halvex::testing::ScopedEnvironment userProfile_{"USERPROFILE", home_.path()};
  RecordingBrowser browser_;
};

TEST_F(BrowserStepsTest, HoldsTheBrowserForTheRunAndRefusesTheTwentyFirstStep) {
  ProjectRunPlan plan;
  // 21 identical read steps, one over the 20-step limit.
  for (int i = 0; i < 21; ++i) plan.steps.push_back(call("browser_read", Json::object()));
  service_.playProjectRun(kAction, plan);
  TurnHandle turn = browserTurn();
  EXPECT_EQ(run(turn, QStringLiteral("@sidebar-browser")), QStringLiteral("无效的网页操作"));
  // Only 20 reach the browser; the 21st is refused before agentAction is called.
  EXPECT_EQ(browser_.calls.size(), 20u);
  EXPECT_EQ(browser_.begun, 1);
  EXPECT_EQ(browser_.ended, 1);
  // begun and ended are both 1 and held is empty: the run took the browser once and released it at
  // its end, even though it ended on a refused step.
  EXPECT_TRUE(browser_.held.isEmpty());
  ASSERT_FALSE(turn->workLog.empty());
  // The last logged entry is the 20th read, summarised by the page's first line.
  EXPECT_EQ(turn->workLog.back(), QStringLiteral("读取网页 · 页面"));
  // A browser run offers no coding tools.
  EXPECT_FALSE(stepBodies().front().value("coding_tools", true));
}

TEST_F(BrowserStepsTest, RefusesABrowserRunOnAFolderTargetOrWithoutTheBrowser) {
  TurnHandle turn = browserTurn();
  // The browser is cleared after the turn is made, so the first run is refused as not ready.
  sidebarBrowser_ = nullptr;
  service_.playProjectRun(kAction, ProjectRunPlan{});
  EXPECT_EQ(run(turn, QStringLiteral("@sidebar-browser")), QStringLiteral("侧栏浏览器尚未就绪"));
  // A folder target on a browser turn is refused as not matching the task.
  EXPECT_EQ(run(turn, root_), QStringLiteral("工作目录与本次任务不符"));
}

TEST_F(BrowserStepsTest, AsksTheDesktopSwitchEvenWithFullAccessAndChecksItsReason) {
  grantFullAccess();
  const struct {
    QString reason;
    std::optional<DesktopPermission> answer;
    QString result;
  } cases[] = {
      {QString(512, QLatin1Char('a')), DesktopPermission::once, QStringLiteral("用户已允许切换到桌面操作")},
      {QString(513, QLatin1Char('a')), std::nullopt, QStringLiteral("失败 · 切换桌面需要说明目标应用和操作")},
      {QStringLiteral("   "), std::nullopt, QStringLiteral("失败 · 切换桌面需要说明目标应用和操作")},
  };
  // 512 characters is accepted, while 513 characters and a blank reason are refused without asking
  // the user.
  for (const auto& item : cases) {
    // Routes, requests, prompts and active runs are reset each round so one case's results do not
    // leak into the next.
    service_.clearRoutes();
    service_.clearRequests();
    ProjectRunPlan plan;
    plan.checkpoints = false;
    plan.steps.push_back(call("browser_request_desktop", Json{{"reason", item.reason.toStdString()}}));
    service_.playProjectRun(kAction, plan);
    prompts_.titles.clear();
    prompts_.offeredFullAccess.clear();
    prompts_.consents = {item.answer};
    active_.clear();
    TurnHandle turn = browserTurn();
    EXPECT_EQ(run(turn, QStringLiteral("@sidebar-browser")), QString());
    const std::vector<Json> bodies = stepBodies();
    // Two step requests: the opening one, and the one carrying the single step's result.
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(QString::fromStdString(bodies[1]["steps"][0].value("result", "")), item.result) << item.reason.size();
    if (item.answer) {
      EXPECT_EQ(prompts_.titles, std::vector<QString>{QStringLiteral("允许 AI 切换到桌面操作？")});
      // Full access was granted, yet the prompt is shown and offers no full-access option, so the
      // desktop switch is always asked.
      EXPECT_EQ(prompts_.offeredFullAccess, std::vector<bool>{false});
      EXPECT_TRUE(std::dynamic_pointer_cast<ProjectRun>(turn->run)->browserDesktopApproved);
      // Approval stays recorded on the run, while the desktop claim was dropped when the run
      // ended.
      EXPECT_EQ(runs_.controlledDesktop(), nullptr);  // released when the run ended
    } else {
      // A refused reason never reaches the user.
      EXPECT_TRUE(prompts_.titles.empty());
    }
  }
}

TEST_F(BrowserStepsTest, DeclinedSwitchStopsTheRunAndAfterAnAllowedOneOnlyDesktopToolsRun) {
  ProjectRunPlan plan;
  plan.checkpoints = false;
  plan.steps = {call("browser_request_desktop", Json{{"reason", "在记事本里粘贴结果"}})};
  service_.playProjectRun(kAction, plan);
  // A nullopt consent plays the user declining.
  prompts_.consents = {std::nullopt};
  EXPECT_EQ(run(browserTurn(), QStringLiteral("@sidebar-browser")), QString());
  std::vector<Json> bodies = stepBodies();
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[1]["steps"][0]["result"], "用户拒绝切换，请结束任务");
  // The decline marks the request as stopped.
  EXPECT_TRUE(bodies[1].value("stopped", false));

  service_.clearRoutes();
  service_.clearRequests();
  plan.steps = {call("browser_request_desktop", Json{{"reason", "在记事本里粘贴结果"}}), call("browser_read", Json::object())};
  service_.playProjectRun(kAction, plan);
  prompts_.consents = {DesktopPermission::once};
  active_.clear();
  // After an allowed switch, a browser step is refused as outside the desktop grant and the
  // browser is never called.
  EXPECT_EQ(run(browserTurn(), QStringLiteral("@sidebar-browser")), QStringLiteral("该操作不在本次桌面授权范围内"));
  EXPECT_TRUE(browser_.calls.empty());
}

TEST_F(BrowserStepsTest, UploadsAConversationFileToTheConfirmedOrigin) {
  // A 4×4 red PNG, served below as the attachment's bytes.
  QImage image(4, 4, QImage::Format_RGB32);
  image.fill(Qt::red);
  QByteArray png;
  QBuffer buffer(&png);
  image.save(&buffer, "PNG");
  service_.on("GET", "/api/v1/attachments/" + kImageId.toStdString()).body(png.toStdString(), "image/png");
  const Json upload = call("browser_upload", Json{{"element", "e1-2"}, {"id", kImageId.toStdString()}});
  ProjectRunPlan plan;
  plan.checkpoints = false;
  // Four uploads: one with no origin, one declined, one with an id outside the conversation, and
  // one accepted.
  plan.steps = {upload, upload, call("browser_upload", Json{{"element", "e1-2"}, {"id", "other"}}), upload};
  // claimExtra lists kImageId among the run's generated files, which makes it a conversation file;
  // "other" is not listed.
  plan.claimExtra = Json{{"generated_files", Json::array({Json{{"id", kImageId.toStdString()}, {"kind", "image"}}})}};
  service_.playProjectRun(kAction, plan);
  // Without an origin nothing is asked; then one upload is refused, one is not a file of the
  // conversation, and one goes through.
  browser_.origins = {std::nullopt, QStringLiteral("http://127.0.0.1:8123")};
  TurnHandle turn = browserTurn();
  // Only two prompts are answered, because the originless upload and the id "other" never ask.
  prompts_.consents = {std::nullopt, DesktopPermission::once};
  EXPECT_EQ(run(turn, QStringLiteral("@sidebar-browser")), QString());
  const std::vector<Json> bodies = stepBodies();
  ASSERT_EQ(bodies.size(), 5u);
  // The last request's steps hold all four results in order.
  const Json& steps = bodies[4]["steps"];
  EXPECT_EQ(steps[0]["result"], "失败 · 当前网页没有有效的上传地址");
  EXPECT_EQ(steps[1]["result"], "失败 · 用户取消了上传");
  EXPECT_EQ(steps[2]["result"], "失败 · 请从当前对话的附件或生成记录中选择文件");
  EXPECT_EQ(steps[3]["result"], "操作已执行，请重新读取网页核对结果");
  ASSERT_EQ(prompts_.titles.size(), 2u);
  EXPECT_EQ(prompts_.titles[0], QStringLiteral("上传对话文件？"));
  // The prompt detail begins with the origin the upload will go to.
  EXPECT_TRUE(prompts_.details[0].startsWith(QStringLiteral("http://127.0.0.1:8123\n")));
  // Only the accepted upload reaches the browser.
  ASSERT_EQ(browser_.calls.size(), 1u);
  const Json& handed = browser_.calls[0].second;
  EXPECT_EQ(handed["element"], "e1-2");
  EXPECT_EQ(handed["origin"], "http://127.0.0.1:8123");
  // The attachment id is replaced by a local file path plus the confirmed origin.
  EXPECT_FALSE(handed.contains("id"));
  EXPECT_TRUE(QFileInfo(QString::fromStdString(handed["file"].get<std::string>())).isFile());
  // The file handed over is the one named on the second line of the accepted prompt's detail.
  EXPECT_EQ(QString::fromStdString(handed["file"].get<std::string>()), prompts_.details[1].section(QLatin1Char('\n'), 1));
}

TEST_F(BrowserStepsTest, AfterATakeoverOnlyAReadMayRunUntilThePageWasReadAgain) {
  ProjectRunPlan plan;
  plan.checkpoints = false;
  plan.steps = {call("browser_read", Json::object()), call("browser_click", Json{{"element", "e1-1"}}),
                call("browser_read", Json::object()), call("browser_click", Json{{"element", "e3-1"}})};
  service_.playProjectRun(kAction, plan);
  TurnHandle turn = browserTurn();
  // The user takes over after the first read and hands back at once.
  bool tookOver = false;
  // Called as the run progresses; the guard plays the takeover once, right after the first read,
  // with an immediate hand-back.
  onRefresh_ = [&](const TurnHandle&) {
    if (!tookOver && browser_.calls.size() == 1 && browser_.userControl) {
      tookOver = true;
      browser_.userControl(true);
      browser_.userControl(false);
    }
  };
  EXPECT_EQ(run(turn, QStringLiteral("@sidebar-browser")), QString());
  EXPECT_TRUE(tookOver);
  const std::vector<Json> bodies = stepBodies();
  std::vector<QString> texts;
  for (const Json& step : bodies.back()["steps"]) texts.push_back(QString::fromStdString(step.value("result", "")));
  ASSERT_EQ(texts.size(), 4u);
  // The click right after the hand-back is refused with a request to read the page again.
  EXPECT_EQ(texts[1], QStringLiteral("操作未执行。用户已交还控制权，请先重新读取当前网页或观察目标窗口。"));
  // After the second read, the next click runs.
  EXPECT_EQ(texts[3], QStringLiteral("操作已执行，请重新读取网页核对结果"));
}

}  // namespace
}  // namespace halvex::runs
