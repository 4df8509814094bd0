#pragma once

// A workspace controller that never reaches a service: no stored sign-in, a sign-in that is
// declined, and a start-up that waits for the event loop, which these tests never enter.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <memory>

#include "app/core/api/api_client.h"
#include "app/session/workspace_state.h"
#include "app/shell/workspace_controller.h"
#include "tests/support/memory_secure_store.h"
#include "tests/support/scoped_environment.h"

namespace halvex::testing {

class OfflineControllerTest : public ::testing::Test {
 protected:
  // The controller of a window opened on CONVERSATION_ID, shown as the visible conversation.
  void makeController(const QString& conversationId) {
    WorkspaceControllerParts parts;
    parts.store = std::make_shared<MemorySecureStore>();
    parts.signIn = [](ApiClient*, QWidget*) -> QCoro::Task<bool> { co_return false; };
    controller = std::make_unique<WorkspaceController>(HomeRequest{.api = &api, .conversationId = conversationId},
                                                       std::move(parts));
    state().visibleConversation = conversationId;
  }
  WorkspaceState& state() { return controller->workspace(); }

  QTemporaryDir support;
  ScopedEnvironment localAppData{"LOCALAPPDATA", support.path()};
  ScopedEnvironment xdgData{"XDG_DATA_HOME", support.path()};
  ApiClient api{QUrl(QStringLiteral("http://127.0.0.1:9"))};
  std::unique_ptr<WorkspaceController> controller;
};

}  // namespace halvex::testing
