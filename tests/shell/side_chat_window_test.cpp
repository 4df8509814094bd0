// The side chat in the wired window: asking about a passage of a reply opens the right pane on
// the side chat with the passage quoted, the question is answered there, and the side chat goes
// when its conversation is deleted.

#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QToolButton>

#include "app/features/browser/right_pane_pages.h"
#include "app/features/chat/selection_chat_panel.h"
#include "app/features/chat/view/chat_reply_actions.h"
#include "app/features/chat/view/chat_view.h"
#include "app/session/conversation_operations.h"
#include "app/session/model_choices.h"
#include "app/session/selection_chat.h"
#include "tests/shell/wired_conversation_fixture.h"

namespace halvex::testing {
namespace {

using namespace std::chrono_literals;

// The right pane's pages as the browser area registers them (the browser itself stays out).
class SideChatWindowTest : public WiredConversationTest {
 protected:
  SideChatWindowTest() : before_(WorkspacePageBuilders::registered().rightPanePage) {
    WorkspacePageBuilders::registered().rightPanePage = [](WorkspaceScreenState& screen, QWidget* parent) -> QWidget* {
      return new browser::RightPanePages(screen, parent);
    };
  }
  ~SideChatWindowTest() override { WorkspacePageBuilders::registered().rightPanePage = before_; }

 private:
  WorkspacePageBuilders::Builder before_;
};

SelectionChatPanel* shownPanel(QWidget* window) {
  for (auto* panel : window->findChildren<SelectionChatPanel*>()) {
    if (panel->isVisible()) return panel;
  }
  return nullptr;
}

TEST_F(SideChatWindowTest, AskingAboutAPassageOpensTheSideChatWhichAnswersAndGoesWithItsConversation) {
  ASSERT_NE(show("demo-1"), nullptr);
  auto* chat = workspace->findChild<ChatView*>();
  ASSERT_NE(chat, nullptr);
  ASSERT_NE(chat->actions(), nullptr);
  EXPECT_TRUE(chat->actions()->canAskAboutSelection());
  chat->actions()->askAboutSelection(QStringLiteral("已完成：需求评审"));
  EXPECT_TRUE(controller->rightPaneOpen);
  EXPECT_EQ(controller->sidebarView, SidebarView::Chat);

  EXPECT_NE(SideChats::of(controller->workspace()).find(QStringLiteral("demo-1")), nullptr);
  browser::RightPanePages* pages = nullptr;
  ASSERT_TRUE(spinUntil([&] { return (pages = workspace->findChild<browser::RightPanePages*>()) != nullptr; }));
  SelectionChatPanel* panel = nullptr;
  ASSERT_TRUE(spinUntil([&] { return (panel = shownPanel(window)) != nullptr; }, 3s))
      << pages->shownPage().toStdString() << " visible " << pages->isVisible();
  EXPECT_EQ(pages->title(), QStringLiteral("侧边聊天"));
  EXPECT_TRUE(panel->removeQuoteButton()->isVisible());
  EXPECT_FALSE(panel->sendButton()->isEnabled());
  panel->field()->setPlainText(QStringLiteral("   "));
  EXPECT_FALSE(panel->sendButton()->isEnabled());
  panel->field()->setPlainText(QStringLiteral("这句是什么意思？"));
  ASSERT_TRUE(panel->sendButton()->isEnabled());
  panel->sendButton()->click();
  ASSERT_TRUE(spinUntil([&] { return panel->shownTexts().join(QLatin1Char('\n')).contains(QStringLiteral("这段话的意思是")); }, 10s));
  EXPECT_FALSE(panel->removeQuoteButton()->isVisible());
  const auto asked = service.requests("POST", "/api/v1/conversations/demo-chat-1/messages");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].json()["content"], "引用原文：\n已完成：需求评审\n\n这句是什么意思？");
  EXPECT_EQ(asked[0].json()["model_id"], controller->workspace().models().selectedModel().toStdString());

  // The main conversation deleted: its side chat is disposed of and the pane falls back to home.
  runTask(ConversationOperations::of(controller->workspace()).removeConversation(QStringLiteral("demo-1")));
  EXPECT_EQ(SideChats::of(controller->workspace()).find(QStringLiteral("demo-1")), nullptr);
  EXPECT_TRUE(spinUntil([&] { return shownPanel(window) == nullptr; }));
}

}  // namespace
}  // namespace halvex::testing
