/*
 * Tests DesktopRuns::handleDesktopAction for single desktop actions (directory listing, folder,
 * app, browser) against the scripted TestService. Each action first posts a claim and stops there
 * if the service does not grant it. It then asks the scripted prompts and posts one or more result
 * bodies. The fixture's run wraps a kind and target into a reply message, runs the task to
 * completion and turns an ApiFailure into its message. An empty string means the action finished
 * without failing the turn.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <deque>

#include "app/core/api/api_client.h"
#include "app/core/api/api_failure.h"
#include "app/features/runs/desktop_runs.h"
#include "tests/features/runs/project_run_fixture.h"
#include "tests/service/test_service.h"
#include "tests/support/coro_test.h"
#include "tests/support/scoped_environment.h"

namespace halvex::runs {
namespace {

class SimpleActionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.isValid());
    root_ = QDir(folder_.path()).canonicalPath();
    // Every request below goes through an ApiClient that is signed in to the test service.
    halvex::testing::signInApi(service_, api_);
    turn_ = std::make_shared<ChatTurn>(QStringLiteral("conv-1"), QStringLiteral("turn-key-1"), QStringLiteral("看看目录"),
                                       noDraftFiles(), QStringLiteral("halvex-pro"));
  }
  // Returns the ApiFailure message, or an empty string when the action completes; other exceptions
  // still reach the test.
  QString run(const char* kind, const QString& target) {
    const Json message{{"id", "msg-1"}, {"desktop_action", {{"kind", kind}, {"target", target.toStdString()}}}};
    try {
      runTask(runs_.handleDesktopAction(message, turn_));
    } catch (const ApiFailure& failure) {
      return failure.message();
    }
    return QString();
  }
  std::vector<Json> results() const {
    std::vector<Json> bodies;
    for (const auto& request : service_.requests("POST", kAction + "/result")) bodies.push_back(request.json());
    return bodies;
  }
  // Creates every missing folder on the path under the root.
  void make(const QString& relative) const { QDir().mkpath(QDir(root_).filePath(relative)); }

  QTemporaryDir folder_;
  QTemporaryDir appData_;
  halvex::testing::ScopedEnvironment localAppData_{"LOCALAPPDATA", appData_.path()};
  QString root_;
  TestService service_;
  ApiClient api_{QUrl(QString::fromStdString(service_.baseUrl()))};
  ScriptedPrompts prompts_;
  TurnHandle turn_;
  // Shown, conv-1 visible and every turn active, so no action here ever waits for its
  // conversation.
  DesktopRuns runs_{api_,
                    RunWorkspace{.isShown = [] { return true; },
                                 .visibleConversation = [] { return QStringLiteral("conv-1"); },
                                 .isActive = [](const TurnHandle&) { return true; },
                                 .refresh = [](const TurnHandle&) {}},
                    prompts_};
};

// The first result offers 2024 and 2025; the service picks 2024, whose listing is added to the
// detail, and its final null ends the listing.
TEST_F(SimpleActionTest, ListingReadsTheSubdirectoriesTheServiceChoosesFromItsOffer) {
  make(QStringLiteral("reports/2024"));
  make(QStringLiteral("reports/2025"));
  // The temporary QFile creates an empty q1.txt and closes it at the end of the statement.
  QFile(QDir(root_).filePath(QStringLiteral("reports/2024/q1.txt"))).open(QIODevice::WriteOnly);
  const QString start = root_ + QStringLiteral("/reports");
  service_.on("POST", kAction + "/claim").data(Json{{"granted", true}});
  // Only the first result post gets this answer; the second post falls to the next handler, whose
  // null ends the listing.
  service_.on("POST", kAction + "/result").times(1).data(Json{{"next_directory", (start + "/2024").toStdString()}});
  service_.on("POST", kAction + "/result").data(Json{{"next_directory", nullptr}});

  EXPECT_EQ(run("list_directory", start), QString());

  ASSERT_EQ(prompts_.details.size(), 1u);
  // A single approval is asked for the whole listing: the start folder plus a line saying
  // subdirectories may be included.
  EXPECT_EQ(prompts_.details.front(), start + QStringLiteral("\n包括回答此问题所需的子目录清单"));
  const auto bodies = results();
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0]["state"], "completed");
  EXPECT_EQ(bodies[0]["detail"], (start + "\n[目录] 2024\n[目录] 2025").toStdString());
  EXPECT_EQ(bodies[0]["directories"], Json::array({(start + "/2024").toStdString(), (start + "/2025").toStdString()}));
  EXPECT_EQ(bodies[1]["detail"],
            (start + "\n[目录] 2024\n[目录] 2025\n\n" + start + "/2024\n[文件] q1.txt").toStdString());
  // The directory already read is dropped from the offer, leaving only 2025.
  EXPECT_EQ(bodies[1]["directories"], Json::array({(start + "/2025").toStdString()}));
  // The trace shows the listing as one finished step.
  ASSERT_EQ(turn_->activity.size(), 1u);
  EXPECT_EQ(turn_->activity.front()["label"], "读取目录清单");
  EXPECT_EQ(turn_->activity.front()["state"], "done");
}

// /etc was never offered, so the turn fails with the invalid-subdirectory message after the first
// result.
TEST_F(SimpleActionTest, ServiceNamingAnUnofferedDirectoryFailsTheTurn) {
  make(QStringLiteral("tree/inside"));
  const QString start = root_ + QStringLiteral("/tree");
  service_.on("POST", kAction + "/claim").data(Json{{"granted", true}});
  service_.on("POST", kAction + "/result").data(Json{{"next_directory", "/etc"}});
  EXPECT_EQ(run("list_directory", start), QStringLiteral("服务端返回了无效的子目录"));
  EXPECT_EQ(results().size(), 1u);
}

TEST_F(SimpleActionTest, RefusalsAndBadTargetsArePostedAsTheirResults) {
  service_.on("POST", kAction + "/claim").data(Json{{"granted", true}});
  service_.on("POST", kAction + "/result").data(Json{{"next_directory", nullptr}});
  // The one scripted consent answer is nullopt, which the folder action posts as denied by the
  // user.
  prompts_.consents = {std::nullopt};
  EXPECT_EQ(run("folder", root_), QString());
  // A relative target that is not an .exe is posted as failed.
  EXPECT_EQ(run("app", QStringLiteral("tools/run.sh")), QString());
  // The sidebar browser is not ready in this fixture, so the browser action is posted as failed.
  EXPECT_EQ(run("browser", QStringLiteral("https://example.com/")), QString());
  const auto bodies = results();
  ASSERT_EQ(bodies.size(), 3u);
  EXPECT_EQ(bodies[0], (Json{{"state", "denied"}, {"detail", "用户已取消操作"}}));
  EXPECT_EQ(bodies[1], (Json{{"state", "failed"}, {"detail", "需要本机绝对路径，应用程序须为 .exe 文件"}}));
  EXPECT_EQ(bodies[2], (Json{{"state", "failed"}, {"detail", "侧栏浏览器未就绪"}}));
}

// Slashes in the conversation and message ids are percent-encoded, so each id stays a single path
// segment.
TEST_F(SimpleActionTest, IdsStayOneSegmentOfTheActionPath) {
  turn_ = std::make_shared<ChatTurn>(QStringLiteral("c/1"), QStringLiteral("turn-key-2"), QStringLiteral("看看目录"),
                                     noDraftFiles(), QStringLiteral("halvex-pro"));
  const std::string action = "/api/v1/conversations/c/1/desktop-actions/m/1";
  service_.on("POST", action + "/claim").data(Json{{"granted", true}});
  service_.on("POST", action + "/result").data(Json{{"next_directory", nullptr}});
  const Json message{{"id", "m/1"}, {"desktop_action", {{"kind", "list_directory"}, {"target", root_.toStdString()}}}};
  runTask(runs_.handleDesktopAction(message, turn_));
  std::vector<std::string> targets;
  // Request targets are recorded as sent, still encoded, and only the desktop-action posts are
  // kept.
  for (const auto& request : service_.requests()) {
    if (request.target.find("desktop-actions") != std::string::npos) targets.push_back(request.target);
  }
  EXPECT_EQ(targets, (std::vector<std::string>{"/api/v1/conversations/c%2F1/desktop-actions/m%2F1/claim",
                                               "/api/v1/conversations/c%2F1/desktop-actions/m%2F1/result"}));
}

TEST_F(SimpleActionTest, ActionClaimedByAnotherWindowDoesNothingMore) {
  // The claim is refused, as when another window has taken the action: nothing is asked, posted or
  // traced.
  service_.on("POST", kAction + "/claim").data(Json{{"granted", false}});
  EXPECT_EQ(run("list_directory", root_), QString());
  EXPECT_TRUE(prompts_.details.empty());
  EXPECT_TRUE(results().empty());
  EXPECT_TRUE(turn_->activity.empty());
}

}  // namespace
}  // namespace halvex::runs
