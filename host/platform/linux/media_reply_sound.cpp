#include "host/platform/linux/media_reply_sound.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QUrl>

namespace halvex::host::linux_platform {

namespace {

// A sound server that neither starts nor refuses within this time counts as failed.
constexpr int kStartTimeoutMs = 5000;

}  // namespace

void chooseMediaBackend() {
  if (!qEnvironmentVariableIsSet("QT_MEDIA_BACKEND")) qputenv("QT_MEDIA_BACKEND", "ffmpeg");
}

MediaReplySound::MediaReplySound() {
  chooseMediaBackend();
  giveUp_.setSingleShot(true);
  giveUp_.setInterval(kStartTimeoutMs);
  QObject::connect(&giveUp_, &QTimer::timeout, [this] {
    if (player_) player_->stop();
    finishPending(false);
  });
}

MediaReplySound::~MediaReplySound() {
  // Nobody waits any more; the answers go nowhere.
  pending_.clear();
  if (player_) player_->stop();
}

void MediaReplySound::play(const QString& soundFile, Done done) {
  pending_.push_back(std::move(done));
  // Without an output device (no sound server) the FFmpeg player's audio thread writes into a sink
  // that was never opened and takes the process down: no device, no sound.
  if (QMediaDevices::defaultAudioOutput().isNull()) {
    stop();
    return;
  }
  const QUrl source = QUrl::fromLocalFile(soundFile);
  if (!player_) {
    output_ = std::make_unique<QAudioOutput>();
    player_ = std::make_unique<QMediaPlayer>();
    player_->setAudioOutput(output_.get());
    QObject::connect(player_.get(), &QMediaPlayer::errorOccurred, player_.get(),
                     [this](QMediaPlayer::Error error, const QString&) {
                       if (error != QMediaPlayer::NoError) finishPending(false);
                     });
    QObject::connect(player_.get(), &QMediaPlayer::mediaStatusChanged, player_.get(),
                     [this](QMediaPlayer::MediaStatus status) {
                       if (status == QMediaPlayer::InvalidMedia) finishPending(false);
                       if (status == QMediaPlayer::BufferedMedia &&
                           player_->playbackState() == QMediaPlayer::PlayingState) {
                         finishPending(true);
                       }
                     });
    QObject::connect(player_.get(), &QMediaPlayer::positionChanged, player_.get(), [this](qint64 position) {
      // Time moving on is the surest sign that the sound server takes the samples.
      if (position > 0 && player_->playbackState() == QMediaPlayer::PlayingState) finishPending(true);
    });
  }
  // Again from the beginning, also while it still plays.
  player_->stop();
  if (player_->source() != source) player_->setSource(source);
  player_->setPosition(0);
  giveUp_.start();
  player_->play();
}

void MediaReplySound::stop() {
  if (player_) player_->stop();
  finishPending(false);
}

void MediaReplySound::finishPending(bool started) {
  giveUp_.stop();
  std::vector<Done> waiting = std::exchange(pending_, {});
  for (Done& done : waiting) done(started);
}

}  // namespace halvex::host::linux_platform
