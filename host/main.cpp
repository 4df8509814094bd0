// Halvex: creates the UI engine and the process's one window, keeps one main window per
// installation, serves the settings channel, and runs the application library in that window
// with the command line passed through unchanged.

#include <QApplication>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <memory>

#include "channel/binary_messenger.h"
#include "channel/engine.h"
#include "host/app_library.h"
#include "host/desktop_services.h"
#include "host/host_roles.h"
#include "host/host_window.h"
#include "host/instance_name.h"
#include "host/platform/executable_path.h"
#include "host/platform/placement_store.h"
#include "host/platform/power_request.h"
#include "host/platform/single_instance.h"
#include "host/platform/startup_entry.h"
#include "host/platform/termination.h"
#include "host/settings_channel.h"
#ifndef _WIN32
#include "host/update_installer.h"
#include "host/update_verification.h"
#endif
#include "host/window_icon.h"

namespace {

// How long a second start waits for the running main window to show itself.
constexpr std::chrono::milliseconds kActivationTimeout{3000};

int failStart(const QString& reason) {
  std::fprintf(stderr, "Halvex: %s\n", reason.toLocal8Bit().constData());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace halvex;

  const QStringList arguments = host::commandLineArguments(argc, argv);
  const host::HostRole role = host::hostRoleFor(arguments);
  const QString executable = host::executablePath();

  // The main role is settled before the toolkit starts: a second start that hands over to the
  // running main window never opens a display connection of its own. The lock is held until
  // this process's window carries the mark, so two simultaneous starts cannot both become main.
  std::unique_ptr<host::SingleInstance> instance;
  if (role == host::HostRole::Main) {
    instance = host::createSingleInstance(host::instanceName(executable));
    if (!instance->acquireStartLock()) return failStart(instance->errorText());
    if (instance->askRunningMainToShow(kActivationTimeout)) return 0;
  }

  // The toolkit sees only the program name: the command line belongs to the application, and
  // arguments it carries (a conversation id, an address) must never steer the toolkit's options.
  static int toolkitArgc = 1;
  static char* toolkitArgv[] = {argv[0], nullptr};
  // The application's reply pages use an embedded browser, which shares its GL contexts.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication application(toolkitArgc, toolkitArgv);
  QApplication::setApplicationName(QStringLiteral("Halvex"));
  QApplication::setApplicationVersion(QLatin1String(host::kHostVersion));
  QApplication::setWindowIcon(host::applicationMark());
  host::quitWhenAskedToEnd();

  // Declared in this order so that the window, and with it everything the application put in
  // it, goes before the channel, the services and the messenger it may still use.
  channel::MessengerPair messengers(&application);
  const std::unique_ptr<host::PlacementStore> placementStore = host::createPlacementStore();
  const std::unique_ptr<host::StartupEntry> startupEntry = host::createStartupEntry(executable);
  const std::unique_ptr<host::PowerRequest> powerRequest = host::createPowerRequest();
  host::SettingsChannel settings(messengers.hostEnd(), *startupEntry, *powerRequest);
  host::AppHostWindow window(role, placementStore.get());
  auto desktop = std::make_unique<host::DesktopServices>(window, messengers.hostEnd(), settings, host::createDesktopPlatform(),
                                                         executable);

#ifndef _WIN32
  // The host alone decides whether an update package may run.
  host::UpdateInstaller(host::updatePublicKeyBlob(), executable).addTo(settings);
#endif

  host::AppLibrary app(host::appLibraryPath(QCoreApplication::applicationDirPath()));
  if (!app.load()) return failStart(app.errorText());

  HalvexEngine engine{&window, &messengers.appEnd(), arguments};
  if (!app.run(engine)) return failStart(app.errorText());

  if (instance) {
    if (!instance->markAsMain([&window] { return window.showAndActivate(); })) {
      return failStart(instance->errorText());
    }
    instance->releaseStartLock();
  }

  // Shown only once the application has laid out its first state, at the saved placement.
  QTimer::singleShot(0, &window, [&window] { window.restoreWindowPlacement(); });

  const int exitCode = application.exec();

  // Shutdown in dependency order: the mark first, so that a new start does not wait on a window
  // that is going; the placement as the window goes; the services the application holds; then
  // the application itself.
  instance.reset();
  window.saveWindowPlacement();
  settings.detachApplication();
  powerRequest->release();
  window.releaseApplication();
  desktop.reset();
  return exitCode;
}
