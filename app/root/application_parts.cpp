/*
 * Registers each feature's pages and views at start-up, in turn. It then hands the root a
 * workspace builder made from the host messenger.
 */
#include "app/root/application_parts.h"

#include "app/features/announcements/announcement_dialog.h"
#include "app/features/browser/browser_area.h"
#include "app/features/browser/browser_window_page.h"
#include "app/features/chat/reply/reply_views.h"
#include "app/features/schedules/scheduled_tasks_page.h"
#include "app/features/images/image_workspace.h"
#include "app/features/markets/skill_marketplace_page.h"
#include "app/features/materials/materials_page.h"
#include "app/root/quendaris_app.h"
#include "app/shell/workspace_controller.h"

namespace halvex {

void installApplicationParts(channel::BinaryMessenger* messenger) {
  registerReplyViews();
  registerSkillMarketplace();
  browser::registerBrowser();
  // A browser window opens at the request's browserAddress, or at an empty address when the
  // request carries none.
  QuendarisApp::setBrowserWindowBuilder([](const HomeRequest& request) -> QWidget* {
    return new browser::BrowserWindowPage(request.browserAddress.value_or(QString()));
  });
  registerScheduledTasksPage();
  installImageWorkspace();
  registerProjectMaterials();
  registerAnnouncements();
  // The workspace window, its state and the sign-in make the home of every workspace window.
  QuendarisApp::setWorkspaceBuilder(installWorkspace(messenger));
}

}  // namespace halvex
