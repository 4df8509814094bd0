/*
 * Sets up a project run against the scripted service: a signed-in client, a temporary project
 * folder with its canonical path as the root, scripted prompts and a DesktopRuns whose workspace
 * callbacks read the fixture's state. Tests make turns with newTurn. They drive a desktop action
 * through run() or handleDesktopAction, then read the recorded step requests back with stepBodies
 * and the folder's files with fileText. Members are declared in the order their initializers need,
 * and runs_ is declared last.
 */
#pragma once

// A project run against the scripted service: a signed-in client, a temporary project folder,
// the user's scripted answers and the window the run reads.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <deque>

#include "app/core/api/api_client.h"
#include "app/core/api/api_failure.h"
#include "app/features/runs/desktop_runs.h"
#include "app/features/runs/project_step_loop.h"
#include "app/features/trace/shell_log.h"
#include "app/features/trace/tool_trace_log.h"
#include "tests/service/test_service.h"
#include "tests/support/coro_test.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/scripted_run_prompts.h"
#include "tests/support/signed_in_api.h"

// Lets gtest print QString values in failure messages as quoted text.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace halvex::runs {

using namespace std::chrono_literals;
using halvex::testing::ProjectRunPlan;
using halvex::testing::runTask;
using halvex::testing::ScriptedPrompts;
using halvex::testing::spinUntil;
using halvex::testing::TestService;

const std::string kAction = "/api/v1/conversations/conv-1/desktop-actions/msg-1";

// Builds one scripted tool call, {"name": ..., "args": ...}, as the service's steps carry them.
inline Json call(const char* name, Json args) { return Json{{"name", name}, {"args", std::move(args)}}; }

class ProjectRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.isValid());
    // The canonical path removes symlinks and relative parts, so the root compares equal to folder
    // paths the run resolves.
    root_ = QDir(folder_.path()).canonicalPath();
    halvex::testing::signInApi(service_, api_);
    // The preference keys checked by the tests carry this account id.
    ASSERT_EQ(api_.accountId(), QStringLiteral("acct-1"));
    runs_.setTimings({.reconnectDelay = 20ms});
  }

  // A turn is active only while it is in active_, because the workspace's isActive looks it up
  // there.
  TurnHandle newTurn(std::optional<QString> folder) {
    auto turn = std::make_shared<ChatTurn>(QStringLiteral("conv-1"), QStringLiteral("turn-key-1"),
                                           QStringLiteral("整理这个文件夹"), noDraftFiles(), QStringLiteral("halvex-pro"));
    turn->projectRoot = folder;
    active_.push_back(turn);
    return turn;
  }
  static Json message(const QString& target) {
    return Json{{"id", "msg-1"}, {"desktop_action", {{"kind", "project"}, {"target", target.toStdString()}}}};
  }
  // Runs the action to its end and answers its failure's message, empty when it ended well.
  QString run(const TurnHandle& turn, const QString& target) {
    // Only ApiFailure becomes a message; other exceptions still reach the test.
    try {
      runTask(runs_.handleDesktopAction(message(target), turn));
    } catch (const ApiFailure& failure) {
      return failure.message();
    }
    return QString();
  }
  std::vector<Json> stepBodies() const {
    std::vector<Json> bodies;
    for (const auto& request : service_.requests()) {
      // A prefix match, so the streamed /project-step/stream requests are counted too.
      if (request.path.rfind(kAction + "/project-step", 0) == 0) bodies.push_back(request.json());
    }
    return bodies;
  }
  QString fileText(const QString& name) const {
    QFile file(QDir(root_).filePath(name));
    // A sentinel, so a file that was never written compares unequal to any expected content.
    if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("<missing>");
    return QString::fromUtf8(file.readAll());
  }

  QTemporaryDir folder_;
  QTemporaryDir appData_;
  // Declared after appData_, whose path it reads during construction; members are initialized in
  // declaration order.
  halvex::testing::ScopedEnvironment localAppData_{"LOCALAPPDATA", appData_.path()};
  QString root_;
  TestService service_;
  // Declared after service_, whose base URL it needs.
  ApiClient api_{QUrl(QString::fromStdString(service_.baseUrl()))};
  ScriptedPrompts prompts_;
  std::vector<TurnHandle> active_;
  // Sees every state the run shows, also one that passes before a poll would see it.
  std::function<void(const TurnHandle&)> onRefresh_;
  // The window's sidebar browser; none unless a test gives one.
  browser::SidebarBrowser* sidebarBrowser_ = nullptr;
  // Declared last, so it is built after, and destroyed before, the client, the prompts and the
  // turn list it uses.
  DesktopRuns runs_{api_,
                    RunWorkspace{.isShown = [] { return true; },
                                 .visibleConversation = [] { return QStringLiteral("conv-1"); },
                                 .isActive =
                                     [this](const TurnHandle& turn) {
                                       return std::find(active_.begin(), active_.end(), turn) != active_.end();
                                     },
                                 .refresh =
                                     [this](const TurnHandle& turn) {
                                       if (onRefresh_) onRefresh_(turn);
                                     },
                                 .showSidebarBrowser = [this]() -> QCoro::Task<browser::SidebarBrowser*> {
                                   co_return sidebarBrowser_;
                                 }},
                    prompts_};
};

}  // namespace halvex::runs
