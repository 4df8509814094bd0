#pragma once

// Who uses the media cache. Every process of ours (the main window, the conversation and browser
// windows it starts, other installations of the same user) holds the users lock, shared, for as
// long as it runs; the system frees a dead process's hold. A start that can take the lock alone
// therefore knows that no write is under way anywhere, and that every temporary folder it finds
// was left by a write a crash cut short.
//
// The host's single-instance guard cannot tell this: it covers main windows of one
// installation only, while the windows a main window starts, and outlive it, write too.

#include <QString>

namespace halvex::media {

class CacheUsers {
 public:
  // Joins the users; when no other process is one, first removes the leftovers: "incoming-*"
  // folders in the kind folders of the default cache place and "wallpaper-*" staging folders
  // beside the wallpaper. Blocks for as long as another start is doing the same; call it once at
  // start-up, before any media is written. Failing to join (no lock file can be made) is no
  // reason to stop the application: it then only skips the clean-up.
  CacheUsers();
  // Leaves: closes the lock.
  ~CacheUsers();
  CacheUsers(const CacheUsers&) = delete;
  CacheUsers& operator=(const CacheUsers&) = delete;

  bool removedLeftovers() const { return removedLeftovers_; }

  // The lock file: "Halvex/media-v1/users.lock" in the default cache place.
  static QString lockPath();

 private:
  int lockFd_ = -1;
  bool removedLeftovers_ = false;
};

}  // namespace halvex::media
