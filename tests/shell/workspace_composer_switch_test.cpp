// The composer follows the user from one conversation to the next: what was typed (and attached)
// for a conversation comes back when it is opened again, and a stored draft whose message never
// got its answer returns into the composer.

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "app/core/api/api_client.h"
#include "app/session/workspace_state.h"
#include "app/shell/workspace_controller.h"
#include "tests/support/memory_secure_store.h"
#include "tests/support/scoped_environment.h"

namespace halvex::testing {
namespace {

DraftFiles filesNamed(const QString& name) {
  return std::make_shared<const std::vector<DraftFile>>(std::vector<DraftFile>{DraftFile{name, "x"}});
}

class ComposerSwitchTest : public ::testing::Test {
 protected:
  ComposerSwitchTest() {
    WorkspaceControllerParts parts;
    parts.store = std::make_shared<MemorySecureStore>();
    parts.signIn = [](ApiClient*, QWidget*) -> QCoro::Task<bool> { co_return false; };
    controller = std::make_unique<WorkspaceController>(HomeRequest{.api = &api, .conversationId = QStringLiteral("a")},
                                                       std::move(parts));
    state().userId = QStringLiteral("u-1");
    state().visibleConversation = QStringLiteral("a");
  }
  WorkspaceState& state() { return controller->workspace(); }
  // What navigation and branching do: open CONVERSATION with its newest page.
  void open(const QString& conversation, Json history = Json::array()) { controller->switchDraft(conversation, history); }

  QTemporaryDir support;
  ScopedEnvironment localAppData{"LOCALAPPDATA", support.path()};
  ScopedEnvironment xdgData{"XDG_DATA_HOME", support.path()};
  ApiClient api{QUrl(QStringLiteral("http://127.0.0.1:9"))};
  std::unique_ptr<WorkspaceController> controller;
};

TEST_F(ComposerSwitchTest, TextAndFilesStayWithTheirConversation) {
  state().composerText = QStringLiteral("写给 A 的");
  state().composerFiles = filesNamed(QStringLiteral("a.txt"));
  state().slashStart = 0;
  state().slashQuery = QStringLiteral("周");

  open(QStringLiteral("b"));
  EXPECT_EQ(state().visibleConversation, QStringLiteral("b"));
  EXPECT_TRUE(state().composerText.isEmpty());
  EXPECT_TRUE(state().composerFiles->empty());
  EXPECT_FALSE(state().slashStart.has_value());
  EXPECT_FALSE(state().slashQuery.has_value());
  state().composerText = QStringLiteral("写给 B 的");

  open(QStringLiteral("a"));
  EXPECT_EQ(state().composerText, QStringLiteral("写给 A 的"));
  ASSERT_EQ(state().composerFiles->size(), 1u);
  EXPECT_EQ(state().composerFiles->front().name, QStringLiteral("a.txt"));

  open(QStringLiteral("b"));
  EXPECT_EQ(state().composerText, QStringLiteral("写给 B 的"));
  EXPECT_TRUE(state().composerFiles->empty());
}

TEST_F(ComposerSwitchTest, AStoredDraftComesBackUnlessItsMessageWasAnswered) {
  const Json expert{{"id", "e-1"}, {"profile", {{"name", "顾问"}, {"avatar", ""}}}};
  state().drafts().storeDraft(QStringLiteral("sent"), Json{{"text", "没有回复的消息"}, {"request", "turn-1"}});
  state().drafts().storeDraft(QStringLiteral("answered"),
                              Json{{"text", "已回复的消息"}, {"expert", expert}, {"request", "turn-2"}});
  state().drafts().storeDraft(QStringLiteral("answered-plain"), Json{{"text", "已回复"}, {"request", "turn-3"}});
  const auto answer = [](const char* request) {
    return Json::array({Json{{"id", "m1"}, {"role", "user"}, {"content", "q"}, {"request_id", request}},
                        Json{{"id", "m2"}, {"role", "assistant"}, {"content", "a"}, {"request_id", request}}});
  };

  // Only the user's own row carries the key: the turn has no answer, so its text returns.
  open(QStringLiteral("sent"), Json::array({Json{{"id", "m1"}, {"role", "user"}, {"request_id", "turn-1"}}}));
  EXPECT_EQ(state().composerText, QStringLiteral("没有回复的消息"));

  open(QStringLiteral("answered"), answer("turn-2"));
  EXPECT_TRUE(state().composerText.isEmpty());
  EXPECT_EQ(*state().drafts().readDraft(QStringLiteral("answered")), (Json{{"text", ""}, {"expert", expert}}));
  EXPECT_EQ(state().experts.at(QStringLiteral("answered")), expert);

  open(QStringLiteral("answered-plain"), answer("turn-3"));
  EXPECT_TRUE(state().composerText.isEmpty());
  EXPECT_EQ(state().drafts().readDraft(QStringLiteral("answered-plain")), nullptr);
}

TEST_F(ComposerSwitchTest, ANewTaskShowsItsOwnDraftAndKeepsTheOneLeft) {
  state().drafts().storeDraft(QString(), Json{{"text", "新任务的草稿"}});
  state().composerText = QStringLiteral("A 的草稿");
  state().newConversation();
  EXPECT_TRUE(state().visibleConversation.isEmpty());
  EXPECT_EQ(state().composerText, QStringLiteral("新任务的草稿"));
  open(QStringLiteral("a"));
  EXPECT_EQ(state().composerText, QStringLiteral("A 的草稿"));
}

}  // namespace
}  // namespace halvex::testing
