// Not a test: shows the composer of a conversation whose turn waits for a video model choice,
// against the scripted service, for screenshots under Xvfb.

#include <QApplication>
#include <QTimer>
#include <QVBoxLayout>

#include "app/core/api/api_client.h"
#include "app/core/async/detached.h"
#include "app/core/theme/app_theme.h"
#include "app/features/composer/composer_view.h"
#include "app/root/client_theme.h"
#include "app/root/interface_font.h"
#include "app/session/turn_engine.h"
#include "app/shell/workspace_controller.h"
#include "app/features/workspace_pages.h"
#include "tests/service/test_service.h"
#include "tests/support/coro_test.h"
#include "tests/support/memory_secure_store.h"

// Runs a live composer against a scripted local service so the waiting video model choice can be
// captured on screen. Routes for the account, catalog, conversation list, its empty history and
// the interactive stream are set before the client is pointed at the service's base URL. The
// controller gets an in-memory store holding an access token and a sign-in step that yields false,
// and its start is run to completion with runTask before any widget exists. The composer page then
// sits in a themed window, a prompt is set and sent, and the stream's reply brings up the choice
// card. "--dark" picks the dark theme; "--quit" ends the loop after four seconds.
int main(int argc, char** argv) {
  using namespace halvex;
  QApplication application(argc, argv);
  registerInterfaceFont();
  const bool dark = application.arguments().contains(QStringLiteral("--dark"));
  testing::TestService service;
  service.on("GET", "/api/v1/me").data({{"id", "acct-1"}, {"destination", "+8613800000000"}});
  service.on("GET", "/api/v1/catalog/models")
      .data(Json::parse(R"([{"id": "model-a", "display_name": "Halvex Pro", "platform_default": true}])"));
  service.on("GET", "/api/v1/conversations").data(Json::parse(R"([{"id": "c1", "title": "宣传片"}])"));
  service.on("GET", "/api/v1/conversations/c1/messages").data(Json::array());
  service.on("GET", "/api/v1/announcements/unread").data(false);
  // The one event offers three models priced in different shapes: per-resolution rates, a
  // preferred model with its own resolution list and rates, and a fee table keyed by seconds. It
  // also offers a count field with options 1, 2 and 4 and default 2, so the card has all of its
  // rows to show.
  service.on("POST", "/api/v1/conversations/c1/messages/stream/interactive")
      .events({{{"type", "choose_video_model"},
                {"models", Json::array({{{"id", "v1"}, {"display_name", "Halvex Video 快速版"}, {"rate_480p", 1},
                                         {"rate_720p", 2}, {"rate_1080p", 3}},
                                        {{"id", "v2"}, {"display_name", "Halvex Video 电影级"}, {"preferred", true},
                                         {"resolutions", {"720p", "1080p", "4K"}}, {"rate_720p", 4}, {"rate_1080p", 6},
                                         {"rate_4K", 12}},
                                        {{"id", "v3"}, {"display_name", "动态海报"}, {"generation_fees", {{"5", 8}}}}})},
                {"count_field", {{"options", {"1", "2", "4"}}, {"default_value", "2"}}}}});

  ApiClient api(QUrl(QString::fromStdString(service.baseUrl())));
  auto store = std::make_shared<testing::MemorySecureStore>();
  store->entries[QStringLiteral("access_token")] = QStringLiteral("tok-stored");
  WorkspaceControllerParts parts;
  parts.store = store;
  // Any sign-in attempt finishes at once with false, so the token placed in the store is all the
  // controller has.
  parts.signIn = [](ApiClient*, QWidget*) -> QCoro::Task<bool> { co_return false; };
  WorkspaceController controller(HomeRequest{.api = &api, .conversationId = QStringLiteral("c1")}, std::move(parts));
  testing::runTask(controller.started());

  QWidget window;
  // The theme is installed first so AppTheme::of can read it back for the window's palette.
  AppTheme::install(&window, clientTheme({}, dark));
  window.setPalette(AppTheme::of(&window).palette());
  window.setAutoFillBackground(true);
  auto* column = new QVBoxLayout(&window);
  column->setContentsMargins(24, 24, 24, 24);
  // The stretch above the composer pushes it to the bottom of the column.
  column->addStretch(1);
  installComposer();
  column->addWidget(WorkspacePageBuilders::registered().composer(controller, true, &window));
  window.resize(760, 720);
  window.move(0, 0);
  window.show();

  controller.workspace().composer().setText(QStringLiteral("做一个10秒 1080p 竖屏 9：16 的新品宣传视频"));
  // Emitted by hand so the workspace's listeners see the text set just above.
  emit controller.workspace().changed();
  // Started detached because main must go on to run the event loop that drives the send.
  startDetached(controller.turns().sendMessage(), QStringLiteral("preview send"));
  if (application.arguments().contains(QStringLiteral("--quit"))) QTimer::singleShot(4000, &application, &QApplication::quit);
  return application.exec();
}
