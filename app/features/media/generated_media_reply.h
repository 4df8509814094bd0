#pragma once

// GeneratedMediaReply: the card under a reply that started a music or video generation, one per
// job. While the job runs it shows a status line, when it fails the reason, and when it is done
// the embedded player of the video or one player per music track, with a save action. It follows
// the job through the shared MediaJobStatus. A player plays from the loopback player server of
// the account's media cache when the media comes from the service itself, so a played or saved
// file is downloaded once; media of other origins play straight from the service's player page.

#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app/core/api/json.h"

class QLabel;
class QVBoxLayout;

namespace halvex {

class ApiClient;
class InlineMediaFrame;
class MediaJobStatus;
class StyledButton;

namespace media {
class MediaPage;
}

// One player of a video or a track: the loopback page when it can be had, else the fallback.
class StoredPlayer : public QWidget {
  Q_OBJECT

 public:
  struct Inputs {
    QString kind;  // "video" or "audio"
    QString cacheKey;
    QString contentType;
    QUrl source;
    QUrl page;  // the service's player page of the media
    std::function<QCoro::Task<>()> onSave;
  };
  StoredPlayer(ApiClient& api, Inputs inputs, QWidget* parent = nullptr);
  ~StoredPlayer() override;

  // The address the player shows, once known.
  const std::optional<QUrl>& shownPage() const { return shown_; }
  InlineMediaFrame* frame() const { return frame_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void prepare(ApiClient& api);
  void show(const QUrl& page, bool local);

  Inputs inputs_;
  std::unique_ptr<media::MediaPage> page_;
  std::optional<QUrl> shown_;
  InlineMediaFrame* frame_ = nullptr;
};

class GeneratedMediaReply : public QWidget {
  Q_OBJECT

 public:
  GeneratedMediaReply(ApiClient& api, QString id, bool video, QWidget* parent = nullptr);
  ~GeneratedMediaReply() override;

  const QString& id() const { return id_; }
  bool isVideo() const { return video_; }
  // The status line's text ("" when none).
  QString statusText() const;
  int playerCount() const;

  bool hasHeightForWidth() const override;
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 signals:
  void layoutChanged();

 private:
  void changed();
  void build();
  QCoro::Task<> downloadVideo();
  QCoro::Task<> downloadTrack(QString track, QString baseName, int index);
  QCoro::Task<std::optional<QByteArray>> cached(QString kind, QString cacheKey);

  QPointer<ApiClient> api_;
  QString id_;
  bool video_;
  std::shared_ptr<MediaJobStatus> status_;
  int listener_ = -1;
  QVBoxLayout* column_;
  QWidget* statusRow_ = nullptr;
  QWidget* videoBox_ = nullptr;
  std::vector<QWidget*> trackBoxes_;
  QString builtFrom_;
  QString shownStatus_;
};

}  // namespace halvex
