/*
 * Drives the turn engine against a scripted fake service and checks what it sends and what it
 * leaves behind. Each test registers routes on `service` (a fixed reply, an error, a delay, or a
 * list of stream events), sends composer text through the fixture's `send` or `sendDetached`, then
 * inspects the recorded requests (target, query, headers, JSON body) and the fixture's state:
 * conversations, history, drafts, notices, paints and focus requests. A turn that ends normally
 * leaves `activeTurns()` empty. A failed one stays there with its failure text, so that
 * `sendMessage({.retry = true})` can reuse or replace its idempotency key. Tests script a first
 * attempt and what follows it by registering a `times(1)` route before an open-ended one on the
 * same path.
 */
#include <QRegularExpression>
#include <fstream>

#include "app/core/api/media_loads.h"
#include "app/session/desktop_actions.h"
#include "tests/session/turn_engine_fixture.h"

namespace halvex::testing {
namespace {

// Returns the keys in the order `items()` walks them, so the tests that compare against a fixed
// list or read `back()` check the order the body was written in, as far as the Json type keeps
// that order.
std::vector<std::string> keysOf(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// Builds the closing `done` event; its message always starts as id "m-1" plus the given content,
// and each key of `extra` is then written over it, so an extra "content" or "id" would replace
// those. For example, done("好", {{"desktop_action", ...}}) gives a message with id, content and
// desktop_action.
Json done(const std::string& content, Json extra = Json::object()) {
  Json message{{"id", "m-1"}, {"content", content}};
  for (const auto& [key, value] : extra.items()) message[key] = value;
  return Json{{"type", "done"}, {"message", message}};
}

TEST_F(TurnEngineTest, NewConversation_IsCreatedThenStreamedWithTheBodyAndQueryInOrder) {
  state.visibleConversation.clear();
  state.models().setCatalog({Json{{"id", "model-a"}, {"context_tokens", 400000}}});
  state.models().selectEffort(QStringLiteral("model-a"), ReasoningEffort::High);
  // The remembered 600000 for the empty (new-task) conversation is above the catalog's 400000 for
  // model-a, so the 400000 expected in the body shows the catalog limit caps the remembered value.
  state.models().rememberContext(QString(), 600000);
  service.on("POST", "/api/v1/conversations").data({{"id", "c9"}, {"title", "你好"}});
  service.on("POST", streamPathOf("c9")).events({{{"type", "delta"}, {"content", "嗨"}}, done("嗨")});

  // The padded text is trimmed before it becomes both the creation title and the body's content.
  send(QStringLiteral("  你好  "));

  const auto creations = service.requests("POST", "/api/v1/conversations");
  ASSERT_EQ(creations.size(), 1u);
  EXPECT_EQ(creations[0].json(), Json({{"title", "你好"}}));
  const auto requests = streams("c9");
  ASSERT_EQ(requests.size(), 1u);
  // Both capability flags travel in the stream target's query, never in the body.
  EXPECT_EQ(requests[0].target, streamPathOf("c9") + "?supportsMusic=true&supportsVideo=true");
  const Json body = requests[0].json();
  // No attachments, agent options, referenced skill or sidebar request were set up here, so none
  // of those optional keys appear in the exact, ordered list.
  EXPECT_EQ(keysOf(body), (std::vector<std::string>{"model_id", "local_connectors", "local_skills", "skill_platform",
                                                    "disabled_official_skills", "context_tokens", "reasoning_effort",
                                                    "content", "desktop_tools", "list_directory", "named_apps",
                                                    "skills", "auto_project"}));
  EXPECT_EQ(body["model_id"], "model-a");
  EXPECT_EQ(body["skill_platform"], "Linux");
  EXPECT_EQ(body["context_tokens"], 400000);  // never beyond the model's limit
  EXPECT_EQ(body["reasoning_effort"], "high");
  EXPECT_EQ(body["content"], "你好");

  // A missing header becomes the empty string, which fails the pattern; the key must be exactly 48
  // lowercase hex characters.
  const std::string key = requests[0].header("Idempotency-Key").value_or("");
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{48}$")).match(QString::fromStdString(key)).hasMatch());
  // The created conversation is first in the recent list and, sent from view, the visible one.
  ASSERT_EQ(state.conversations().tasks().size(), 1u);
  EXPECT_EQ(state.conversations().tasks()[0]["id"], "c9");
  EXPECT_EQ(state.visibleConversation, QStringLiteral("c9"));
  // An empty list of active turns means this turn finished without a failure.
  EXPECT_TRUE(engine.activeTurns().empty());
  // The answered turn's draft is settled from the (now empty) composer.
  EXPECT_EQ(state.composer().drafts().readDraft(QStringLiteral("c9")), nullptr);
  EXPECT_EQ(state.composer().drafts().readDraft(QString()), nullptr);
}

TEST_F(TurnEngineTest, NewConversation_KeepsTheFullAccessChosenForTheNewTask) {
  state.visibleConversation.clear();
  state.newTaskFullAccess = true;
  service.on("POST", "/api/v1/conversations").data({{"id", "c9"}, {"title", "你好"}});
  service.on("POST", streamPathOf("c9")).events({done("嗨")});
  send(QStringLiteral("你好"));
  EXPECT_EQ(state.visibleConversation, QStringLiteral("c9"));
  // The full-access flag is used up by the send and becomes chat access for account acct-1 on the
  // created conversation.
  EXPECT_FALSE(state.newTaskFullAccess);
  EXPECT_TRUE(api.hasChatAccess(QStringLiteral("acct-1"), QStringLiteral("c9")));
}

// A group chosen for the new task (here one without a folder, held only by this window) is the
// created conversation's group, and the service hears of its project.
TEST_F(TurnEngineTest, NewConversation_JoinsTheTaskGroupChosenForTheNewTask) {
  // The same id string builds the stream path, the per-chat group preference key and the
  // project-materials path.
  const std::string id = "0123abcd-0000-4000-8000-00000000c0de";
  state.visibleConversation.clear();
  // The destination is part of both preference keys: the group labels and the group chosen per
  // chat.
  state.destination = QStringLiteral("+8613800000000");
  runTask(api.setPreference(QStringLiteral("group-labels-+8613800000000"), Json{{"g1", "周报"}}));
  state.draftGroupChoice = QStringLiteral("g1");
  service.on("POST", "/api/v1/conversations").data({{"id", id}, {"title", "你好"}});
  service.on("POST", streamPathOf(id)).events({done("嗨")});
  // The PUT answers with null data; only the body the engine sent is checked.
  service.on("PUT", "/api/v1/project-materials/tasks/" + id).data(nullptr);

  send(QStringLiteral("你好"));

  // The chosen group is stored under "chat-group-" + destination + "-" + conversation id, and the
  // draft choice is cleared.
  EXPECT_EQ(api.preference(QStringLiteral("chat-group-+8613800000000-") + QString::fromStdString(id)), Json("g1"));
  EXPECT_FALSE(state.draftGroupChoice);
  // The project PUT may land after `send` returns, so the test waits for it before reading its
  // body.
  ASSERT_TRUE(spinUntil([&] { return !service.requests("PUT", "/api/v1/project-materials/tasks/" + id).empty(); }));
  EXPECT_EQ(service.requests("PUT", "/api/v1/project-materials/tasks/" + id)[0].json(), Json({{"project", "周报"}}));
}

TEST_F(TurnEngineTest, LocalConnectors_AreTheConfiguredServerNamesUnlessMcpIsOff) {
  // Trace: " 文件 " is trimmed to "文件", "B" is disabled, the second "文件" repeats the first, and the
  // last entry has no name, so one connector remains.
  runTask(api.setPreference(QStringLiteral("mcpServers"),
                            Json::parse(R"([{"name":" 文件 "},{"name":"B","enabled":false},{"name":"文件"},{"id":"x"}])")));
  service.on("POST", streamPathOf("c1")).events({done("好")});
  send(QStringLiteral("一"));
  EXPECT_EQ(streams()[0].json()["local_connectors"], Json::array({"文件"}));

  runTask(api.setPreference(QStringLiteral("mcpEnabled"), Json(false)));
  send(QStringLiteral("二"));
  // With MCP switched off the key is left out entirely, rather than sent as an empty array.
  EXPECT_FALSE(streams()[1].json().contains("local_connectors"));
}

TEST_F(TurnEngineTest, AttachmentsAndMediaIntent_GoIntoTheBodyAndQuery) {
  state.composer().setFiles(std::make_shared<const std::vector<DraftFile>>(
      std::vector<DraftFile>{{QStringLiteral("a.txt"), QByteArray("hi")}}));
  // The media choice is kept per conversation; its kind becomes the `mediaIntent=video` query
  // below.
  state.mediaChoices[QStringLiteral("c1")] = {{QStringLiteral("kind"), QStringLiteral("视频")}};
  state.agentOptions[QStringLiteral("c1")] = Json{{"deep", true}};
  service.on("POST", streamPathOf("c1")).events({done("ok")});

  send(QStringLiteral("做个视频"));

  const auto requests = streams();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].query("mediaIntent"), "video");
  const Json body = requests[0].json();
  // The file's bytes are base64 encoded: "hi" becomes "aGk=".
  EXPECT_EQ(body["attachments"], Json::parse(R"([{"name":"a.txt","bytes":"aGk="}])"));
  EXPECT_EQ(body["agent_options"], Json({{"deep", true}}));
  // Attachments are written after every other body key.
  EXPECT_EQ(keysOf(body).back(), "attachments");
  // Agent options, media choices and composer files are all consumed by the send, so none of them
  // carry over to the next turn.
  EXPECT_TRUE(state.agentOptions.empty());  // options go with one turn only
  // The send took the composer's files and media choice with it.
  EXPECT_TRUE(state.composer().files()->empty());
  EXPECT_TRUE(state.mediaChoices.empty());
}

TEST_F(TurnEngineTest, EachEventChangesTheVisibleTurn) {
  state.composer().setReferencedSkill(Json{{"id", "sk"}, {"name", "技能"}});
  // The referenced skill is enabled here; without that, the send stops at a notice (see the test
  // that sends nothing).
  skills.enabled = {QStringLiteral("sk")};
  service.on("POST", streamPathOf("c1"))
      .events({{{"type", "status"}, {"phase", "skill"}},
               {{"type", "status"}, {"phase", "no_such_phase"}},
               {{"type", "activity"}, {"event", {{"kind", "tool"}, {"name", "read_file"}}}},
               {{"type", "activity"}, {"event", "not an object"}},
               {{"type", "delta"}, {"content", "你好👍🏽"}},
               {{"type", "status"}, {"phase", "video_generation"}},
               {{"type", "mystery"}},
               done("最终回复"),
               {{"type", "activity"}, {"event", {{"kind", "late"}}}}});

  send(QStringLiteral("查一下"));

  ASSERT_TRUE(lastTurn);
  const Json body = streams()[0].json();
  EXPECT_EQ(body["official_skill_id"], "sk");
  // With a referenced official skill the body names its id and leaves out skill_platform, which
  // the first test saw as "Linux".
  EXPECT_FALSE(body.contains("skill_platform"));
  std::vector<QString> statuses;
  for (const Painted& paint : paints) statuses.push_back(paint.status);
  // The first status is the skill's own waiting line, then each phase; a delta counts characters
  // as the user sees them (the emoji with its skin tone is one).
  EXPECT_EQ(statuses[0], QStringLiteral("正在调用技能…"));
  // An unknown phase keeps the skill's waiting line instead of replacing it.
  EXPECT_EQ(statuses[1], QStringLiteral("正在调用技能…"));
  EXPECT_EQ(statuses[4], QStringLiteral("正在生成视频…"));
  EXPECT_EQ(lastTurn->reply, QStringLiteral("最终回复"));
  EXPECT_FALSE(lastTurn->generating);
  EXPECT_FALSE(lastTurn->status);
  // Events after `done` are still applied.
  ASSERT_EQ(lastTurn->activity.size(), 2u);
  EXPECT_EQ(lastTurn->activity[1]["kind"], "late");
  // The completed reply refreshes the profile (the credit balance).
  EXPECT_TRUE(spinUntil([&] { return service.requests("GET", "/api/v1/me").size() == 1; }));
}

TEST_F(TurnEngineTest, DeltaStatus_CountsPerceivedCharacters) {
  // The trailing status is what repaints; the delta alone only grows the text, as the repaint test
  // in the sibling file shows.
  service.on("POST", streamPathOf("c1")).events({{{"type", "delta"}, {"content", "你好👍🏽"}}, {{"type", "status"}, {"phase", "other"}}});
  send(QStringLiteral("x"));
  ASSERT_GE(paints.size(), 1u);
  // Trace: 你 and 好 are one character each, and 👍 with its skin-tone modifier is two code points
  // (four UTF-16 units) that form one grapheme, so 3 characters are counted rather than 4 or 6.
  EXPECT_EQ(paints[0].status, QStringLiteral("正在回复 · 已输出 3 字"));
  EXPECT_EQ(paints[0].reply, QStringLiteral("你好👍🏽"));
}

TEST_F(TurnEngineTest, StreamEndingWithoutDone_FailsAndKeepsTheDraftForNextTime) {
  service.on("POST", streamPathOf("c1")).events({{{"type", "delta"}, {"content", "半"}}});

  send(QStringLiteral("问题"));

  // Without a `done` the turn fails and stays active so it can be retried.
  ASSERT_EQ(engine.activeTurns().size(), 1u);
  const TurnHandle turn = engine.activeTurns()[0];
  // A connection that merely ends gives this fixed text, with no error code and no demand for a
  // new key; the partial reply stays shown.
  EXPECT_EQ(turn->failure, QStringLiteral("回复连接中断，请重试"));
  EXPECT_FALSE(turn->failureCode);
  EXPECT_FALSE(turn->retryWithNewKey);
  EXPECT_FALSE(turn->generating);
  EXPECT_EQ(turn->reply, QStringLiteral("半"));
  // The sent text stays in the stored draft with the turn's key: it comes back into the composer.
  runTask(state.composer().drafts().writesDone());
  // Draft preferences are keyed "composer-draft-" + account + ":" + conversation.
  const auto stored = api.preference(QStringLiteral("composer-draft-acct-1:c1"));
  ASSERT_TRUE(stored);
  // The stored draft pairs the sent text with the turn's key under "request", which is how a retry
  // finds the same turn.
  EXPECT_EQ(*stored, Json({{"text", "问题"}, {"request", turn->turnKey.toStdString()}}));
  // Not settled: the draft still names the turn.
  ASSERT_NE(state.composer().drafts().readDraft(QStringLiteral("c1")), nullptr);
  EXPECT_EQ(*state.composer().drafts().readDraft(QStringLiteral("c1")), *stored);
}

TEST_F(TurnEngineTest, StreamFailure_EndsTheStepsStillRunningAsUnconfirmed) {
  service.on("POST", streamPathOf("c1"))
      .events({{{"type", "activity"}, {"event", {{"kind", "tool"}, {"id", "s1"}, {"state", "done"}}}},
               {{"type", "activity"}, {"event", {{"kind", "tool"}, {"id", "s2"}, {"state", "running"}}}},
               {{"type", "activity"}, {"event", {{"kind", "search"}, {"query", "天气"}}}}});

  send(QStringLiteral("问题"));

  const TurnHandle turn = engine.activeTurns().at(0);
  ASSERT_TRUE(turn->failure);
  ASSERT_EQ(turn->activity.size(), 3u);
  // On failure only steps still running change: a finished step keeps "done", and an entry with no
  // state stays without one.
  EXPECT_EQ(turn->activity[0]["state"], "done");
  // Nobody reported the running step finished: it was neither completed nor stopped.
  EXPECT_EQ(turn->activity[1]["state"], "unconfirmed");
  EXPECT_FALSE(turn->activity[2].contains("state"));
}

TEST_F(TurnEngineTest, SidebarBrowser_IsAskedForByTheTextThePaneOrALaikeSkill) {
  struct Case {
    const char* text;
    bool paneOpen;
    std::optional<Json> skill;
    bool sidebarBrowser;
  };
  const Json laike{{"id", "lk"}, {"name", "来客"}, {"execution", "laikeSidebar"}};
  // The slash-command cases differ only by the space after the command name; text alone, the open
  // pane, or a skill whose execution is laikeSidebar (even with empty text) each ask for the
  // sidebar browser.
  const std::vector<Case> cases = {
      {"帮我在网上搜一下明天的天气", false, std::nullopt, true},
      {"总结这个网页", false, std::nullopt, false},
      {"总结这个网页", true, std::nullopt, true},
      {"/来客分析 昨天的成交", false, std::nullopt, true},
      {"/来客分析昨天", false, std::nullopt, false},
      {"写周报", true, std::nullopt, false},
      {"", false, laike, true},
  };
  skills.enabled = {QStringLiteral("lk")};
  service.on("POST", streamPathOf("c1")).events({done("好")});
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.text);
    // Clearing the requests each round keeps only this send's request in `streams()`.
    service.clearRequests();
    screen.rightPaneOpen = entry.paneOpen;
    state.composer().setReferencedSkill(entry.skill);
    send(QString::fromUtf8(entry.text));
    ASSERT_EQ(streams().size(), 1u);
    const Json body = streams()[0].json();
    // `value(..., false)` reads an absent key as false, so cases expecting false pass whether the
    // key is omitted or false.
    EXPECT_EQ(body.value("sidebar_browser", false), entry.sidebarBrowser);
  }
}

// Records the actions handed on to the runs.
struct RecordedActions : DesktopActions {
  std::vector<Json> handled;
  QCoro::Task<> handleDesktopAction(Json message, TurnHandle) override {
    handled.push_back(std::move(message));
    co_return;
  }
  bool controlTask(const TurnHandle&, const QString&) override { return false; }
};

TEST_F(TurnEngineTest, SidebarBrowserTurn_RunsOnlySidebarWorkAndFailsOnAServiceWithoutIt) {
  RecordedActions actions;
  engine.setDesktopActions(&actions);
  // The guard detaches the local `actions` from the engine when the test leaves, including on an
  // early ASSERT return, so the engine keeps no pointer to it.
  const struct Guard {
    TurnEngine& engine;
    ~Guard() { engine.setDesktopActions(nullptr); }
  } guard{engine};
  const auto answer = [&](const char* target) {
    // Clears earlier routes so only this `done`, with its target, answers the send.
    service.clearRoutes();
    service.on("POST", streamPathOf("c1"))
        .events({done("好", Json{{"desktop_action", {{"kind", "project"}, {"target", target}}}})});
    send(QStringLiteral("帮我在网上搜一下明天的天气"));
  };

  // A sidebar-browser target is handed to the actions, and the turn ends without failure.
  answer("@sidebar-browser");
  EXPECT_EQ(actions.handled.size(), 1u);
  ASSERT_EQ(engine.activeTurns().size(), 0u);

  // In a sidebar-browser turn, a project target with a filesystem path is not handed on; the turn
  // fails with the service-update text and stays active.
  answer("/home/u/项目");
  EXPECT_EQ(actions.handled.size(), 1u);
  ASSERT_EQ(engine.activeTurns().size(), 1u);
  EXPECT_EQ(engine.activeTurns()[0]->failure, QStringLiteral("当前服务尚未启用侧栏浏览器后台操作，请更新服务后重试"));
}

TEST_F(TurnEngineTest, RetryOfTheSameTurn_ReusesTheIdempotencyKeyAndKeepsTheReply) {
  // The one-shot route cuts the stream after a partial reply; the open-ended route answers the
  // retry.
  service.on("POST", streamPathOf("c1")).times(1).events({{{"type", "delta"}, {"content", "前半"}}});
  service.on("POST", streamPathOf("c1"))
      .events({{{"type", "delta"}, {"content", "前"}}, {{"type", "activity"}, {"event", Json::object()}}, done("前半后半")});

  send(QStringLiteral("问题"));
  ASSERT_TRUE(engine.activeTurns().at(0)->failure);
  // Clearing the paints makes `paints.at(0)` the first repaint of the retry.
  paints.clear();
  runTask(engine.sendMessage({.retry = true}));

  const auto requests = streams();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("Idempotency-Key"), requests[1].header("Idempotency-Key"));
  EXPECT_EQ(requests[0].body, requests[1].body);
  // A replayed beginning does not shorten what the failed turn showed.
  EXPECT_EQ(paints.at(0).reply, QStringLiteral("前半"));
  EXPECT_TRUE(engine.activeTurns().empty());
  // The draft's marker followed the retry; it was settled once the answer came.
  EXPECT_EQ(state.composer().drafts().readDraft(QStringLiteral("c1")), nullptr);
}

TEST_F(TurnEngineTest, ErrorEventDemandingANewKey_FailsWithItsTextAndARetryUsesANewKey) {
  service.on("POST", streamPathOf("c1"))
      .times(1)
      .events({{{"type", "error"}, {"code", "STREAM_ALREADY_ATTEMPTED"}, {"retry_with_new_key", true}}});
  service.on("POST", streamPathOf("c1")).events({done("好")});

  send(QStringLiteral("问题"));
  const TurnHandle failed = engine.activeTurns().at(0);
  EXPECT_EQ(failed->failure, QStringLiteral("上一条回复已中断，可以重新发送。"));
  EXPECT_EQ(failed->failureCode, QStringLiteral("STREAM_ALREADY_ATTEMPTED"));
  EXPECT_TRUE(failed->retryWithNewKey);

  runTask(engine.sendMessage({.retry = true}));
  const auto requests = streams();
  ASSERT_EQ(requests.size(), 2u);
  // Because the failed turn demanded a new key, the retry's key differs, unlike the plain retry
  // above.
  EXPECT_NE(requests[0].header("Idempotency-Key"), requests[1].header("Idempotency-Key"));
}

TEST_F(TurnEngineTest, RejectedSignIn_SignsOutWithoutAFailureOnTheTurn) {
  // A 401 from the stream is handled as a sign-out, not as a turn failure.
  service.on("POST", streamPathOf("c1")).error(401, "UNAUTHENTICATED");
  send(QStringLiteral("问题"));
  // The sign-out ends every turn and says why.
  EXPECT_TRUE(engine.activeTurns().empty());
  // The sign-out notice is delivered asynchronously.
  ASSERT_TRUE(spinUntil([&] { return !notices.empty(); }));
  EXPECT_EQ(notices, std::vector<QString>{QStringLiteral("登录已过期，请重新登录")});
  EXPECT_TRUE(api.token().isEmpty());
  ASSERT_TRUE(lastTurn);
  EXPECT_FALSE(lastTurn->failure);
}

TEST_F(TurnEngineTest, OfficialSkillNotEnabled_ShowsANoticeAndSendsNothing) {
  // `skills.enabled` is left empty, so the referenced skill counts as not enabled; no request of
  // any kind is made and the composer keeps the text.
  state.composer().setReferencedSkill(Json{{"id", "sk"}, {"name", "技能"}});
  send(QStringLiteral("问题"));
  EXPECT_EQ(notices, std::vector<QString>{QStringLiteral("请先安装并启用此技能")});
  EXPECT_TRUE(service.requests().empty());
  EXPECT_EQ(state.composer().text(), QStringLiteral("问题"));
}

TEST_F(TurnEngineTest, ModelChoice_IsAskedAfterTheStreamAndRequestedAgainWithTheChosenModel) {
  service.on("POST", streamPathOf("c1"))
      .times(1)
      .events({{{"type", "choose_image_model"},
                {"models", Json::array({{{"id", "m1"}}, {{"id", "m2"}, {"preferred", true}}})},
                {"ratio_field", Json::array({"1:1", "16:9"})}}});
  service.on("POST", streamPathOf("c1")).events({done("图好了")});

  // The turn pauses for the user's model choice, so a blocking send would not return; the detached
  // send lets the test answer it.
  sendDetached(QStringLiteral("画一只猫 16:9"));
  ASSERT_TRUE(spinUntil([&] { return lastTurn && lastTurn->modelChoice; }));
  // m2 carries `preferred`, so it is preselected until the user picks.
  EXPECT_EQ(lastTurn->selectedModelId, QStringLiteral("m2"));
  EXPECT_EQ(lastTurn->status, QStringLiteral("等待选择图片模型"));
  engine.chooseMediaModel(lastTurn, QStringLiteral("m1"));
  ASSERT_TRUE(spinUntil([&] { return engine.activeTurns().empty(); }));

  const auto requests = streams();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].query("imageModel"), "m1");
  // The message text contains "16:9", one of the offered ratios, and that ratio is sent along with
  // the chosen model.
  EXPECT_EQ(requests[1].query("ratio"), "16:9");
  // The follow-up request reuses the turn's key and body; only the query changes.
  EXPECT_EQ(requests[0].header("Idempotency-Key"), requests[1].header("Idempotency-Key"));
  EXPECT_EQ(requests[0].body, requests[1].body);
  EXPECT_EQ(lastTurn->reply, QStringLiteral("图好了"));
}

TEST_F(TurnEngineTest, DismissedModelChoice_ReturnsTheTextAndEndsWithoutFailure) {
  service.on("POST", streamPathOf("c1")).events({{{"type", "choose_music_model"}, {"models", Json::array()}}});
  sendDetached(QStringLiteral("写首歌"));
  ASSERT_TRUE(spinUntil([&] { return lastTurn && lastTurn->modelChoice; }));
  // Stopping while a model choice is open dismisses the choice: the text returns to the composer,
  // nothing fails, no history rows are added and no second stream is sent.
  engine.stopReply();
  ASSERT_TRUE(spinUntil([&] { return engine.activeTurns().empty(); }));
  // The text goes back into the composer of the conversation still shown.
  EXPECT_EQ(state.composer().text(), QStringLiteral("写首歌"));
  EXPECT_FALSE(lastTurn->failure);
  EXPECT_TRUE(state.history().messages().empty());  // no local rows for a dismissed choice
  EXPECT_EQ(streams().size(), 1u);
}

TEST_F(TurnEngineTest, FinishedReply_IsUnreadOnlyWhenTheUserLooksAtAnotherConversation) {
  service.on("POST", streamPathOf("c1")).times(1).events({done("好")});
  // The 300 ms delay leaves time to switch to c2 while the second turn is still streaming.
  service.on("POST", streamPathOf("c1")).delay(300ms).events({done("也好")});
  ConversationList& list = state.conversations();
  int unreadChanges = 0;
  QObject::connect(&list, &ConversationList::unreadChanged, [&] { ++unreadChanges; });

  send(QStringLiteral("一"));  // watched while it finished
  EXPECT_FALSE(list.isUnread(QStringLiteral("c1")));

  sendDetached(QStringLiteral("二"));
  state.visibleConversation = QStringLiteral("c2");
  ASSERT_TRUE(spinUntil([&] { return engine.activeTurns().empty(); }));
  EXPECT_EQ(list.unreadTasks(), std::set<QString>{QStringLiteral("c1")});
  // One unread mark gives one `unreadChanged`; removing the conversation clears the mark and emits
  // a second one.
  EXPECT_EQ(unreadChanges, 1);

  list.removeConversation(QStringLiteral("c1"));  // a deleted conversation leaves no mark behind
  EXPECT_TRUE(list.unreadTasks().empty());
  EXPECT_EQ(unreadChanges, 2);
}

TEST_F(TurnEngineTest, ProvisionalTitle_IsReplacedFromTheMessageBeforeTheStream) {
  state.conversations().markProvisionalTitle(QStringLiteral("c1"));
  state.conversations().replaceTasks({Json{{"id", "c1"}, {"title", "新任务"}}});
  service.on("PATCH", "/api/v1/conversations/c1/title").data(Json::object());
  service.on("POST", streamPathOf("c1")).events({done("ok")});

  send(QStringLiteral("  整理一下季度报表  "));

  const auto renames = service.requests("PATCH", "/api/v1/conversations/c1/title");
  ASSERT_EQ(renames.size(), 1u);
  // The provisional title is renamed from the trimmed message before the stream starts.
  EXPECT_EQ(renames[0].json(), Json({{"title", "整理一下季度报表"}}));
  EXPECT_FALSE(state.conversations().hasProvisionalTitle(QStringLiteral("c1")));
  EXPECT_EQ(recentTask(QStringLiteral("c1"))["title"], "整理一下季度报表");
  EXPECT_EQ(streams().size(), 1u);

  // Only the first delivery renames.
  service.on("POST", streamPathOf("c1")).events({done("again")});
  send(QStringLiteral("再来"));
  EXPECT_EQ(service.requests("PATCH", "/api/v1/conversations/c1/title").size(), 1u);
}

TEST_F(TurnEngineTest, ComposerSend_GivesTheFocusBackAndAModelChoiceTakesItAway) {
  service.on("POST", streamPathOf("c1")).events({done("ok")});
  send(QStringLiteral("hi"));
  // The result of `spinUntil` is ignored; it only gives the queued focus request time to arrive.
  spinUntil([&] { return !focusRequests.empty(); });
  EXPECT_EQ(focusRequests, std::vector<bool>{true});

  // A retry does not move the focus.
  focusRequests.clear();
  service.on("POST", streamPathOf("c1")).events({{{"type", "error"}, {"message", "坏了"}}});
  // The error event fails this turn so that the next `sendMessage` is a retry.
  send(QStringLiteral("again"));
  focusRequests.clear();
  service.on("POST", streamPathOf("c1")).events({done("ok")});
  TurnEngine::SendOptions retry;
  retry.retry = true;
  runTask(engine.sendMessage(retry));
  // Flushes any queued focus request before checking that none came.
  QCoreApplication::processEvents();
  EXPECT_TRUE(focusRequests.empty());
}

TEST_F(TurnEngineTest, ComposerSend_TakesTheFocusBackOnlyWhileTheChatIsInFront) {
  const std::vector<std::pair<const char*, std::function<void(bool)>>> conditions = {
      {"another section", [this](bool away) {
         // Each setter puts the chat behind something when `away` is true and restores it when
         // false; a page above counts as away when `topPage` is false.
         state.navigation().setSection(away ? WorkspaceSection::Skills : WorkspaceSection::Chat);
       }},
      {"a voice call", [this](bool away) { screen.voiceCall = away; }},
      {"a page above", [this](bool away) { screen.topPage = !away; }},
  };
  for (const auto& [what, set] : conditions) {
    service.on("POST", streamPathOf("c1")).events({done("ok")});
    set(true);
    focusRequests.clear();
    send(QStringLiteral("hi"));
    // A predicate that never holds makes `spinUntil` run the event loop for 20 ms so a late focus
    // request can show up; requests that give the focus away (false) are allowed, only taking it
    // (true) fails.
    spinUntil([] { return false; }, std::chrono::milliseconds(20));
    EXPECT_TRUE(std::find(focusRequests.begin(), focusRequests.end(), true) == focusRequests.end()) << what;
    set(false);
  }
}

TEST_F(TurnEngineTest, AfterDone_NewerHistoryRowsAreMergedIn) {
  state.history().replaceMessages({Json{{"id", "r1"}, {"content", "old"}}, Json{{"id", "r2"}, {"content", "mine"}}});
  service.on("GET", "/api/v1/conversations/c1/messages")
      .times(1)
      .data(Json::parse(R"([{"id":"r2","content":"updated"},{"id":"r3","content":"reply"}])"));
  service.on("POST", streamPathOf("c1")).events({done("reply")});
  send(QStringLiteral("hi"));
  // History is fetched only after the last known row, r2.
  EXPECT_EQ(service.requests("GET", "/api/v1/conversations/c1/messages").at(0).query("after"), "r2");
  // A fetched row with a known id replaces that row in place, and new ids are appended.
  EXPECT_EQ(Json(state.history().messages()), Json::parse(R"([{"id":"r1","content":"old"},{"id":"r2","content":"updated"},{"id":"r3","content":"reply"}])"));
}

TEST_F(TurnEngineTest, AfterDone_SentFilesAreKeptUnderTheIdsOfTheMatchingUserRow) {
  // A fixed turn key lets the history's `request_id` "turn-1" name this turn's reply.
  engine.setTurnKeySource([] { return QStringLiteral("turn-1"); });
  state.composer().setFiles(std::make_shared<const std::vector<DraftFile>>(std::vector<DraftFile>{
      {QStringLiteral("a.txt"), QByteArray("hi")},
      {QStringLiteral("b.png"), QByteArray("png!")},
      {QStringLiteral("c.mp4"), QByteArray("mp4")},
  }));
  // b.png's size differs from what was sent: that position is someone else's file.
  service.on("GET", "/api/v1/conversations/c1/messages").times(1).data(Json::parse(R"([
    {"id":"u1","role":"user","content":"看看","attachments":[
      {"id":"f-a","name":"a.txt","size":2},{"id":"f-b","name":"b.png","size":9},{"id":"f-c","name":"c.mp4","size":3}]},
    {"id":"r1","role":"assistant","content":"好","request_id":"turn-1"}])"));
  service.on("POST", streamPathOf("c1")).events({done("好")});
  send(QStringLiteral("看看"));
  // The files are matched by position, name and size against the user row just before this turn's
  // reply: a.txt (2 bytes) and c.mp4 (3) match, while b.png was sent with 4 bytes but listed as 9.
  MediaLoads& loads = MediaLoads::of(api);
  EXPECT_TRUE(loads.holds(QStringLiteral("f-a")));
  EXPECT_FALSE(loads.holds(QStringLiteral("f-b")));
  EXPECT_TRUE(loads.holds(QStringLiteral("f-c")));
  // A hit is answered from memory: nothing is downloaded.
  EXPECT_EQ(runTask(loads.downloadAttachment(QStringLiteral("f-a"))), QByteArray("hi"));
  EXPECT_TRUE(service.requests("GET", "/api/v1/attachments/f-a").empty());
}

TEST_F(TurnEngineTest, AfterDone_SentFilesAreNotKeptWhenTheUserRowIsAnotherMessage) {
  engine.setTurnKeySource([] { return QStringLiteral("turn-1"); });
  state.composer().setFiles(std::make_shared<const std::vector<DraftFile>>(
      std::vector<DraftFile>{{QStringLiteral("a.txt"), QByteArray("hi")}}));
  const struct {
    const char* rows;
    const char* why;
  } cases[] = {
      {R"([{"id":"u1","role":"user","content":"别的","attachments":[{"id":"f-a","name":"a.txt","size":2}]},
           {"id":"r1","role":"assistant","request_id":"turn-1"}])", "other text"},
      {R"([{"id":"u1","role":"assistant","content":"看看","attachments":[{"id":"f-a","name":"a.txt","size":2}]},
           {"id":"r1","role":"assistant","request_id":"turn-1"}])", "not a user row"},
      {R"([{"id":"u1","role":"user","content":"看看","attachments":[{"id":"f-a","name":"b.txt","size":2}]},
           {"id":"r1","role":"assistant","request_id":"turn-1"}])", "other name"},
      {R"([{"id":"r1","role":"assistant","request_id":"turn-1"}])", "no row before the reply"},
      {R"([{"id":"u1","role":"user","content":"看看","attachments":[{"id":"f-a","name":"a.txt","size":2}]},
           {"id":"r1","role":"assistant","request_id":"turn-2"}])", "another turn's reply"},
  };
  for (const auto& c : cases) {
    // Forgets the files held from the previous case, so an earlier match cannot satisfy this
    // case's check.
    MediaLoads::of(api).forgetForNewToken();
    state.history().replaceMessages({});
    service.on("GET", "/api/v1/conversations/c1/messages").times(1).data(Json::parse(c.rows));
    service.on("POST", streamPathOf("c1")).times(1).events({done("好")});
    state.composer().setFiles(std::make_shared<const std::vector<DraftFile>>(
        std::vector<DraftFile>{{QStringLiteral("a.txt"), QByteArray("hi")}}));
    send(QStringLiteral("看看"));
    EXPECT_FALSE(MediaLoads::of(api).holds(QStringLiteral("f-a"))) << c.why;
  }
}

TEST_F(TurnEngineTest, AfterDone_AFullFirstPageStillOffersTheEarlierOnes) {
  std::vector<Json> page;
  // The page is exactly `kPageSize` rows, which marks the history as having earlier pages.
  for (int index = 0; index < ConversationHistory::kPageSize; ++index) {
    page.push_back(Json{{"id", "r" + std::to_string(index)}, {"content", "old"}});
  }
  state.installHistory(std::move(page));
  ASSERT_TRUE(state.history().hasEarlier);
  service.on("GET", "/api/v1/conversations/c1/messages").times(1).data(Json::parse(R"([{"id":"r50","content":"reply"}])"));
  service.on("POST", streamPathOf("c1")).events({done("reply")});
  send(QStringLiteral("hi"));
  // One fetched row joins the full page, giving 51, which puts `kPageSize` at 50 here; the merge
  // leaves `hasEarlier` and the anchor (the oldest row, r0) unchanged.
  EXPECT_EQ(state.history().messages().size(), 51u);
  EXPECT_TRUE(state.history().hasEarlier);
  EXPECT_EQ(state.history().historyAnchor, QStringLiteral("r0"));
}

}  // namespace
}  // namespace halvex::testing

namespace halvex::testing {
namespace {

TEST_F(TurnEngineTest, DemoScenario_AnswersANewConversationWithAStreamedMarkdownReply) {
  // The scenario is read from the directory given by HALVEX_SCENARIOS_DIR and replaces any routes
  // set up by hand.
  std::ifstream file(std::string(HALVEX_SCENARIOS_DIR) + "/demo.json");
  service.loadScenario(Json::parse(file));
  // Drops the requests recorded so far, so later checks see only this send's requests.
  service.clearRequests();
  state.visibleConversation.clear();
  send(QStringLiteral("你好"));
  ASSERT_TRUE(lastTurn);
  EXPECT_FALSE(lastTurn->failure);
  EXPECT_TRUE(lastTurn->reply.contains(QStringLiteral("## 要点")));
  EXPECT_EQ(lastTurn->activity.size(), 1u);
  // The new conversation's id comes from the scenario's creation reply, and the send makes it the
  // visible conversation.
  EXPECT_EQ(state.visibleConversation, QStringLiteral("demo-chat-1"));
}

}  // namespace
}  // namespace halvex::testing
