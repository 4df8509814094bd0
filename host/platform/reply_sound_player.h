#pragma once

// Plays the reply-complete sound; a second play starts it again from the beginning.

#include <QString>
#include <functional>
#include <memory>

namespace halvex::host {

class ReplySoundPlayer {
 public:
  // Whether the sound started. Called exactly once, perhaps before play returns.
  using Done = std::function<void(bool started)>;

  virtual ~ReplySoundPlayer() = default;
  virtual void play(const QString& soundFile, Done done) = 0;
  // The window is going: the sound ends with it.
  virtual void stop() = 0;
};

std::unique_ptr<ReplySoundPlayer> createReplySoundPlayer();

}  // namespace halvex::host
