#pragma once

// AttachmentVideo: the box a message shows for a video attachment, and the composer's chip in
// its preview. It plays the attachment's bytes in a small page of its own, without writing them
// to disk: LocalVideoPlayer pushes the bytes into the page in base64 pieces and the page plays
// them from a Blob address. The box keeps the video's shape and, per attachment, a small poster
// frame in a process-wide cache, so a message shown again has its shape and first frame at once.

#include <QByteArray>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

namespace halvex {

class InlineMediaFrame;
class MediaBrowserFrame;

struct VideoPoster {
  QByteArray bytes;  // JPEG
  double ratio = 1;  // width over height
};

// The posters of the process, by attachment id: at most 32, the oldest going first.
class VideoPosters {
 public:
  static constexpr int kLimit = 32;
  static VideoPosters& shared();
  void remember(const QString& id, VideoPoster poster);
  // The entry of ID, made the newest; none when there is none.
  std::optional<VideoPoster> take(const QString& id);
  bool contains(const QString& id) const;
  int size() const { return int(order_.size()); }
  void clear() { order_.clear(); }

 private:
  std::vector<std::pair<QString, VideoPoster>> order_;  // oldest first
};

// The scripts that carry BYTES into the page: one per 196,608 bytes.
std::vector<QString> videoChunkScripts(const QByteArray& bytes);

class LocalVideoPlayer : public QWidget {
  Q_OBJECT

 public:
  static constexpr qsizetype kChunk = 196608;
  LocalVideoPlayer(QByteArray bytes, QString type, std::function<void(double)> onRatio,
                   std::function<void(double, QByteArray)> onPoster, QWidget* parent = nullptr);

  bool failed() const { return failed_; }
  bool ready() const { return ready_; }
  // The page that plays the bytes (one constant text).
  static QString pageHtml();
  // The page's bridge calls, as the page makes them.
  void frameReported(const QVariantList& arguments);
  void sizeReported(const QVariantList& arguments);
  void errorReported();
  // Connects a loaded page and feeds it the bytes.
  void attach(MediaBrowserFrame* frame);

 signals:
  void stateChanged();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void build();
  void push(MediaBrowserFrame* frame, std::shared_ptr<std::vector<QString>> scripts, std::size_t next);
  void fail();

  QByteArray bytes_;
  QString type_;
  std::function<void(double)> onRatio_;
  std::function<void(double, QByteArray)> onPoster_;
  InlineMediaFrame* frame_ = nullptr;
  bool failed_ = false;
  bool ready_ = false;
  int generation_ = 0;
};

class AttachmentVideo : public QWidget {
  Q_OBJECT

 public:
  using BytesLoader = std::function<QCoro::Task<QByteArray>()>;
  AttachmentVideo(QString type, BytesLoader loader, std::optional<QString> id, QWidget* parent = nullptr);

  double ratio() const { return ratio_; }
  void updateRatio(double value);
  void rememberPoster(double value, QByteArray poster);
  bool loadFailed() const { return failed_; }
  LocalVideoPlayer* player() const { return player_; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 signals:
  void shapeChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void load();
  QSize boxSize(int width) const;

  QString type_;
  BytesLoader loader_;
  std::optional<QString> id_;
  std::optional<VideoPoster> previous_;
  QImage poster_;
  double ratio_ = 1.0;
  bool loading_ = false;
  bool failed_ = false;
  int loadGeneration_ = 0;
  LocalVideoPlayer* player_ = nullptr;
  QWidget* retry_ = nullptr;
};

}  // namespace halvex
