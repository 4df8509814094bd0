#include "app/core/platform/private_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <stdexcept>
#include <system_error>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "app/core/platform/paths.h"

namespace halvex::paths {

void makePrivateFolder(const QString& path) {
  const QString target = join(path, QString());
#ifdef Q_OS_WIN
  if (!QDir().mkpath(target)) throw std::system_error(EIO, std::generic_category(), target.toStdString());
#else
  // Walks down from the root so that each missing folder is created with mode 0700 at once,
  // never visible with wider rights in between.
  qsizetype from = target.startsWith(QLatin1Char('/')) ? 1 : 0;
  for (;;) {
    const qsizetype slash = target.indexOf(QLatin1Char('/'), from);
    const QString prefix = slash < 0 ? target : target.left(slash);
    if (!prefix.isEmpty()) {
      const QByteArray encoded = QFile::encodeName(prefix);
      if (::mkdir(encoded.constData(), 0700) != 0) {
        const int error = errno;
        struct stat info {};
        // An existing folder is fine whatever mkdir said about it (EEXIST, or EACCES above it).
        if (::stat(encoded.constData(), &info) != 0 || !S_ISDIR(info.st_mode)) {
          throw std::system_error(error == EEXIST ? ENOTDIR : error, std::generic_category(),
                                  "cannot create the folder " + prefix.toStdString());
        }
      }
    }
    if (slash < 0) break;
    from = slash + 1;
  }
#endif
}

bool isOwnFolder(const QString& path) {
#ifdef Q_OS_WIN
  return QFileInfo(path).isDir() && !QFileInfo(path).isSymLink();
#else
  struct stat info {};
  const QByteArray encoded = QFile::encodeName(path);
  return ::lstat(encoded.constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
#endif
}

void makeOwnPrivateFolder(const QString& path) {
  makePrivateFolder(path);
  if (!isOwnFolder(path)) throw std::runtime_error("not a folder of this user's own: " + path.toStdString());
#ifndef Q_OS_WIN
  if (::chmod(QFile::encodeName(path).constData(), 0700) != 0) {
    throw std::system_error(errno, std::generic_category(), "cannot make the folder private: " + path.toStdString());
  }
#endif
}

}  // namespace halvex::paths
