// The composer follows the user from one conversation to the next: what was typed (and attached)
// for a conversation comes back when it is opened again, and a stored draft whose message never
// got its answer returns into the composer.

#include "tests/support/offline_controller_fixture.h"

namespace halvex::testing {
namespace {

DraftFiles filesNamed(const QString& name) {
  return std::make_shared<const std::vector<DraftFile>>(std::vector<DraftFile>{DraftFile{name, "x"}});
}

class ComposerSwitchTest : public OfflineControllerTest {
 protected:
  ComposerSwitchTest() {
    makeController(QStringLiteral("a"));
    state().userId = QStringLiteral("u-1");
  }
  // What navigation and branching do: open CONVERSATION with its newest page.
  void open(const QString& conversation, Json history = Json::array()) { controller->switchDraft(conversation, history); }
};

TEST_F(ComposerSwitchTest, TextAndFilesStayWithTheirConversation) {
  state().composer().setText(QStringLiteral("写给 A 的"));
  state().composer().setFiles(filesNamed(QStringLiteral("a.txt")));
  state().composer().openSlash(0, QStringLiteral("周"));

  open(QStringLiteral("b"));
  EXPECT_EQ(state().visibleConversation, QStringLiteral("b"));
  EXPECT_TRUE(state().composer().text().isEmpty());
  EXPECT_TRUE(state().composer().files()->empty());
  EXPECT_FALSE(state().composer().slashStart().has_value());
  EXPECT_FALSE(state().composer().slashQuery().has_value());
  state().composer().setText(QStringLiteral("写给 B 的"));

  open(QStringLiteral("a"));
  EXPECT_EQ(state().composer().text(), QStringLiteral("写给 A 的"));
  ASSERT_EQ(state().composer().files()->size(), 1u);
  EXPECT_EQ(state().composer().files()->front().name, QStringLiteral("a.txt"));

  open(QStringLiteral("b"));
  EXPECT_EQ(state().composer().text(), QStringLiteral("写给 B 的"));
  EXPECT_TRUE(state().composer().files()->empty());
}

TEST_F(ComposerSwitchTest, AStoredDraftComesBackUnlessItsMessageWasAnswered) {
  const Json expert{{"id", "e-1"}, {"profile", {{"name", "顾问"}, {"avatar", ""}}}};
  state().composer().drafts().storeDraft(QStringLiteral("sent"), Json{{"text", "没有回复的消息"}, {"request", "turn-1"}});
  state().composer().drafts().storeDraft(QStringLiteral("answered"),
                              Json{{"text", "已回复的消息"}, {"expert", expert}, {"request", "turn-2"}});
  state().composer().drafts().storeDraft(QStringLiteral("answered-plain"), Json{{"text", "已回复"}, {"request", "turn-3"}});
  const auto answer = [](const char* request) {
    return Json::array({Json{{"id", "m1"}, {"role", "user"}, {"content", "q"}, {"request_id", request}},
                        Json{{"id", "m2"}, {"role", "assistant"}, {"content", "a"}, {"request_id", request}}});
  };

  // Only the user's own row carries the key: the turn has no answer, so its text returns.
  open(QStringLiteral("sent"), Json::array({Json{{"id", "m1"}, {"role", "user"}, {"request_id", "turn-1"}}}));
  EXPECT_EQ(state().composer().text(), QStringLiteral("没有回复的消息"));

  open(QStringLiteral("answered"), answer("turn-2"));
  EXPECT_TRUE(state().composer().text().isEmpty());
  EXPECT_EQ(*state().composer().drafts().readDraft(QStringLiteral("answered")), (Json{{"text", ""}, {"expert", expert}}));
  EXPECT_EQ(state().composer().expert(QStringLiteral("answered")).value(), expert);

  open(QStringLiteral("answered-plain"), answer("turn-3"));
  EXPECT_TRUE(state().composer().text().isEmpty());
  EXPECT_EQ(state().composer().drafts().readDraft(QStringLiteral("answered-plain")), nullptr);
}

TEST_F(ComposerSwitchTest, ANewTaskShowsItsOwnDraftAndKeepsTheOneLeft) {
  state().composer().drafts().storeDraft(QString(), Json{{"text", "新任务的草稿"}});
  state().composer().setText(QStringLiteral("A 的草稿"));
  state().newConversation();
  EXPECT_TRUE(state().visibleConversation.isEmpty());
  EXPECT_EQ(state().composer().text(), QStringLiteral("新任务的草稿"));
  open(QStringLiteral("a"));
  EXPECT_EQ(state().composer().text(), QStringLiteral("A 的草稿"));
}

}  // namespace
}  // namespace halvex::testing
