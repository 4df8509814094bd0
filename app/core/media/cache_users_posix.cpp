#include "app/core/media/cache_users.h"

#include <QFile>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "app/core/media/media_cache.h"
#include "app/core/platform/paths.h"
#include "app/core/platform/private_folder.h"

namespace halvex::media {
namespace {

bool lockFile(int fd, int operation) {
  while (::flock(fd, operation) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

}  // namespace

QString CacheUsers::lockPath() { return paths::join(cacheFolder(QString()), QStringLiteral("users.lock")); }

CacheUsers::CacheUsers() {
  const QString path = lockPath();
  try {
    paths::makePrivateFolder(cacheFolder(QString()));
  } catch (const std::system_error&) {
    // The open below fails and says so.
  }
  // Close-on-exec: a program we start must not keep holding the lock after we are gone.
  lockFd_ = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lockFd_ < 0) {
    std::fprintf(stderr, "Halvex: cannot open the media cache's users lock %s: %s\n", qPrintable(path),
                 std::strerror(errno));
    return;
  }
  if (lockFile(lockFd_, LOCK_EX | LOCK_NB)) {
    // What cannot be removed now is tried again at the next lone start.
    removeLeftoversNow();
    removedLeftovers_ = true;
  }
  // From exclusive to shared, or a plain shared hold behind another start's clean-up.
  if (!lockFile(lockFd_, LOCK_SH)) {
    std::fprintf(stderr, "Halvex: cannot join the media cache's users: %s\n", std::strerror(errno));
  }
}

CacheUsers::~CacheUsers() {
  if (lockFd_ >= 0) ::close(lockFd_);
}

}  // namespace halvex::media
