/*
 * Runs project actions from start to end against the scripted service. The tests check the tool
 * calls run in the folder, the step request bodies and their order, the uploads of file changes,
 * and what happens on refusals, bad answers, lost connections, stops, pauses and budget limits.
 * Further tests cover the remote approvals, the MCP tools and the stored step and shell logs. A
 * few free tests check the run's state and helper functions on their own, without the fixture.
 */
#include "tests/features/runs/project_run_fixture.h"

namespace halvex::runs {
namespace {

TEST_F(ProjectRunTest, RunsFileToolsAndBashInTheFolder_UploadsEachChangeBeforeTheNextRequest) {
  ProjectRunPlan plan;
  plan.fileChanges = true;
  plan.steps = {call("list_files", {{"path", "."}}),
                call("create_file", {{"path", "notes.txt"}, {"text", "第一行\n"}}),
                call("read_file", {{"path", "notes.txt"}}),
                call("run_terminal_command", {{"command", "cat notes.txt; echo done"}})};
  plan.finished = Json{{"finished", true}, {"content", "已整理好文件夹。"}};
  service_.playProjectRun(kAction, plan);
  const TurnHandle turn = newTurn(root_);

  EXPECT_EQ(run(turn, root_), QString());

  EXPECT_EQ(turn->reply, QStringLiteral("已整理好文件夹。"));
  EXPECT_EQ(fileText(QStringLiteral("notes.txt")), QStringLiteral("第一行\n"));
  // Reads of plain text need no question; the write and the command do.
  EXPECT_EQ(prompts_.titles, (std::vector<QString>{QStringLiteral("创建文件"), QStringLiteral("运行终端命令")}));
  const auto bodies = stepBodies();
  // Five requests: the first with no steps, then one after each of the four tool calls, the last
  // answered with the finished reply.
  ASSERT_EQ(bodies.size(), 5u);
  std::vector<std::string> members;
  for (const auto& [key, value] : bodies.front().items()) members.push_back(key);
  // The key order of the first body is checked exactly, not only the set of keys.
  EXPECT_EQ(members, (std::vector<std::string>{"steps", "desktop_surface", "desktop_input_mode", "coding_tools",
                                               "builtin_tools", "named_apps", "skills", "mcp_tools", "disabled_tools",
                                               "key", "stopped"}));
  const Json& steps = bodies.back()["steps"];
  ASSERT_EQ(steps.size(), 4u);
  EXPECT_EQ(steps[1]["path"], "notes.txt");
  EXPECT_EQ(steps[1]["arguments"], R"({"path":"notes.txt","text":"第一行\n"})");
  EXPECT_NE(steps[2]["result"].get<std::string>().find("第一行"), std::string::npos);
  // The command's result begins with its exit code line, here 0.
  EXPECT_EQ(steps[3]["result"].get<std::string>().rfind("退出码：0", 0), 0u);
  EXPECT_NE(steps[3]["result"].get<std::string>().find("done"), std::string::npos);
  EXPECT_EQ(service_.savedSteps(kAction).size(), 4u);

  // The change of notes.txt reaches the service once, before the request after the write.
  std::vector<std::string> order;
  for (const auto& request : service_.requests()) {
    if (request.path == kAction + "/changes") order.push_back("changes:" + request.json()["path"].get<std::string>());
    if (request.path == kAction + "/project-step") order.push_back("step" + std::to_string(request.json()["steps"].size()));
  }
  // Each request sends all steps so far, so stepN holds N steps. The change of notes.txt goes out
  // after step1, the request that followed list_files, and before step2, the request that reports
  // the write.
  EXPECT_EQ(order, (std::vector<std::string>{"step0", "step1", "changes:notes.txt", "step2", "step3", "step4"}));
  const auto change = service_.requests("POST", kAction + "/changes").front().json();
  EXPECT_EQ(change["key"], "turn-key-1");
  EXPECT_EQ(change["added"], 1);
  EXPECT_TRUE(change["device_id"].is_string());
}

TEST_F(ProjectRunTest, RefusedStepIsSentAsCancelledAndTheServiceClosesTheStoppedRun) {
  ProjectRunPlan plan;
  plan.steps = {call("create_file", {{"path", "a.txt"}, {"text", "x"}}), call("create_file", {{"path", "b.txt"}, {"text", "y"}})};
  service_.playProjectRun(kAction, plan);
  // The one scripted consent refuses the first question, the creation of a.txt.
  prompts_.consents = {std::nullopt};
  const TurnHandle turn = newTurn(root_);

  EXPECT_EQ(run(turn, root_), QString());

  EXPECT_EQ(fileText(QStringLiteral("a.txt")), QStringLiteral("<missing>"));
  const auto bodies = stepBodies();
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[1]["stopped"], true);
  // The refused step is still reported, marked as cancelled, in the same request that tells the
  // service the run stopped.
  EXPECT_EQ(bodies[1]["steps"][0]["result"], "用户已取消");
  EXPECT_EQ(bodies[1]["delivery"], (Json{{"scenario", "workspace"}, {"takeover", false}, {"checks", Json::array()}}));
  EXPECT_EQ(turn->reply, QStringLiteral("已停止"));
}

TEST_F(ProjectRunTest, BadAnswersAndTargetsFailTheRunWithTheirMessage) {
  struct Case {
    const char* what;
    std::vector<Json> steps;
    QString target;  // empty: the turn's folder
    bool granted = true;
    QString message;
    std::optional<Json> everyAnswer;  // the service answers every step request so
  };
  const std::vector<Case> cases{
      {"unknown tool", {call("frobnicate", Json::object())}, {}, true, QStringLiteral("客户端不支持项目操作：frobnicate")},
      {"args not a map", {Json{{"name", "read_file"}, {"args", "x"}}}, {}, true, QStringLiteral("服务端返回的项目步骤无效")},
      {"no name", {Json{{"args", Json::object()}}}, {}, true, QStringLiteral("服务端返回的项目步骤无效")},
      {"verify twice", {}, {}, true, QStringLiteral("交付检查回执未被接受"), Json{{"verify_delivery", true}}},
      {"another folder", {}, QStringLiteral("/elsewhere"), true, QStringLiteral("工作目录与本次任务不符")},
      {"claim not granted", {}, {}, false, QStringLiteral("项目操作已由另一窗口领取")},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    service_.clearRoutes();
    service_.clearRequests();
    // The override is registered before playProjectRun so that it answers ahead of the played
    // script, as the tests here rely on.
    if (!test.granted) service_.on("POST", kAction + "/project-claim").data(Json{{"granted", false}});
    // Answering every step request with verify_delivery makes the request that carries the
    // delivery receipt get another verification request, which fails the run.
    if (test.everyAnswer) service_.on("POST", kAction + "/project-step").data(*test.everyAnswer);
    ProjectRunPlan plan;
    plan.steps = test.steps;
    service_.playProjectRun(kAction, plan);
    const TurnHandle turn = newTurn(root_);
    EXPECT_EQ(run(turn, test.target.isEmpty() ? root_ : test.target), test.message);
  }
}

TEST_F(ProjectRunTest, LostConnectionWithoutCheckpointsEndsTheRun) {
  ProjectRunPlan plan;
  plan.checkpoints = false;
  // Without checkpoints, a dropped step request is not retried, so the run fails with some
  // message.
  service_.on("POST", kAction + "/project-step").dropBeforeAnswer();
  service_.playProjectRun(kAction, plan);
  const TurnHandle turn = newTurn(root_);
  EXPECT_FALSE(run(turn, root_).isEmpty());
}

TEST_F(ProjectRunTest, LostConnectionWithCheckpointsRepeatsTheSameStepsAndReplyBase) {
  ProjectRunPlan plan;
  plan.steps = {Json{{"commentary", "先看看目录"}, {"name", "list_files"}, {"args", {{"path", "."}}}}};
  // Four dropped requests. With the reconnect delay of 150 ms, the waiting status with zero
  // recorded steps lasts long enough to be seen at a refresh.
  service_.on("POST", kAction + "/project-step").dropBeforeAnswer().times(4);
  service_.playProjectRun(kAction, plan);
  const TurnHandle turn = newTurn(root_);
  turn->reply = QStringLiteral("好的。");
  runs_.setTimings({.reconnectDelay = 150ms});
  bool sawWaiting = false;
  bool sawCommentary = false;
  onRefresh_ = [&](const TurnHandle& shown) {
    if (shown->status == QStringLiteral("等待重新连接 · 已记录 0 步")) sawWaiting = true;
    // The commentary is added to the reply text from before the run, after a blank line, and only
    // once the waiting status has been shown.
    if (sawWaiting && shown->reply == QStringLiteral("好的。\n\n先看看目录")) sawCommentary = true;
  };
  runTask(runs_.handleDesktopAction(message(root_), turn));
  onRefresh_ = nullptr;
  EXPECT_TRUE(sawWaiting);
  EXPECT_TRUE(sawCommentary);
  const auto bodies = stepBodies();
  ASSERT_GE(bodies.size(), 4u);
  // The last dropped request repeats the first body, so a reconnect sends the same steps again and
  // not a changed request.
  EXPECT_EQ(bodies[0], bodies[bodies.size() - 2]);
  EXPECT_EQ(turn->reply, QStringLiteral("完成"));
}

TEST_F(ProjectRunTest, StopWhileAStepStreams_CancelsItAndSendsOneUnstreamedStoppedRequest) {
  ProjectRunPlan plan;
  plan.stream = true;
  plan.stoppedAnswer = Json{{"finished", true}, {"content", "已按你的要求停止。"}};
  // Two text events spread over 5 seconds: the stop arrives while the second one is still
  // outstanding.
  service_.on("POST", kAction + "/project-step/stream")
      .events({Json{{"type", "project_text"}, {"text", "正在"}}, Json{{"type", "project_text"}, {"text", "分析"}}}, 5s)
      .times(1);
  service_.playProjectRun(kAction, plan);
  const TurnHandle turn = newTurn(root_);
  turn->reply = QStringLiteral("开始。");
  auto task = runs_.handleDesktopAction(message(root_), turn);
  // The first streamed text, added after a blank line, shows the stream is live before the stop is
  // sent.
  ASSERT_TRUE(spinUntil([&] { return turn->reply == QStringLiteral("开始。\n\n正在"); }));
  EXPECT_TRUE(runs_.controlTask(turn, QStringLiteral("stop")));
  runTask(std::move(task));

  const auto plain = service_.requests("POST", kAction + "/project-step");
  ASSERT_EQ(plain.size(), 1u);
  // The stop cancels the stream and sends exactly one plain, unstreamed request, marked stopped.
  EXPECT_EQ(plain[0].json()["stopped"], true);
  EXPECT_EQ(service_.requests("POST", kAction + "/project-step/stream").size(), 1u);
  EXPECT_EQ(turn->reply, QStringLiteral("已按你的要求停止。"));
}

TEST_F(ProjectRunTest, VerifyDeliveryIsAnsweredByTheNextRequest) {
  ProjectRunPlan plan;
  plan.steps = {Json{{"verify_delivery", true}}};
  service_.playProjectRun(kAction, plan);
  EXPECT_EQ(run(newTurn(root_), root_), QString());
  const auto bodies = stepBodies();
  ASSERT_EQ(bodies.size(), 2u);
  // The verification request is answered by the next body, and only that body carries the delivery
  // receipt.
  EXPECT_FALSE(bodies[0].contains("delivery"));
  EXPECT_EQ(bodies[1]["delivery"]["checks"], Json::array());
}

TEST_F(ProjectRunTest, BudgetReachedAsksOnceRaisesItAndRepeatsTheRequest) {
  ProjectRunPlan plan;
  plan.budget = 100;
  service_.on("POST", kAction + "/project-step").error(402, "TASK_BUDGET_REACHED").times(1);
  service_.playProjectRun(kAction, plan);
  // The one scripted answer raises the budget to 250. The run posts that value once and repeats
  // the step request that hit the limit, so there are two step bodies.
  prompts_.budgets = {Json(250)};
  EXPECT_EQ(run(newTurn(root_), root_), QString());
  EXPECT_EQ(prompts_.budgetQuestions, 1);
  const auto raised = service_.requests("POST", kAction + "/budget");
  ASSERT_EQ(raised.size(), 1u);
  EXPECT_EQ(raised[0].body, R"({"budget":250})");
  EXPECT_EQ(stepBodies().size(), 2u);
}

TEST_F(ProjectRunTest, DecliningTheBudgetStopsTheRunAndTheServiceClosesIt) {
  ProjectRunPlan plan;
  plan.budget = 100;
  // No budget answer is scripted, so the question is declined. The run sends a stopped request and
  // never posts a budget.
  service_.on("POST", kAction + "/project-step").error(402, "TASK_BUDGET_REACHED").times(1);
  service_.playProjectRun(kAction, plan);
  const TurnHandle turn = newTurn(root_);
  EXPECT_EQ(run(turn, root_), QString());
  const auto bodies = stepBodies();
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[1]["stopped"], true);
  EXPECT_TRUE(service_.requests("POST", kAction + "/budget").empty());
  EXPECT_EQ(turn->reply, QStringLiteral("已停止"));
}

// A renewal that brings no higher budget ends the run with the service's own refusal.
TEST_F(ProjectRunTest, FailedBudgetRenewalPassesTheServicesRefusalOn) {
  ProjectRunPlan plan;
  plan.budget = 100;
  // Delayed by 300 ms, so the claim route below can be registered after the first step request but
  // before the 402 answer arrives.
  service_.on("POST", kAction + "/project-step").error(402, "TASK_BUDGET_REACHED").delay(300ms).times(1);
  service_.playProjectRun(kAction, plan);
  const TurnHandle turn = newTurn(root_);
  auto task = runs_.handleDesktopAction(message(root_), turn);
  // Once the run was claimed, the renewal's claim answers without a budget.
  ASSERT_TRUE(spinUntil([&] { return !service_.requests("POST", kAction + "/project-step").empty(); }));
  // A claim answer with spent but no budget. The renewal then gets no higher budget, and the run
  // fails without asking the user.
  service_.on("POST", kAction + "/project-claim").data(Json{{"spent", 100}});
  QString failure;
  try {
    runTask(std::move(task));
  } catch (const ApiFailure& refused) {
    failure = refused.message();
  }
  EXPECT_EQ(failure, QStringLiteral("下一步所需算力超过任务预算"));
  EXPECT_EQ(prompts_.budgetQuestions, 0);
  EXPECT_TRUE(service_.requests("POST", kAction + "/budget").empty());
}

TEST_F(ProjectRunTest, RemoteBudgetProposalIsClampedAndStaysAnInteger) {
  // In these cases the proposal is twice the input, capped at 999999999999: 150 gives 300, and
  // both large inputs give the cap. The results stay integers.
  EXPECT_EQ(remoteBudgetProposal(Json(600'000'000'000)).dump(), "999999999999");
  EXPECT_EQ(remoteBudgetProposal(Json(999'999'999'999)).dump(), "999999999999");
  EXPECT_EQ(remoteBudgetProposal(Json(150)).dump(), "300");
  // A double with no fraction is written without a decimal point.
  EXPECT_EQ(numberText(Json(3.0)), QStringLiteral("3"));
  EXPECT_EQ(numberText(Json(999'999'999'999)), QStringLiteral("999999999999"));
}

TEST_F(ProjectRunTest, ApprovalIdIsAVersionFourUuidOfTheRequestKey) {
  const QString key = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef");
  // The first 32 hex digits of the key fill the UUID layout. The digit at position 12 (c here) is
  // replaced by the version 4, and the one at position 16 is changed, here from 0 to a.
  EXPECT_EQ(DesktopRuns::approvalId(key), QStringLiteral("01234567-89ab-4def-a123-456789abcdef"));
}

TEST_F(ProjectRunTest, RemoteQuestionFilesAnApprovalAndPostsTheRefusal) {
  service_.on("POST", "/api/v1/devices/desktop/approvals").data(Json{{"id", "x"}});
  service_.on("POST", "/api/v1/devices/approvals/*/decision").data(nullptr);
  const TurnHandle turn = newTurn(root_);
  turn->remote = true;
  turn->messageId = QStringLiteral("msg-9");
  // A remote turn files an approval instead of asking locally. This call answers false and also
  // posts a refusal for the approval it filed.
  EXPECT_FALSE(runTask(runs_.confirmTurnDesktop(turn, QStringLiteral("创建文件"), QStringLiteral("a.txt"),
                                                QStringLiteral("允许这一次"))));
  const auto filed = service_.requests("POST", "/api/v1/devices/desktop/approvals");
  ASSERT_EQ(filed.size(), 1u);
  const Json approval = filed[0].json();
  EXPECT_EQ(approval["message_id"], "msg-9");
  EXPECT_EQ(approval["title"], "创建文件");
  // The decision is posted under the id the client put in the filed approval, whatever id the
  // service answered with.
  const std::string decision = "/api/v1/devices/approvals/" + approval["id"].get<std::string>() + "/decision";
  ASSERT_EQ(service_.requests("POST", decision).size(), 1u);
  EXPECT_EQ(service_.requests("POST", decision)[0].body, R"({"allowed":false})");
}

TEST_F(ProjectRunTest, InterruptedStepIsCheckedBeforeTheRunGoesOn) {
  for (const bool confirmed : {true, false}) {
    SCOPED_TRACE(confirmed);
    service_.clearRoutes();
    service_.clearRequests();
    ProjectRunPlan plan;
    // The claim reports that step 1, the creation of a.txt, was still running when the run was cut
    // off. The user is asked to check it before the run goes on.
    plan.claimExtra = Json{{"running_step", 1}, {"pending_tool", {{"name", "create_file"}, {"args", {{"path", "a.txt"}}}}}};
    plan.steps = {call("list_files", {{"path", "."}})};
    service_.playProjectRun(kAction, plan);
    service_.on("POST", kAction + "/project-claim")
        .data(Json{{"granted", true},
                   {"steps", Json::array({Json{{"name", "list_files"}, {"path", "."}, {"arguments", "{}"}, {"result", "空"}, {"n", 1}}})},
                   {"running_step", 1},
                   {"pending_tool", {{"name", "create_file"}, {"args", {{"path", "a.txt"}}}}}});
    prompts_.titles.clear();
    prompts_.consents = {confirmed ? std::optional(DesktopPermission::once) : std::nullopt};
    EXPECT_EQ(run(newTurn(root_), root_), QString());
    ASSERT_FALSE(prompts_.titles.empty());
    EXPECT_EQ(prompts_.titles[0], QStringLiteral("核对中断的操作"));
    const auto bodies = stepBodies();
    ASSERT_FALSE(bodies.empty());
    if (confirmed) {
      EXPECT_EQ(bodies[0]["steps"].size(), 2u);
      // A confirmed step is added with a fixed result, and the n member of the recorded step is
      // not sent back.
      EXPECT_FALSE(bodies[0]["steps"][0].contains("n"));
      EXPECT_EQ(bodies[0]["steps"][1]["result"], "用户已人工核对并确认此步完成");
      EXPECT_EQ(bodies[0]["steps"][1]["arguments"], R"({"path":"a.txt"})");
    } else {
      // A refusal stops the run in its first request, which holds only the recorded step.
      ASSERT_EQ(bodies.size(), 1u);
      EXPECT_EQ(bodies[0]["stopped"], true);
      EXPECT_EQ(bodies[0]["steps"].size(), 1u);
    }
  }
}

TEST_F(ProjectRunTest, CancelledFolderChoiceSendsTheStopNotice) {
  service_.playProjectRun(kAction, ProjectRunPlan{});
  // The target asks for a folder, and no folder is scripted in the prompts, so the choice is
  // cancelled.
  EXPECT_EQ(run(newTurn(std::nullopt), QStringLiteral("@select-project")), QString());
  const auto bodies = stepBodies();
  ASSERT_EQ(bodies.size(), 1u);
  // The stop notice has exactly these three members and no others.
  EXPECT_EQ(bodies[0].dump(), R"({"key":"turn-key-1","steps":[],"stopped":true})");
}

TEST_F(ProjectRunTest, ChosenFolderBecomesTheRunsRoot) {
  ProjectRunPlan plan;
  plan.steps = {call("create_file", {{"path", "picked.txt"}, {"text", "ok"}})};
  service_.playProjectRun(kAction, plan);
  prompts_.folder = root_;
  const TurnHandle turn = newTurn(std::nullopt);
  EXPECT_EQ(run(turn, QStringLiteral("@select-project")), QString());
  EXPECT_EQ(fileText(QStringLiteral("picked.txt")), QStringLiteral("ok"));
  // The chosen folder is stored as this conversation's project folder preference.
  EXPECT_EQ(api_.preference(QStringLiteral("projectDir-conv-1")), Json(root_.toStdString()));
}

TEST_F(ProjectRunTest, PauseHoldsChangesUntilResumedAndCountsOneTakeover) {
  ProjectRunPlan plan;
  plan.fileChanges = true;
  plan.steps = {call("create_file", {{"path", "a.txt"}, {"text", "x"}}), call("list_files", {{"path", "."}})};
  // Slow checkpoints give the test its moment to pause between the steps.
  service_.on("POST", kAction + "/checkpoint").data(Json{{"spent", 1}}).delay(400ms).times(2);
  service_.playProjectRun(kAction, plan);
  const TurnHandle turn = newTurn(root_);
  auto task = runs_.handleDesktopAction(message(root_), turn);
  ASSERT_TRUE(spinUntil([&] { return turn->run && dynamic_cast<ProjectRun*>(turn->run.get())->steps.size() == 1; }));
  auto* state = dynamic_cast<ProjectRun*>(turn->run.get());
  // The second pause while already paused does not count another takeover.
  runs_.controlTask(turn, QStringLiteral("pause"));
  runs_.controlTask(turn, QStringLiteral("pause"));
  EXPECT_EQ(state->takeovers, 1);
  EXPECT_EQ(turn->status, QStringLiteral("等待你操作"));
  // Waits 200 ms to show that no change upload goes out while the run is paused.
  spinUntil([] { return false; }, 200ms);
  EXPECT_TRUE(service_.requests("POST", kAction + "/changes").empty());
  runs_.controlTask(turn, QStringLiteral("resume"));
  runTask(std::move(task));
  EXPECT_EQ(service_.requests("POST", kAction + "/changes").size(), 1u);
  // After the takeover the next tool must observe first.
  const auto bodies = stepBodies();
  // The step that comes after the takeover is not run. Its result tells the model to observe the
  // page or window again first.
  EXPECT_EQ(bodies.back()["steps"][1]["result"], "操作未执行。用户已交还控制权，请先重新读取当前网页或观察目标窗口。");
}

Json scriptedMcpServers(const char* mode) {
  // A stdio MCP server is started with the test's Python interpreter; the mode argument selects
  // which tools the script offers.
  return Json::array({{{"id", "s"}, {"name", "脚本服务"}, {"transport", "stdio"}, {"command", HALVEX_TEST_PYTHON},
                       {"args", {HALVEX_SCRIPTED_MCP_SERVER, mode}}}});
}

TEST_F(ProjectRunTest, McpToolStep_IsOfferedApprovedWithItsDetailAndItsResultSent) {
  runTask(api_.setPreference(QStringLiteral("mcpServers"), scriptedMcpServers("normal")));
  ProjectRunPlan plan;
  plan.steps = {call("mcp__s__echo", {{"q", "文"}}), call("mcp__s__search_files", Json::object())};
  service_.playProjectRun(kAction, plan);
  // The first MCP call is approved once, and the second is refused.
  prompts_.consents = {DesktopPermission::once, std::nullopt};
  const TurnHandle turn = newTurn(root_);

  EXPECT_EQ(run(turn, root_), QString());

  const auto bodies = stepBodies();
  ASSERT_EQ(bodies.size(), 3u);
  std::vector<std::string> offered;
  for (const Json& tool : bodies[0]["mcp_tools"]) offered.push_back(tool["name"].get<std::string>());
  // All four tools the server lists are offered in the first request, not only the two the plan
  // calls.
  EXPECT_EQ(offered, (std::vector<std::string>{"mcp__s__echo", "mcp__s__search_files", "mcp__s__env", "mcp__s__cwd"}));
  EXPECT_EQ(prompts_.titles, (std::vector<QString>{QStringLiteral("MCP 工具"), QStringLiteral("MCP 工具")}));
  EXPECT_EQ(bodies[1]["steps"][0]["result"], "MCP 工具已完成\n{\"q\": \"文\"}");
  // A refusal is sent as cancelled and stops the run.
  EXPECT_EQ(bodies[2]["steps"][1]["result"], "用户已取消");
  EXPECT_EQ(bodies[2]["stopped"], true);
}

TEST_F(ProjectRunTest, McpSwitchedOffOrBroken_OffersNothingOrEndsTheRunBeforeItsFirstStep) {
  runTask(api_.setPreference(QStringLiteral("mcpServers"), scriptedMcpServers("many-tools")));
  runTask(api_.setPreference(QStringLiteral("mcpEnabled"), Json(false)));
  ProjectRunPlan plan;
  service_.playProjectRun(kAction, plan);
  EXPECT_EQ(run(newTurn(root_), root_), QString());
  ASSERT_EQ(stepBodies().size(), 1u);
  // With MCP switched off, the tool list is empty even though the server would list many tools.
  EXPECT_EQ(stepBodies()[0]["mcp_tools"], Json::array());

  runTask(api_.setPreference(QStringLiteral("mcpEnabled"), Json(true)));
  QString failure;
  try {
    runTask(runs_.handleDesktopAction(message(root_), newTurn(root_)));
  } catch (const std::exception& error) {
    failure = QString::fromUtf8(error.what());
  }
  // The second run fails while it discovers tools, before its first step request, because the
  // server lists more than 64 tools.
  EXPECT_EQ(failure, QStringLiteral("已发现的 MCP 工具超过 64 个"));
  EXPECT_EQ(stepBodies().size(), 1u);  // no step request of the second run
}

TEST_F(ProjectRunTest, StepsAndCommandsAreKeptInTheReplysLogs_AsTheLiveTraceShowsThem) {
  ProjectRunPlan plan;
  plan.steps = {call("list_files", {{"path", "."}}), call("run_terminal_command", {{"command", "echo one"}}),
                call("run_terminal_command", {{"command", "exit 3"}}),
                call("create_file", {{"path", "a.txt"}, {"text", "x"}})};
  service_.playProjectRun(kAction, plan);
  // list_files needs no question. The two commands are each allowed once, and the third question,
  // for create_file, is refused.
  prompts_.consents = {DesktopPermission::once, DesktopPermission::once, std::nullopt};
  const TurnHandle turn = newTurn(root_);

  EXPECT_EQ(run(turn, root_), QString());

  const auto stepLog = ToolTraceLog::forReply(QStringLiteral("acct-1"), QStringLiteral("msg-1"));
  const auto shellLog = ShellLog::forReply(QStringLiteral("acct-1"), QStringLiteral("msg-1"));
  ASSERT_TRUE(stepLog && shellLog);
  const std::vector<Json> stored = runTask(stepLog->read());
  std::vector<Json> live;
  for (const Json& entry : turn->activity) {
    if (entry.value("kind", "") == "tool") live.push_back(entry);
  }
  ASSERT_EQ(stored.size(), 4u);
  ASSERT_EQ(live.size(), 4u);
  const std::vector<std::string> names{"list_files", "run_terminal_command", "run_terminal_command", "create_file"};
  for (size_t index = 0; index < stored.size(); ++index) {
    SCOPED_TRACE(index);
    EXPECT_EQ(stored[index]["name"], names[index]);
    EXPECT_EQ(stored[index]["step"], index);
    // A reopened reply shows the step as the live trace did: same id, state and command.
    EXPECT_EQ(stored[index]["id"], live[index]["id"]);
    EXPECT_EQ(stored[index]["state"], live[index]["state"]);
    // command_index counts only terminal commands: 0 and 1 for the two commands, and it is absent
    // from the other steps.
    EXPECT_EQ(stored[index].value("command_index", Json()), live[index].value("command_index", Json()));
  }
  EXPECT_EQ(stored[0]["state"], "done");
  EXPECT_EQ(stored[1]["command_index"], 0);
  EXPECT_EQ(stored[2]["command_index"], 1);
  EXPECT_FALSE(stored[3].contains("command_index"));

  const std::vector<ShellEntry> commands = runTask(shellLog->read());
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0].command, QStringLiteral("echo one"));
  EXPECT_EQ(commands[0].exitCode, 0);
  EXPECT_TRUE(commands[0].result.contains(QStringLiteral("one")));
  EXPECT_EQ(commands[1].command, QStringLiteral("exit 3"));
  // The shell log keeps each command's own exit code, including the non-zero one.
  EXPECT_EQ(commands[1].exitCode, 3);
}

TEST(ProjectRunState, RememberAssetsKeepsOnlyWellFormedReports) {
  ProjectRun run(std::make_unique<projects::ProjectFiles>(QDir::tempPath()));
  // A report that is not a list is ignored.
  run.rememberAssets(Json{{"id", "not a list"}});
  run.rememberAssets(Json::array({Json("x"), Json{{"id", 7}, {"kind", "image"}}, Json{{"id", "a"}, {"kind", "audio"}},
                                  Json{{"id", "i1"}, {"kind", "image"}},
                                  Json{{"id", "v1"}, {"kind", "video"}, {"source", "generated"}, {"prompt", "p"}},
                                  Json{{"id", "v2"}, {"kind", "video"}, {"source", "attachment"}},
                                  Json{{"id", "v3"}, {"kind", "video"}, {"source", "attachment"}, {"prompt", "海边"},
                                       {"media_type", "video/webm"}}}));
  // Entries without a string id, or with a kind other than image or video, are dropped: "x", id 7
  // and the audio entry.
  EXPECT_EQ(run.assetKinds, (std::map<QString, QString>{{"i1", "image"}, {"v1", "video"}, {"v2", "video"}, {"v3", "video"}}));
  // Only attachments get a media type: v2 gets video/mp4 since it gives none, and v3 keeps its
  // own. The generated v1 gets no entry.
  EXPECT_EQ(run.assetMediaTypes, (std::map<QString, QString>{{"v2", "video/mp4"}, {"v3", "video/webm"}}));
  // Only the attachment's prompt becomes a label; the prompt of the generated v1 does not.
  EXPECT_EQ(run.assetLabels, (std::map<QString, QString>{{"v3", "海边"}}));
  run.releasePause();  // not paused: nothing happens
  EXPECT_FALSE(run.isPaused());
}

TEST(ProjectRunBody, ScreenshotIsDisabledUnlessTheTaskSharesTheScreen) {
  EXPECT_TRUE(screenShareRequested(QStringLiteral("  /截图 看看")));
  // The command must be the first word after leading spaces, followed by a space or by the end of
  // the text.
  EXPECT_TRUE(screenShareRequested(QStringLiteral("/截图")));
  EXPECT_FALSE(screenShareRequested(QStringLiteral("/截图吧")));
  EXPECT_FALSE(screenShareRequested(QStringLiteral("请 /截图")));
}

// Drops at random points of a long run: every step runs exactly once and the run ends with the
// service holding all of them.
TEST_F(ProjectRunTest, RandomDropsInALongRunExecuteEveryStepExactlyOnce) {
  constexpr int kSteps = 200;
  ProjectRunPlan plan;
  // About a quarter of the requests are dropped; the fixed seed makes the same requests drop on
  // every run.
  plan.dropRate = 0.25;
  plan.seed = 20261216;
  for (int index = 1; index <= kSteps; ++index) {
    plan.steps.push_back(call("run_terminal_command", {{"command", "echo " + std::to_string(index) + " >> log.txt"}}));
  }
  service_.playProjectRun(kAction, plan);
  // Full chat access means no command is asked about, and the step limit is raised to cover all
  // 200 steps.
  runTask(api_.setChatAccess(QStringLiteral("acct-1"), QStringLiteral("conv-1"), true));
  runs_.setTimings({.reconnectDelay = 1ms});
  runs_.setLimits({.maxSteps = kSteps});
  const TurnHandle turn = newTurn(root_);
  EXPECT_EQ(run(turn, root_), QString());
  QStringList expected;
  for (int index = 1; index <= kSteps; ++index) expected << QString::number(index);
  // Each command appends its number once, so a command run again after a dropped request would
  // show up as a repeated line.
  EXPECT_EQ(fileText(QStringLiteral("log.txt")), expected.join(QLatin1Char('\n')) + QLatin1Char('\n'));
  EXPECT_EQ(service_.savedSteps(kAction).size(), static_cast<size_t>(kSteps));
  EXPECT_TRUE(prompts_.titles.empty());
}

TEST_F(ProjectRunTest, FinalTextTakesTheTraceAlong_StepsStayOnlyWhereTheTextBeforeThemIsUnchanged) {
  // Streamed: "先看看。" [list] "\n\n再写一份。" [create].
  const QString streamed = QStringLiteral("先看看。\n\n再写一份。");
  struct Case {
    const char* what;
    QString finalText;
    std::vector<qint64> offsets;  // of the two steps afterwards
  };
  const std::vector<Case> cases{
      {"longer", streamed + QStringLiteral("\n\n都写好了。"), {4, 11}},
      {"shorter", QStringLiteral("先看看。"), {4, 4}},
      {"different", QStringLiteral("构建完成：2 个文件都已写好。"), {0, 0}},
  };
  int number = 0;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    const std::string id = "final-" + std::to_string(++number);
    ProjectRunPlan plan;
    plan.steps = {Json{{"commentary", "先看看。"}, {"name", "list_files"}, {"args", {{"path", "."}}}},
                  Json{{"commentary", "再写一份。"}, {"name", "create_file"}, {"args", {{"path", id + ".txt"}, {"text", "x"}}}}};
    plan.finished = Json{{"finished", true}, {"content", test.finalText.toStdString()}};
    // Each case uses its own action id, so its requests and its step log stay apart from the other
    // cases.
    const std::string action = "/api/v1/conversations/conv-1/desktop-actions/" + id;
    service_.playProjectRun(action, plan);
    const TurnHandle turn = newTurn(root_);
    Json reply = message(root_);
    reply["id"] = id;
    runTask(runs_.handleDesktopAction(reply, turn));

    EXPECT_EQ(turn->reply, test.finalText);
    std::vector<qint64> shown;
    for (const Json& step : turn->activity) shown.push_back(step["offset"].get<qint64>());
    EXPECT_EQ(shown, test.offsets);
    // The reopened reply reads the same places from its step log.
    const auto log = ToolTraceLog::forReply(api_.accountId(), QString::fromStdString(id));
    ASSERT_TRUE(log);
    std::vector<qint64> logged;
    for (const Json& step : runTask(log->read())) logged.push_back(step["offset"].get<qint64>());
    EXPECT_EQ(logged, test.offsets);
  }
}

TEST_F(ProjectRunTest, RunningCommandsStepNamesItsLiveEntry) {
  ProjectRunPlan plan;
  plan.steps = {call("run_terminal_command", {{"command", "echo 一; sleep 0.3; echo 二"}}),
                call("run_terminal_command", {{"command", "sleep 0.3; echo 三"}})};
  service_.playProjectRun(kAction, plan);
  const TurnHandle turn = newTurn(root_);
  // Recorded at each refresh while a terminal command runs and its work record exists.
  std::vector<std::pair<qint64, size_t>> whileRunning;  // (command_index, finished entries) at each refresh
  onRefresh_ = [&](const TurnHandle& shown) {
    const auto* run = dynamic_cast<const ProjectRun*>(shown->run.get());
    if (!run || !run->terminalCommand || !run->workRecord) return;
    const Json& step = shown->activity.back();
    if (step.contains("command_index")) {
      whileRunning.emplace_back(step["command_index"].get<qint64>(), run->workRecord->shellEntries().size());
    }
  };

  EXPECT_EQ(run(turn, root_), QString());

  ASSERT_FALSE(whileRunning.empty());
  // The live entry follows the finished ones: the step points at it while it runs.
  for (const auto& [index, finished] : whileRunning) EXPECT_EQ(index, static_cast<qint64>(finished));
  EXPECT_EQ(whileRunning.back().first, 1);
}

}  // namespace
}  // namespace halvex::runs
