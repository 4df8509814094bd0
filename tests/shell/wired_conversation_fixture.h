/*
 * Builds the whole application window against a scripted service loaded with the demo scenario,
 * with a stored access token so it starts signed in. The constructor installs a workspace builder
 * that shares the fixture's secure store. start() builds the root app and waits for the controller
 * to start. show() calls start() on first use, then selects a conversation and waits for its
 * heading. The destructor deletes the window and clears the registered builders, so later tests
 * begin with none.
 */
#pragma once

// The wired workspace window against the demo scenario, signed in, with a conversation of the
// recent list shown: the fixture of the heading and side-chat tests.

#include <gtest/gtest.h>

#include <QMenu>
#include <QVBoxLayout>
#include <fstream>

#include "app/core/api/api_client.h"
#include "app/core/theme/system_brightness.h"
#include "app/features/workspace_pages.h"
#include "app/root/quendaris_app.h"
#include "app/session/conversation_history.h"
#include "app/session/conversation_list.h"
#include "app/shell/conversation_heading.h"
#include "app/shell/workspace_controller.h"
#include "app/shell/workspace_window.h"
#include "tests/service/test_service.h"
#include "tests/support/coro_test.h"
#include "tests/support/memory_secure_store.h"
#include "tests/support/service_fixture.h"

namespace halvex::testing {

class WiredConversationTest : public ScriptedServiceTest {
 protected:
  WiredConversationTest() {
    // The builder hands each workspace controller the fixture's store, which holds the token
    // stored below.
    QuendarisApp::setWorkspaceBuilder(installWorkspace([this] {
      WorkspaceControllerParts parts;
      parts.store = store;
      return parts;
    }));
    store->entries[QStringLiteral("access_token")] = QStringLiteral("tok-stored");
  }
  ~WiredConversationTest() override {
    delete window;
    QuendarisApp::setWorkspaceBuilder({});
    WorkspacePageBuilders::registered().welcomePage = {};
  }

  // Routes a test scripts before this call win over the demo's.
  void start() {
    std::ifstream file(std::string(HALVEX_SCENARIOS_DIR) + "/demo.json");
    // The scenario is loaded after any routes the test scripted, which is why those routes take
    // precedence.
    service.loadScenario(Json::parse(file));
    window = new QWidget;
    window->resize(1200, 800);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    root = new QuendarisApp(&api, WindowLaunch{}, nullptr, std::make_unique<FixedSystemBrightness>(), window);
    layout->addWidget(root);
    window->show();
    workspace = qobject_cast<WorkspaceWindow*>(root->home());
    controller = qobject_cast<WorkspaceController*>(workspace->state());
    // start() waits until the controller reports it has started, so show() can then read the
    // recent list.
    runTask(controller->started());
  }

  ConversationHeading* show(const char* id) {
    if (!window) start();
    const Json* record = controller->workspace().conversations().find(QString::fromLatin1(id));
    // An id that is not in the recent list gives null without selecting anything.
    if (!record) return nullptr;
    runTask(controller->workspace().history().selectConversation(*record));
    ConversationHeading* heading = nullptr;
    // The heading counts as ready only when it is visible and its menu button is enabled.
    spinUntil([&] {
      heading = workspace->findChild<ConversationHeading*>();
      return heading && heading->isVisible() && heading->menuButton()->isEnabled();
    });
    return heading;
  }

  static QStringList labelsOf(QMenu* menu) {
    QStringList labels;
    // Separators are kept and add their own, usually empty, texts, so every action keeps its place
    // in the list.
    for (QAction* action : menu->actions()) labels << action->text();
    return labels;
  }

  QWidget* window = nullptr;
  QuendarisApp* root = nullptr;
  WorkspaceWindow* workspace = nullptr;
  WorkspaceController* controller = nullptr;
};

}  // namespace halvex::testing
