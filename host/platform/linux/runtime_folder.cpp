/*
 * Picks a per-user folder that nobody else can enter. XDG_RUNTIME_DIR is preferred; otherwise a
 * uid-named folder under TMPDIR or /tmp is used. Both pass the same ownership and mode check.
 */
#include "host/platform/linux/runtime_folder.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace halvex::host::linux_platform {

bool isPrivateFolder(const QString& path) {
  struct stat status {};
  // lstat: a link could point anywhere, including a folder that others can reach.
  if (::lstat(QFile::encodeName(path).constData(), &status) != 0) return false;
  // The mask 077 covers the group and other bits. Mode 0700 passes; 0750 fails.
  return S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() && (status.st_mode & 077) == 0;
}

QString userRuntimeFolder(QString* whyNot) {
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  // A relative or unset value is never used.
  if (runtime.startsWith(u'/') && isPrivateFolder(runtime)) return QDir::cleanPath(runtime);

  QString temp = qEnvironmentVariable("TMPDIR");
  if (!temp.startsWith(u'/')) temp = QStringLiteral("/tmp");
  const QString fallback =
      QDir::cleanPath(temp) + QStringLiteral("/halvex-runtime-") + QString::number(::geteuid());
  const QByteArray encoded = QFile::encodeName(fallback);
  // EEXIST is accepted because the check below rejects a folder, or a link, that someone else made
  // under this name.
  if (::mkdir(encoded.constData(), 0700) != 0 && errno != EEXIST) {
    if (whyNot) *whyNot = QStringLiteral("cannot make %1: %2").arg(fallback, QString::fromLocal8Bit(std::strerror(errno)));
    return {};
  }
  if (!isPrivateFolder(fallback)) {
    if (whyNot) *whyNot = QStringLiteral("%1 is not a private folder of this user").arg(fallback);
    return {};
  }
  return fallback;
}

}  // namespace halvex::host::linux_platform
