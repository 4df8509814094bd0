// The application's start as the host's call runs it: every page the workspace window places and
// every reply action the chat view offers is wired, except the ones listed here as not built yet.
// A page or action that lands must leave these lists in the same change; a new one left unwired
// fails here instead of shipping as an empty area or an action that always fails.

#include <gtest/gtest.h>

#include <QVBoxLayout>
#include <map>
#include <set>

#include "app/core/api/api_client.h"
#include "app/features/chat/view/chat_reply_actions.h"
#include "app/features/composer/composer_chips.h"
#include "app/features/workspace_pages.h"
#include "app/root/application_parts.h"
#include "app/root/quendaris_app.h"
#include "app/session/workspace_screen_state.h"
#include "app/shell/workspace_window.h"
#include "tests/support/memory_secure_store.h"

namespace halvex {
namespace {

using Wired = std::map<std::string, bool>;

Wired pagesOf(const WorkspacePageBuilders& pages) {
  return {
      {"sidebar", bool(pages.sidebar)},
      {"conversationHeading", bool(pages.conversationHeading)},
      {"desktopTargetIndicator", bool(pages.desktopTargetIndicator)},
      {"chatView", bool(pages.chatView)},
      {"imageWorkspace", bool(pages.imageWorkspace)},
      {"projectMaterials", bool(pages.projectMaterials)},
      {"scheduledTasks", bool(pages.scheduledTasks)},
      {"skillMarketplace", bool(pages.skillMarketplace)},
      {"desktopDevices", bool(pages.desktopDevices)},
      {"rightPanePage", bool(pages.rightPanePage)},
      {"browserPanel", bool(pages.browserPanel)},
      {"announcements", bool(pages.announcements)},
      {"voiceCallScreen", bool(pages.voiceCallScreen)},
      {"welcomePage", bool(pages.welcomePage)},
      {"composer", bool(pages.composer)},
  };
}

Wired linksOf(const ChatPaneLinks& links) {
  return {
      {"quoteInSideChat", bool(links.quoteInSideChat)},
      {"navigateBrowser", bool(links.navigateBrowser)},
      {"browserSearchAddress", bool(links.browserSearchAddress)},
      {"openAttachmentTab", bool(links.openAttachmentTab)},
      {"openBrowserTab", bool(links.openBrowserTab)},
      {"saveLinkTarget", bool(links.saveLinkTarget)},
      {"previewProjectFile", bool(links.previewProjectFile)},
      {"openToolDiff", bool(links.openToolDiff)},
      {"loadAttachment", bool(links.loadAttachment)},
      {"saveFile", bool(links.saveFile)},
      {"decideSkillUse", bool(links.decideSkillUse)},
      {"submitClarification", bool(links.submitClarification)},
      {"editClarification", bool(links.editClarification)},
      {"openFeedback", bool(links.openFeedback)},
  };
}

std::set<std::string> unwired(const Wired& wired) {
  std::set<std::string> names;
  for (const auto& [name, set] : wired) {
    if (!set) names.insert(name);
  }
  return names;
}

TEST(ApplicationStart, WiresEveryPageAndReplyActionButTheOnesNotBuiltYet) {
  const WorkspacePageBuilders pagesBefore = WorkspacePageBuilders::registered();
  const ChatPaneLinks linksBefore = ChatPaneLinks::registered();
  installApplicationParts(nullptr);

  // The window's own start: the root builds the workspace window over its controller.
  ApiClient api{QUrl(QStringLiteral("http://127.0.0.1:9"))};
  api.setSecureStore(std::make_shared<testing::MemorySecureStore>());
  auto window = std::make_unique<QWidget>();
  auto* layout = new QVBoxLayout(window.get());
  auto* root = new QuendarisApp(&api, WindowLaunch{}, nullptr, std::make_unique<FixedSystemBrightness>(), window.get());
  layout->addWidget(root);
  ASSERT_NE(qobject_cast<WorkspaceWindow*>(root->home()), nullptr);

  const std::set<std::string> pagesNotBuiltYet{
      "desktopTargetIndicator", "desktopDevices", "voiceCallScreen"};
  const std::set<std::string> linksNotBuiltYet{};
  EXPECT_EQ(unwired(pagesOf(WorkspacePageBuilders::registered())), pagesNotBuiltYet);
  EXPECT_EQ(unwired(linksOf(ChatPaneLinks::registered())), linksNotBuiltYet);
  // A picture's chip above the composer opens the window's picture preview.
  EXPECT_TRUE(ComposerAttachmentChip::imagePreview());

  window.reset();
  QuendarisApp::setWorkspaceBuilder({});
  WorkspacePageBuilders::registered() = pagesBefore;
  ChatPaneLinks::registered() = linksBefore;
}

}  // namespace
}  // namespace halvex
