#include "desktop_tools/linux/file_owner_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

namespace halvex::desktop_tools::linux_desktop {
namespace {

constexpr char kReplacedMark = 'R';

// A folder only this user can change, so that nobody else can plant or hold the lock file.
bool isPrivateFolder(const std::string& path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == geteuid() &&
         (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

std::string lockFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime == '/' && isPrivateFolder(runtime)) return runtime;
  const std::string fallback = "/tmp/halvex-" + std::to_string(geteuid());
  mkdir(fallback.c_str(), 0700);
  return isPrivateFolder(fallback) ? fallback : std::string();
}

std::unique_ptr<FileOwnerLock> FileOwnerLock::open(const std::string& displayName) {
  const std::string folder = lockFolder();
  if (folder.empty()) return nullptr;
  std::string key;
  for (const char c : displayName) {
    const bool isPlain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
                         c == '-';
    key += isPlain ? c : '_';
  }
  const std::string path = folder + "/halvex-ice-pointer-owner-" + key + ".lock";
  const int descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (descriptor < 0) return nullptr;
  struct stat status {};
  if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != geteuid()) {
    close(descriptor);
    return nullptr;
  }
  return std::unique_ptr<FileOwnerLock>(new FileOwnerLock(descriptor));
}

FileOwnerLock::~FileOwnerLock() {
  if (isHeld_) flock(descriptor_, LOCK_UN);
  close(descriptor_);
}

bool FileOwnerLock::tryLock() {
  while (flock(descriptor_, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

PointerOwnerLock::Wait FileOwnerLock::wait(std::chrono::milliseconds slice) {
  if (!tryLock()) {
    if (errno != EWOULDBLOCK) return Wait::Failed;
    std::this_thread::sleep_for(slice);
    if (!tryLock()) return errno == EWOULDBLOCK ? Wait::TimedOut : Wait::Failed;
  }
  isHeld_ = true;
  // A holder that let go with the mark still written died with the ice pointer showing.
  char mark = 0;
  const bool wasReplaced = pread(descriptor_, &mark, 1, 0) == 1 && mark == kReplacedMark;
  return wasReplaced ? Wait::AcquiredFromDeadOwner : Wait::Acquired;
}

void FileOwnerLock::noteArrowReplaced(bool isReplaced) {
  if (!isHeld_) return;
  // A write that fails leaves a death unnoticed by the next holder, no worse than without a mark.
  if (isReplaced) {
    const char mark = kReplacedMark;
    [[maybe_unused]] const ssize_t written = pwrite(descriptor_, &mark, 1, 0);
  } else {
    [[maybe_unused]] const int truncated = ftruncate(descriptor_, 0);
  }
}

}  // namespace halvex::desktop_tools::linux_desktop
