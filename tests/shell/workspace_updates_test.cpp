// The workspace's update checks in the wired window: the automatic check after the first frame
// downloads a newer release in the background and the sidebar offers it; a later answer without
// it takes the offer back.

#include <gtest/gtest.h>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/core/theme/system_brightness.h"
#include "app/features/updates/client_updates.h"
#include "app/features/workspace_pages.h"
#include "app/root/quendaris_app.h"
#include "app/shell/sidebar/sidebar_update_line.h"
#include "app/shell/workspace_controller.h"
#include "app/shell/workspace_window.h"
#include "tests/support/coro_test.h"
#include "tests/support/service_fixture.h"

namespace halvex::testing {
namespace {

// Platform and package type come from `updateBuild`, so the release fits this client. Build 69 is
// newer than the installed 68 given to `ClientUpdates` in the fixture.
Json offeredRelease() {
  return Json{{"platform", updateBuild().platform.toStdString()},
              {"build", 69},
              {"version", "0.1.67"},
              {"notes", ""},
              {"download_url", "https://downloads.example.com/halvex-69.run"},
              {"sha256", std::string(64, 'c')},
              {"file_size_bytes", 1000},
              {"package_type", updateBuild().packageType.toStdString()}};
}

// Runs the wired window against the scripted service. Downloads are replaced by a recorder.
class WorkspaceUpdatesTest : public ScriptedServiceTest {
 protected:
  WorkspaceUpdatesTest() {
    // Every workspace built during the test gets the fixture's store.
    QuendarisApp::setWorkspaceBuilder(installWorkspace([this] {
      WorkspaceControllerParts parts;
      parts.store = store;
      return parts;
    }));
    // The background download stands in here; its own tests run it against real HTTP.
    updates.downloadPackage = [this](ApiClient*, ClientRelease release, DownloadProgress,
                                     std::optional<CancelToken>) -> QCoro::Task<QString> {
      // Records which build would be downloaded and returns a path under "/nowhere/" without
      // touching the network.
      prepared.push_back(release.build);
      co_return QStringLiteral("/nowhere/") + release.packageName();
    };
  }
  // Deletes the window first, then resets the workspace builder and welcome page, so later tests
  // see the registry's defaults.
  ~WorkspaceUpdatesTest() override {
    delete window;
    QuendarisApp::setWorkspaceBuilder({});
    WorkspacePageBuilders::registered().welcomePage = {};
  }

  // Must run after the routes are set, because the automatic check starts once the window shows.
  // The asserts stop the test if the home is not a `WorkspaceWindow` driven by a
  // `WorkspaceController`.
  void open() {
    window = new QWidget;
    window->resize(1200, 800);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* root = new QuendarisApp(&api, WindowLaunch{}, &updates, std::make_unique<FixedSystemBrightness>(), window);
    layout->addWidget(root);
    window->show();
    workspace = qobject_cast<WorkspaceWindow*>(root->home());
    ASSERT_NE(workspace, nullptr);
    controller = qobject_cast<WorkspaceController*>(workspace->state());
    ASSERT_NE(controller, nullptr);
  }
  // The first update line found under the window, or null if none has been built.
  SidebarUpdateLine* line() const { return window->findChild<SidebarUpdateLine*>(); }

  ClientUpdates updates{QStringLiteral("0.1.66"), 68, std::nullopt, nullptr};
  std::vector<int> prepared;
  QWidget* window = nullptr;
  WorkspaceWindow* workspace = nullptr;
  WorkspaceController* controller = nullptr;
};

// The ready version appears only after the recorder has prepared build 69. The check sends the
// platform as a query parameter.
TEST_F(WorkspaceUpdatesTest, TheFirstCheckPreparesTheReleaseAndTheSidebarOffersIt) {
  service.on("GET", "/api/v1/client-release").data(offeredRelease());
  open();
  EXPECT_EQ(controller->installedVersion(), QStringLiteral("0.1.66"));
  ASSERT_TRUE(spinUntil([&] { return controller->readyUpdateVersion().has_value(); }));
  EXPECT_EQ(prepared, std::vector<int>{69});
  EXPECT_EQ(service.requests("GET", "/api/v1/client-release").front().query("platform"), updateBuild().platform.toStdString());
  ASSERT_NE(line(), nullptr);
  ASSERT_TRUE(spinUntil([&] { return line()->isVisible(); }));
  EXPECT_EQ(line()->text(), QStringLiteral("更新已就绪 · 0.1.67"));
  EXPECT_EQ(line()->installButton()->text(), QStringLiteral("重启并更新"));

  // The same release again is not downloaded again; a check without it takes the offer back.
  runTask(controller->checkForUpdate(false));
  // A second check offering the same build does not download it again, so only one build is
  // recorded.
  EXPECT_EQ(prepared.size(), 1u);
  EXPECT_TRUE(controller->readyUpdateVersion().has_value());
  service.clearRoutes();
  // A null release answer withdraws the ready version, and the sidebar line hides.
  service.on("GET", "/api/v1/client-release").data(nullptr);
  runTask(controller->checkForUpdate(false));
  EXPECT_FALSE(controller->readyUpdateVersion().has_value());
  EXPECT_TRUE(spinUntil([&] { return !line()->isVisible(); }));
}

// The download throws. The check must end without a ready version, and `autoUpdateRunning` must be
// cleared.
TEST_F(WorkspaceUpdatesTest, AFailedAutomaticCheckStaysQuiet) {
  service.on("GET", "/api/v1/client-release").data(offeredRelease());
  updates.downloadPackage = [](ApiClient*, ClientRelease, DownloadProgress,
                               std::optional<CancelToken>) -> QCoro::Task<QString> {
    throw std::runtime_error("no network");
    // Never reached. It makes the lambda a coroutine, so the throw surfaces through the task.
    co_return QString();
  };
  open();
  ASSERT_TRUE(spinUntil([&] { return !service.requests("GET", "/api/v1/client-release").empty(); }));
  // Spins a further 200 milliseconds after the request so the failed download has time to finish.
  spinUntil([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_FALSE(controller->readyUpdateVersion().has_value());
  EXPECT_FALSE(controller->workspace().autoUpdateRunning);
}

}  // namespace
}  // namespace halvex::testing
