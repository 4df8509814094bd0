// The Linux implementations behind the host's platform interfaces.

#include <QDBusConnection>
#include <QDesktopServices>
#include <QFile>
#include <QUrl>

#include <climits>
#include <unistd.h>

#include "host/desktop_services.h"
#include "host/platform/executable_path.h"
#include "host/platform/linux/file_manager_reveal.h"
#include "host/platform/linux/freedesktop_notifications.h"
#include "host/platform/linux/launcher_entry_badge.h"
#include "host/platform/linux/media_reply_sound.h"
#include "host/platform/linux/portal_animations.h"
#include "host/platform/linux/portal_color_scheme.h"
#include "host/platform/linux/file_placement_store.h"
#include "host/platform/linux/linux_single_instance.h"
#include "host/platform/linux/logind_power_request.h"
#include "host/platform/linux/xdg_startup_entry.h"

namespace halvex::host {

// Reads the /proc/self/exe link into a buffer of PATH_MAX bytes. readlink returns a byte count and
// writes no terminating zero.
QString executablePath() {
  QByteArray target(PATH_MAX, '\0');
  const ssize_t length = ::readlink("/proc/self/exe", target.data(), target.size());
  // Nothing, or a path that may have been cut off: no usable path.
  if (length <= 0 || length >= target.size()) return {};
  target.truncate(length);
  // Decoded with the file-name encoding that QFile uses; the round trip below checks that the
  // decoding lost nothing.
  const QString path = QFile::decodeName(target);
  // A name that is not valid in the file-name encoding could not be written back as it is.
  if (QFile::encodeName(path) != target) return {};
  return path;
}

// Each factory builds a new object and hands its ownership to the caller.
std::unique_ptr<SingleInstance> createSingleInstance(const QString& instanceName) {
  return std::make_unique<linux_platform::LinuxSingleInstance>(instanceName);
}

std::unique_ptr<PlacementStore> createPlacementStore() {
  // Default-constructed, so the store resolves the user's config file at each use.
  return std::make_unique<linux_platform::FilePlacementStore>();
}

std::unique_ptr<StartupEntry> createStartupEntry(const QString& executablePath) {
  return std::make_unique<linux_platform::XdgStartupEntry>(executablePath);
}

std::unique_ptr<PowerRequest> createPowerRequest() {
  return std::make_unique<linux_platform::LogindPowerRequest>();
}

std::unique_ptr<DesktopNotifications> createDesktopNotifications() {
  // D-Bus backed services get the session bus connection as it is. Whether a bus is there is only
  // checked when they use it; for example, isAvailable tests isConnected.
  return std::make_unique<linux_platform::FreedesktopNotifications>(QDBusConnection::sessionBus());
}

std::unique_ptr<TaskbarBadge> createTaskbarBadge() {
  return std::make_unique<linux_platform::LauncherEntryBadge>(QDBusConnection::sessionBus());
}

std::unique_ptr<ColorScheme> createColorScheme() {
  return std::make_unique<linux_platform::PortalColorScheme>(QDBusConnection::sessionBus());
}

std::unique_ptr<DesktopAnimations> createDesktopAnimations() {
  return std::make_unique<linux_platform::PortalAnimations>(QDBusConnection::sessionBus());
}

std::unique_ptr<ReplySoundPlayer> createReplySoundPlayer() {
  // Unlike its neighbours, the reply sound player takes no bus connection.
  return std::make_unique<linux_platform::MediaReplySound>();
}

std::unique_ptr<FileReveal> createFileReveal() {
  // The fallback opener hands the folder URL to QDesktopServices, which opens it in the desktop's
  // default program.
  return std::make_unique<linux_platform::FileManagerReveal>(
      QDBusConnection::sessionBus(), [](const QUrl& folder) { return QDesktopServices::openUrl(folder); });
}

DesktopPlatform createDesktopPlatform() {
  // Builds each service once through the factories above, in the order DesktopPlatform takes them.
  return {createDesktopNotifications(), createTaskbarBadge(), createColorScheme(), createReplySoundPlayer(),
          createFileReveal(), createDesktopAnimations()};
}

}  // namespace halvex::host
