// The application's entry point, called by the host once its window exists: prepares the
// process (interface font, window without a system title bar), reads the command line, creates
// the process's one ApiClient and runs the root in the host's window.

#include <QVBoxLayout>
#include <QWidget>
#include <QCoreApplication>
#include <QPointer>
#include <memory>
#include <cstdio>
#include <stdexcept>

#include "app/core/api/api_client.h"
#include "app/core/api/api_failure.h"
#include "app/core/api/json.h"
#include "app/core/api/local_failure.h"
#include "app/core/api/service_address.h"
#include "app/core/media/cache_users.h"
#include "app/core/platform/heap_release.h"
#include "app/core/theme/system_brightness.h"
#include "app/root/application_parts.h"
#include "app/root/client_theme.h"
#include "app/root/command_line.h"
#include "app/root/interface_font.h"
#include "app/core/platform/launch_chat_window.h"
#include "app/root/quendaris_app.h"
#include "app/root/window_frame.h"
#include "app/core/async/detached.h"
#include "app/features/updates/client_updates.h"
#include "app/features/updates/update_host.h"
#include "app/shell/host_drop_relay.h"
#include "channel/engine.h"

namespace {

// The root of the window FRAME, with the update object of the host's installed build.
QCoro::Task<> buildRoot(QPointer<QWidget> frame, halvex::ApiClient* api, halvex::WindowLaunch launch,
                        halvex::UpdateHost* host) {
  using namespace halvex;
  static std::unique_ptr<ClientUpdates> updates;
  try {
    auto asking = ClientUpdates::forCurrentBuild(host);
    updates = co_await std::move(asking);
  } catch (const std::exception& failure) {
    // The workspace runs without updates, as it does where none can be made.
    std::fprintf(stderr, "Halvex: the installed build is unknown: %s\n", failure.what());
  }
  if (!frame) co_return;
  auto* root = new QuendarisApp(api, launch, updates.get(), SystemBrightness::forPlatform(), frame);
  auto* layout = frame->layout() ? frame->layout() : new QVBoxLayout(frame);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(root);
  root->show();
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int halvexAppMain(halvex::HalvexEngine* engine) {
  using namespace halvex;
  if (!engine || !engine->window) return 1;
  QWidget* window = engine->window;

  // Before the window's texts are made: a streaming reply's large copies stay on the heap.
  keepLargeBlocksOnTheHeap();

  // Without the interface font the styles fall back along their family lists; the window still
  // works, so this is reported and not fatal.
  if (!registerInterfaceFont()) {
    std::fprintf(stderr, "Halvex: the interface font Noto Sans SC (Noto Sans CJK SC) is not installed\n");
  }

  // The application draws its own caption; the host shows the window after this returns.
  window->setWindowFlag(Qt::FramelessWindowHint, true);
  new WindowResizeFrame(window);

  const WindowLaunch launch = parseCommandLine(engine->arguments);

  // Before anything in this window can write media; held until the process ends.
  static const media::CacheUsers cacheUsers;

  // One ApiClient per process. It lives until the process ends: the host destroys the window
  // (and the workspace in it) before the application object, so no work of the window outlives it.
  ApiClient* api = nullptr;
  try {
    api = new ApiClient();
  } catch (const std::invalid_argument& refused) {
    std::fprintf(stderr, "%s\n", refused.what());
    return 2;
  }
  api->setParent(QCoreApplication::instance());

  // Drags reach the window through the host's drop target; they are replayed to its widgets.
  if (engine->messenger) new HostDropRelay(*window, *engine->messenger);

  // The reply views and the workspace with its pages (the tests check the same start-up).
  installApplicationParts(engine->messenger);

  // The update object of the installed build, asked of the host before the root is built; the
  // root follows on the event loop once the host has answered.
  static std::unique_ptr<UpdateHost> updateHost;
  if (engine->messenger) updateHost = std::make_unique<ChannelUpdateHost>(*engine->messenger);
  startDetached(buildRoot(window, api, launch, updateHost.get()), QStringLiteral("start the application"));
  return 0;
}
