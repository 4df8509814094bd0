// The drop folder: a folder of this user alone, never one in the shared temporary folder, where
// another user could have put a link or a file under the name we are about to write.

#include <QDir>
#include <QFile>

#include <sys/stat.h>

#include "host/platform/file_reveal.h"
#include "host/platform/linux/runtime_folder.h"

namespace halvex::host {

namespace {

QString privateSubfolder(const QString& parent, const QString& name) {
  if (parent.isEmpty()) return {};
  const QString folder = parent + u'/' + name;
  QDir().mkpath(parent);
  ::mkdir(QFile::encodeName(folder).constData(), 0700);
  return linux_platform::isPrivateFolder(folder) ? folder : QString();
}

}  // namespace

QString dropFolder() {
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (runtime.startsWith(u'/') && linux_platform::isPrivateFolder(runtime)) {
    const QString folder = privateSubfolder(QDir::cleanPath(runtime), QStringLiteral("HalvexDrop"));
    if (!folder.isEmpty()) return folder;
  }
  QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
  if (!cache.startsWith(u'/')) {
    const QString home = QDir::homePath();
    cache = home.isEmpty() || home == QLatin1String("/") ? QString() : home + QStringLiteral("/.cache");
  }
  if (cache.isEmpty()) return {};
  QDir().mkpath(QDir::cleanPath(cache) + QStringLiteral("/Halvex"));
  return privateSubfolder(QDir::cleanPath(cache) + QStringLiteral("/Halvex"), QStringLiteral("HalvexDrop"));
}

}  // namespace halvex::host
