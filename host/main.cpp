// Halvex: creates the UI engine and the process's one window, serves the settings channel, and
// runs the application library in that window with the command line passed through unchanged.

#include <QApplication>
#include <cstdio>

#include "channel/binary_messenger.h"
#include "channel/engine.h"
#include "host/app_library.h"
#include "host/host_roles.h"
#include "host/host_window.h"
#include "host/settings_channel.h"

namespace {

int failStart(const QString& reason) {
  std::fprintf(stderr, "Halvex: %s\n", reason.toLocal8Bit().constData());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace halvex;

  const QStringList arguments = host::commandLineArguments(argc, argv);
  const host::HostRole role = host::hostRoleFor(arguments);

  // The toolkit sees only the program name: the command line belongs to the application, and
  // arguments it carries (a conversation id, an address) must never steer the toolkit's options.
  static int toolkitArgc = 1;
  static char* toolkitArgv[] = {argv[0], nullptr};
  QApplication application(toolkitArgc, toolkitArgv);
  QApplication::setApplicationName(QStringLiteral("Halvex"));
  QApplication::setApplicationVersion(QLatin1String(host::kHostVersion));

  // Declared in this order so that the window, and with it everything the application put in
  // it, goes before the channel and the messenger it may still use.
  channel::MessengerPair messengers(&application);
  host::SettingsChannel settings(messengers.hostEnd());
  host::AppHostWindow window(role);

  host::AppLibrary app(host::appLibraryPath(QCoreApplication::applicationDirPath()));
  if (!app.load()) return failStart(app.errorText());

  HalvexEngine engine{&window, &messengers.appEnd(), arguments};
  if (!app.run(engine)) return failStart(app.errorText());

  window.show();
  return application.exec();
}
