#pragma once

// The pointer-owner lock: an advisory lock on a file of the user's runtime folder, one per X
// display, which the kernel releases when its holder dies. The file tells the next holder whether
// the arrow was replaced when the previous one let go.

#include <memory>
#include <string>

#include "desktop_tools/desktop_system.h"

namespace halvex::desktop_tools::linux_desktop {

class FileOwnerLock final : public PointerOwnerLock {
 public:
  // Null when the lock file cannot be opened safely.
  static std::unique_ptr<FileOwnerLock> open(const std::string& displayName);
  ~FileOwnerLock() override;

  Wait wait(std::chrono::milliseconds slice) override;
  void noteArrowReplaced(bool isReplaced) override;

 private:
  explicit FileOwnerLock(int descriptor) : descriptor_(descriptor) {}
  bool tryLock();

  int descriptor_;
  bool isHeld_ = false;
};

// The folder for the lock: $XDG_RUNTIME_DIR, or a private folder of the user's under /tmp.
std::string lockFolder();

}  // namespace halvex::desktop_tools::linux_desktop
