// The scheduled-task page's state against the scripted test service: loads that never overlap
// and drop late answers, one user operation at a time, batches strictly in order that stop at
// the first failure, the editor's save as create or update, the runs of every task, and a fresh
// state for a new token.

#include <gtest/gtest.h>

#include "app/core/api/api_client.h"
#include "app/core/async/detached.h"
#include "app/features/schedules/scheduled_tasks_state.h"
#include "tests/service/test_service.h"
#include "tests/support/coro_test.h"
#include "tests/support/service_fixture.h"
#include "tests/support/signed_in_api.h"

namespace halvex::testing {
namespace {

using namespace std::chrono_literals;

// manual_at is null, so no task starts out waiting for a manual run.
Json task(const std::string& id, bool enabled, const std::string& title, const std::string& repeat = "daily") {
  return Json{{"id", id},
              {"spec", {{"title", title}, {"prompt", "内容 " + title}, {"repeat", repeat}, {"time", "09:00"}}},
              {"enabled", enabled},
              {"next_at", nullptr},
              {"manual_at", nullptr},
              {"conversation_id", "conv-" + id}};
}

// Returns false when no listed task has the id.
bool isWaitingToRunIn(const std::vector<Json>& tasks, const char* id) {
  for (const Json& listed : tasks) {
    if (scheduled_tasks::taskId(listed) == QLatin1String(id)) return scheduled_tasks::isWaitingToRun(listed);
  }
  return false;
}

class ScheduledTasksStateTest : public ScriptedServiceTest {
 protected:
  void SetUp() override { signInApi(service, api); }

  // Every screen hook is replaced with a recorder before start(). Delete confirmation records the
  // count and answers confirmAnswer, and the editor records its request and answers editorAnswer.
  std::unique_ptr<ScheduledTasksState> openState(std::chrono::milliseconds period = ScheduledTasksState::kReloadPeriod) {
    auto state = std::make_unique<ScheduledTasksState>(
        api, [] { return std::vector<Json>{Json{{"id", "m1"}, {"display_name", "模型一"}}}; },
        [] { return QStringLiteral("m1"); }, period);
    state->screens.confirmDelete = [this](int count) -> QCoro::Task<bool> {
      confirmations.push_back(count);
      co_return confirmAnswer;
    };
    state->screens.showMessage = [this](const QString& message) { messages.push_back(message); };
    state->screens.showHistory = [this](std::vector<Json> runs) -> QCoro::Task<> {
      shownRuns = std::move(runs);
      co_return;
    };
    state->screens.openEditor = [this](ScheduledTaskEditorRequest request) -> QCoro::Task<std::optional<Json>> {
      editorRequests.push_back(request);
      co_return editorAnswer;
    };
    state->start();
    return state;
  }

  // Keeps only non-GET requests whose path starts with the scheduled-task prefix (rfind at 0 is a
  // prefix test), leaving out the list loads.
  std::vector<RecordedRequest> taskRequests() const {
    std::vector<RecordedRequest> found;
    for (const RecordedRequest& request : service.requests()) {
      if (request.path.rfind("/api/v1/scheduled-tasks", 0) == 0 && request.method != "GET") found.push_back(request);
    }
    return found;
  }

  // Counts passed to each delete confirmation, in order.
  std::vector<int> confirmations;
  bool confirmAnswer = true;
  std::vector<QString> messages;
  std::vector<Json> shownRuns;
  std::vector<ScheduledTaskEditorRequest> editorRequests;
  // Empty means the editor was closed without saving.
  std::optional<Json> editorAnswer;
};

// A malformed answer and a failed request give different messages. Both keep the lists already
// shown, and the next good load clears the message.
TEST_F(ScheduledTasksStateTest, LoadShowsTheAnswer_AFailedLoadKeepsTheListsAndSaysWhy) {
  service.playScheduledTasks(Json::array({task("t1", true, "早报"), task("t2", false, "晚报")}),
                             Json::array({Json{{"spec", {{"title", "英语新闻"}, {"prompt", "读新闻"}}}}}));
  auto state = openState();
  ASSERT_TRUE(spinUntil([&] { return state->isLoaded(); }));
  EXPECT_EQ(state->tasks().size(), 2u);
  EXPECT_EQ(state->presets().size(), 1u);
  EXPECT_EQ(state->enabledCount(), 1);

  // A record with a mistyped member fails the whole answer: the lists stay as they were.
  service.on("GET", "/api/v1/scheduled-tasks").data(Json{{"tasks", Json::array({Json{{"id", 5}, {"spec", Json::object()}}})}}).times(1);
  // The one-time route answers only this load with a record whose id is a number.
  runTask(state->load());
  EXPECT_EQ(state->errorText(), QStringLiteral("任务列表暂时无法加载"));
  EXPECT_EQ(state->tasks().size(), 2u);

  // Fails the next scheduled-task request, so only this load is refused.
  service.failScheduledTaskRequest(1);
  runTask(state->load());
  EXPECT_EQ(state->errorText(), QStringLiteral("请求失败，请稍后重试"));
  EXPECT_EQ(state->tasks().size(), 2u);

  runTask(state->load());
  EXPECT_TRUE(state->errorText().isEmpty());
}

TEST_F(ScheduledTasksStateTest, ReloadTicksNeverOverlapARunningLoad) {
  service.playScheduledTasks(Json::array({task("t1", true, "早报")}));
  service.delayScheduledTasks(300ms);
  auto state = openState(40ms);
  spinUntil([] { return false; }, 1300ms);
  state->close();
  const auto lists = service.requests("GET", "/api/v1/scheduled-tasks");
  // With a tick every 40 ms and answers taking 300 ms, overlapping loads would send about thirty.
  EXPECT_GE(lists.size(), 2u);
  // 1300 ms at 300 ms per answer allows about four loads in a row. Ticks that come during a load
  // are skipped, not queued.
  EXPECT_LE(lists.size(), 5u);
}

// The page closes before the 200 ms answer arrives. That answer is dropped, so nothing is loaded
// and no load stays running.
TEST_F(ScheduledTasksStateTest, AnswersAfterThePageClosedAreDropped) {
  service.playScheduledTasks(Json::array({task("t1", true, "早报")}));
  service.delayScheduledTasks(200ms);
  auto state = openState();
  state->close();
  spinUntil([] { return false; }, 500ms);
  EXPECT_FALSE(state->isLoaded());
  EXPECT_TRUE(state->tasks().empty());
  EXPECT_FALSE(state->isLoading());
}

// Twenty deletes are confirmed once. They are sent one at a time from t1, and the seventh fails.
// The failed t7 and all later ids stay selected, one message is shown, batch mode stays on, and
// the list reloads with t1 to t6 gone.
TEST_F(ScheduledTasksStateTest, BatchOfTwentyStopsAtTheSeventhFailure_InOrder_TheRestStaySelected) {
  Json tasks = Json::array();
  QStringList ids;
  for (int i = 1; i <= 20; ++i) {
    tasks.push_back(task("t" + std::to_string(i), true, "任务" + std::to_string(i)));
    ids.append(QStringLiteral("t%1").arg(i));
  }
  service.playScheduledTasks(tasks);
  auto state = openState();
  ASSERT_TRUE(spinUntil([&] { return state->isLoaded(); }));
  state->setBatchMode(true);
  state->selectAllShown();
  ASSERT_EQ(state->selection(), ids);

  service.clearRequests();
  service.failScheduledTaskRequest(7);
  runTask(state->change(state->selection(), QStringLiteral("delete")));

  EXPECT_EQ(confirmations, std::vector<int>{20});
  const auto sent = taskRequests();
  ASSERT_EQ(sent.size(), 7u);
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(sent[i].method, "DELETE");
    EXPECT_EQ(sent[i].path, "/api/v1/scheduled-tasks/t" + std::to_string(i + 1));
  }
  EXPECT_EQ(state->selection(), ids.mid(6));
  EXPECT_EQ(messages, std::vector<QString>{QStringLiteral("请求失败，请稍后重试")});
  EXPECT_TRUE(state->batchMode());
  EXPECT_FALSE(state->isBusy());
  // Reloaded after the batch: the first six are gone, the others as they were.
  EXPECT_EQ(state->tasks().size(), 14u);
  EXPECT_EQ(QString::fromStdString(state->tasks().front()["id"].get<std::string>()), QStringLiteral("t7"));
}

// Enable and pause send the new "enabled" value, and run posts with no body. The declined delete
// sends nothing, so three requests in all.
TEST_F(ScheduledTasksStateTest, SwitchAndRunSendTheirBodies_CancelledDeleteSendsNothing_BusyIgnoresAnother) {
  service.playScheduledTasks(Json::array({task("t1", false, "早报"), task("t/2", true, "晚报")}));
  auto state = openState();
  ASSERT_TRUE(spinUntil([&] { return state->isLoaded(); }));
  service.clearRequests();

  runTask(state->change({QStringLiteral("t1")}, QStringLiteral("enable")));
  runTask(state->change({QStringLiteral("t/2")}, QStringLiteral("pause")));
  runTask(state->change({QStringLiteral("t1")}, QStringLiteral("run")));
  confirmAnswer = false;
  runTask(state->change({QStringLiteral("t1")}, QStringLiteral("delete")));

  const auto sent = taskRequests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].path, "/api/v1/scheduled-tasks/t1/enabled");
  EXPECT_EQ(sent[0].json(), (Json{{"enabled", true}}));
  // An id is one path segment, whatever it holds.
  EXPECT_EQ(sent[1].target, "/api/v1/scheduled-tasks/t%2F2/enabled");
  EXPECT_EQ(sent[1].json(), (Json{{"enabled", false}}));
  EXPECT_EQ(sent[2].path, "/api/v1/scheduled-tasks/t1/run");
  EXPECT_TRUE(sent[2].body.empty());
  EXPECT_TRUE(isWaitingToRunIn(state->tasks(), "t1"));

  // While one operation runs, another does nothing.
  service.delayScheduledTasks(200ms);
  // With answers delayed 200 ms, the first change is still running when the second is asked for.
  // The second sends nothing.
  service.clearRequests();
  auto first = state->change({QStringLiteral("t1")}, QStringLiteral("pause"));
  EXPECT_TRUE(state->isBusy());
  runTask(state->change({QStringLiteral("t/2")}, QStringLiteral("enable")));
  runTask(std::move(first));
  ASSERT_EQ(taskRequests().size(), 1u);
  EXPECT_EQ(taskRequests()[0].path, "/api/v1/scheduled-tasks/t1/enabled");
}

// A preset opens a new task and saves with POST. A listed task opens for editing and sends the
// edited spec, unchanged, with PUT to its id. Closing without an answer sends nothing.
TEST_F(ScheduledTasksStateTest, EditorSavesAPresetWithCreateAndATaskWithUpdate_NothingWithoutAnAnswer) {
  const Json preset{{"spec", {{"title", "英语新闻"}, {"prompt", "读新闻"}, {"repeat", "daily"}}}};
  service.playScheduledTasks(Json::array({task("t1", true, "早报")}), Json::array({preset}));
  service.on("GET", "/api/v1/catalog/skills").data(Json::array({Json{{"id", "s1"}, {"name", "技能"}, {"executable", true}}}));
  auto state = openState();
  ASSERT_TRUE(spinUntil([&] { return state->isLoaded(); }));
  service.clearRequests();

  editorAnswer = Json{{"title", "英语新闻"}, {"prompt", "读新闻"}, {"model", "m1"}, {"skill", nullptr}};
  runTask(state->edit(std::nullopt, preset));
  Json edited = *editorAnswer;
  edited["title"] = "早报二";
  editorAnswer = edited;
  runTask(state->edit(state->tasks().front(), std::nullopt));
  editorAnswer.reset();
  runTask(state->edit(std::nullopt, std::nullopt));

  ASSERT_EQ(editorRequests.size(), 3u);
  EXPECT_EQ(editorRequests[0].spec, preset["spec"]);
  EXPECT_FALSE(editorRequests[0].editing);
  EXPECT_TRUE(editorRequests[1].editing);
  EXPECT_EQ(editorRequests[1].spec["title"], "早报");
  EXPECT_EQ(editorRequests[2].spec, Json::object());
  EXPECT_EQ(editorRequests[0].defaultModel, QStringLiteral("m1"));
  EXPECT_EQ(editorRequests[0].skills.size(), 1u);
  const auto sent = taskRequests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].path, "/api/v1/scheduled-tasks");
  EXPECT_EQ(sent[0].json()["title"], "英语新闻");
  EXPECT_EQ(sent[1].method, "PUT");
  EXPECT_EQ(sent[1].path, "/api/v1/scheduled-tasks/t1");
  EXPECT_EQ(sent[1].json(), edited);

  // A failed skill catalogue opens no editor and says why.
  service.clearRoutes();
  // With the skill catalogue failing, no editor opens and one message explains why.
  service.on("GET", "/api/v1/catalog/skills").error(503, "UNAVAILABLE");
  runTask(state->edit(std::nullopt, std::nullopt));
  EXPECT_EQ(editorRequests.size(), 3u);
  EXPECT_EQ(messages.size(), 1u);
}

// One task's history lists its runs newest first. Results merge every task's runs newest first,
// June 2, June 1, then May 30, and add each task's title and conversation id.
TEST_F(ScheduledTasksStateTest, HistoryAndResultsOfEveryTaskNewestFirst) {
  service.playScheduledTasks(
      Json::array({task("t1", true, "早报"), task("t2", true, "晚报")}), Json::array(),
      Json{{"t1", Json::array({Json{{"status", "成功"}, {"detail", "a"}, {"finished_at", "2026-06-01T08:00:00Z"}}})},
           {"t2", Json::array({Json{{"status", "失败"}, {"detail", "b"}, {"finished_at", "2026-06-02T08:00:00Z"}},
                               Json{{"status", "成功"}, {"detail", "c"}, {"finished_at", "2026-05-30T08:00:00Z"}}})}});
  auto state = openState();
  ASSERT_TRUE(spinUntil([&] { return state->isLoaded(); }));

  runTask(state->history(state->tasks()[1]));
  ASSERT_EQ(shownRuns.size(), 2u);
  EXPECT_EQ(shownRuns[0]["detail"], "b");

  // Results load on their own, so the check waits until they are there.
  state->showResults(true);
  ASSERT_TRUE(spinUntil([&] { return state->results().has_value(); }));
  const auto& results = *state->results();
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0]["detail"], "b");
  EXPECT_EQ(results[0]["title"], "晚报");
  EXPECT_EQ(results[0]["conversation"], "conv-t2");
  EXPECT_EQ(results[1]["detail"], "a");
  EXPECT_EQ(results[2]["detail"], "c");

  // A failed results load sets resultsFailed.
  service.failScheduledTaskRequest(1);
  state->showResults(true);
  ASSERT_TRUE(spinUntil([&] { return state->resultsFailed(); }));
}

// Select-all takes only the shown tasks. Filters combine status and repeat rule. Search covers the
// prompt regardless of case, so "内容 MORN" finds t1's "内容 Morning". Leaving batch mode clears the
// selection.
TEST_F(ScheduledTasksStateTest, FiltersSearchAndSelectAllOfTheShownTasks) {
  service.playScheduledTasks(Json::array({task("t1", true, "Morning", "weekly"), task("t2", false, "晚报"),
                                          task("t3", false, "周报", "weekly")}));
  auto state = openState();
  ASSERT_TRUE(spinUntil([&] { return state->isLoaded(); }));
  const auto shownIds = [&] {
    QStringList ids;
    for (const Json& shown : state->shownTasks()) ids.append(scheduled_tasks::taskId(shown));
    return ids;
  };
  state->statusFilter = QStringLiteral("已暂停");
  EXPECT_EQ(shownIds(), (QStringList{"t2", "t3"}));
  state->setBatchMode(true);
  state->selectAllShown();
  EXPECT_EQ(state->selection(), (QStringList{"t2", "t3"}));
  state->repeatFilter = QStringLiteral("weekly");
  EXPECT_EQ(shownIds(), (QStringList{"t3"}));
  state->statusFilter = QStringLiteral("全部");
  state->repeatFilter.clear();
  state->searchText = QStringLiteral("内容 MORN");  // found only in the prompt, in another case
  EXPECT_EQ(shownIds(), (QStringList{"t1"}));
  state->setBatchMode(false);
  EXPECT_TRUE(state->selection().isEmpty());
}

// A token change empties the tasks and selection, leaves batch mode and resets the status filter
// to "全部". The slow answer from the old sign-in is dropped, and the next load uses the new token.
TEST_F(ScheduledTasksStateTest, ANewTokenStartsAFreshStateAndDropsTheOldAnswers) {
  service.playScheduledTasks(Json::array({task("t1", true, "早报")}));
  auto state = openState();
  ASSERT_TRUE(spinUntil([&] { return state->isLoaded(); }));
  state->setBatchMode(true);
  state->toggleSelected(QStringLiteral("t1"));
  state->statusFilter = QStringLiteral("已暂停");

  // A load of the old sign-in is still on its way when the token changes.
  service.delayScheduledTasks(300ms);
  // Waiting for the request proves the old load is already on its way before the token changes.
  service.clearRequests();
  startDetached(state->load());
  ASSERT_TRUE(service.waitForRequest("/api/v1/scheduled-tasks").has_value());
  service.playScheduledTasks(Json::array({task("t9", true, "新账号的任务")}));
  // saveToken is what resets the state; the checks below run right after it, before any new load
  // finishes.
  runTask(api.saveToken(QStringLiteral("token-2")));
  EXPECT_TRUE(state->tasks().empty());
  EXPECT_TRUE(state->selection().isEmpty());
  EXPECT_FALSE(state->batchMode());
  EXPECT_EQ(state->statusFilter, QStringLiteral("全部"));
  ASSERT_TRUE(spinUntil([&] { return state->isLoaded(); }));
  ASSERT_EQ(state->tasks().size(), 1u);
  EXPECT_EQ(scheduled_tasks::taskId(state->tasks()[0]), QStringLiteral("t9"));
  const auto lists = service.requests("GET", "/api/v1/scheduled-tasks");
  // The last list request carries the new token, so t9 came from the new sign-in.
  EXPECT_EQ(lists.back().header("Authorization"), std::optional<std::string>("Bearer token-2"));
}

}  // namespace
}  // namespace halvex::testing
