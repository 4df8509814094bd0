#pragma once

// The reply sound through Qt Multimedia on the desktop's sound server. Play answers once the
// sound is really playing, or once loading or playing it failed.

#include <QTimer>
#include <memory>
#include <vector>

#include "host/platform/reply_sound_player.h"

class QAudioOutput;
class QMediaPlayer;

namespace halvex::host::linux_platform {

// Qt Multimedia's FFmpeg back end, unless the environment names one: the GStreamer back end needs
// plug-in packages (decoders, the sound server's sink) that a desktop often lacks, FFmpeg's
// libraries come with Qt Multimedia itself. Before the first player exists.
void chooseMediaBackend();

class MediaReplySound : public ReplySoundPlayer {
 public:
  MediaReplySound();
  ~MediaReplySound() override;

  void play(const QString& soundFile, Done done) override;
  void stop() override;

 private:
  void finishPending(bool started);

  std::unique_ptr<QAudioOutput> output_;
  std::unique_ptr<QMediaPlayer> player_;
  QTimer giveUp_;
  // Every play still waiting: a play while the previous one loads is answered with it.
  std::vector<Done> pending_;
};

}  // namespace halvex::host::linux_platform
