#pragma once

// A window signed in as "acct-1" (see signed_in_window.h) showing conversation c1, and its
// composer page, shown at a given size: the shared start of the composer's widget tests.

#include <gtest/gtest.h>

#include <QSize>
#include <memory>
#include <string>

#include "app/core/api/api_client.h"
#include "app/features/composer/composer_view.h"
#include "app/features/workspace_pages.h"
#include "app/shell/workspace_controller.h"
#include "tests/support/coro_test.h"
#include "tests/support/service_fixture.h"
#include "tests/support/signed_in_window.h"

namespace halvex::testing {

class SignedInComposerTest : public ScriptedServiceTest {
 protected:
  explicit SignedInComposerTest(const std::string& title = "周报", const Json& history = Json::array()) {
    store->entries[QStringLiteral("access_token")] = QStringLiteral("tok-stored");
    scriptSignedInWindow(service, title, history);
  }
  ~SignedInComposerTest() override {
    composer.reset();
    controller.reset();
  }

  // Signs in, then shows the composer of the conversation (IN_CONVERSATION) or of a new task.
  void startComposer(bool inConversation, QSize size) {
    WorkspaceControllerParts parts;
    parts.store = store;
    parts.signIn = [](ApiClient*, QWidget*) -> QCoro::Task<bool> { co_return false; };
    prepare(parts);
    controller = std::make_unique<WorkspaceController>(HomeRequest{.api = &api, .conversationId = QStringLiteral("c1")},
                                                       std::move(parts));
    runTask(controller->started());
    ASSERT_EQ(controller->userId(), QStringLiteral("acct-1"));
    installComposer();
    composer.reset(static_cast<ComposerView*>(
        WorkspacePageBuilders::registered().composer(*controller, inConversation, nullptr)));
    ASSERT_NE(composer, nullptr);
    composer->resize(size);
    composer->show();
  }
  // Lets a test give the controller parts of its own (a scripted host) before it starts.
  virtual void prepare(WorkspaceControllerParts&) {}

  WorkspaceState& state() { return controller->workspace(); }

  std::unique_ptr<WorkspaceController> controller;
  std::unique_ptr<ComposerView> composer;
};

}  // namespace halvex::testing
