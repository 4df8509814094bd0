// The Linux implementations behind the host's platform interfaces.

#include <QFile>

#include <climits>
#include <unistd.h>

#include "host/platform/executable_path.h"
#include "host/platform/linux/file_placement_store.h"
#include "host/platform/linux/linux_single_instance.h"
#include "host/platform/linux/logind_power_request.h"
#include "host/platform/linux/xdg_startup_entry.h"

namespace halvex::host {

QString executablePath() {
  QByteArray target(PATH_MAX, '\0');
  const ssize_t length = ::readlink("/proc/self/exe", target.data(), target.size());
  // Nothing, or a path that may have been cut off: no usable path.
  if (length <= 0 || length >= target.size()) return {};
  target.truncate(length);
  const QString path = QFile::decodeName(target);
  // A name that is not valid in the file-name encoding could not be written back as it is.
  if (QFile::encodeName(path) != target) return {};
  return path;
}

std::unique_ptr<SingleInstance> createSingleInstance(const QString& instanceName) {
  return std::make_unique<linux_platform::LinuxSingleInstance>(instanceName);
}

std::unique_ptr<PlacementStore> createPlacementStore() {
  return std::make_unique<linux_platform::FilePlacementStore>();
}

std::unique_ptr<StartupEntry> createStartupEntry(const QString& executablePath) {
  return std::make_unique<linux_platform::XdgStartupEntry>(executablePath);
}

std::unique_ptr<PowerRequest> createPowerRequest() {
  return std::make_unique<linux_platform::LogindPowerRequest>();
}

}  // namespace halvex::host
