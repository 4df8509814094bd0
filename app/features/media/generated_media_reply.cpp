/*
 * Shows the state and results of a generated video or music job. A shared MediaJobStatus, acquired
 * by id, calls back on each change; build() then redraws the status row and, only when the played
 * media changed, recreates the video box and track boxes. Each player is a StoredPlayer or,
 * otherwise, an inline frame on the service's page. A StoredPlayer first tries to open a local
 * loopback page for the cached media and falls back to the service page. Downloads try the local
 * media store first, then the API or a plain GET, and end in a save dialog.
 */
#include "app/features/media/generated_media_reply.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include <qcoro/qcoronetworkreply.h>

#include "app/core/api/api_client.h"
#include "app/core/api/json_members.h"
#include "app/core/async/detached.h"
#include "app/core/media/generated_media.h"
#include "app/core/media/media_cache.h"
#include "app/core/media/media_job_status.h"
#include "app/core/media/media_page.h"
#include "app/core/theme/halvex_style.h"
#include "app/core/widgets/app_notice.h"
#include "app/core/widgets/styled_button.h"
#include "app/features/attachments/chat_attachments.h"
#include "app/features/chat/message/chat_trace_views.h"
#include "app/features/media/inline_media_frame.h"

namespace halvex {

namespace {

// A landscape video and each track are capped at 520 px wide, a portrait video at 240.
constexpr int kWidePlayer = 520;
constexpr int kPortraitPlayer = 240;
// Track boxes have this fixed height, independent of the width.
constexpr int kTrackHeight = 122;

// A box of one aspect ratio, at most MAX_WIDTH wide, holding one child that fills it.
class AspectBox : public QWidget {
 public:
  // The height is min(width, maxWidth) divided by the ratio: ratio 16/9 at width 600 gives
  // 520/1.778 = 292.5, so 293. The ratio is used as a divisor.
  AspectBox(double ratio, int maxWidth, QWidget* parent) : QWidget(parent), ratio_(ratio), maxWidth_(maxWidth) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // Together with the clamp in heightForWidth, this keeps the box from growing past maxWidth.
    setMaximumWidth(maxWidth);
  }
  void setChild(QWidget* child) {
    child_ = child;
    // Reparenting makes the box own the child, so deleting the box deletes the player.
    child_->setParent(this);
    child_->setGeometry(rect());
    child_->show();
  }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override {
    return int(std::lround(std::min(width, maxWidth_) / ratio_));
  }
  QSize sizeHint() const override { return QSize(maxWidth_, heightForWidth(maxWidth_)); }

 protected:
  void resizeEvent(QResizeEvent*) override {
    if (child_) child_->setGeometry(rect());
  }

 private:
  double ratio_;
  int maxWidth_;
  QWidget* child_ = nullptr;
};

StyledButton* textButton(const QString& text, QWidget* parent) {
  return new StyledButton(text, [](const QWidget*) { return mediaTextButtonStyle(); }, parent);
}

// A track's bytes from its own address: a plain GET through a client of its own, without the
// service's base address or token. Answers the bytes and the answer's media type.
QCoro::Task<std::pair<QByteArray, QString>> plainDownload(QUrl source) {
  // The manager lives in the coroutine frame until it ends, and the reply is made by it.
  QNetworkAccessManager network;
  // The transfer aborts if no data moves for 40 seconds; this is what bounds the unlimited wait
  // below.
  network.setTransferTimeout(40000);
  QNetworkReply* reply = network.get(QNetworkRequest(source));
  const bool finished = co_await qCoro(reply).waitForFinished(std::chrono::milliseconds(-1));
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  const QByteArray bytes = reply->readAll();
  // Parameters are dropped, so "audio/mpeg; charset=x" becomes "audio/mpeg".
  const QString type = reply->header(QNetworkRequest::ContentTypeHeader).toString().section(QLatin1Char(';'), 0, 0).trimmed();
  // Any status other than 200, redirects included, counts as a failure.
  const bool failed = !finished || reply->error() != QNetworkReply::NoError || status != 200;
  reply->deleteLater();
  // The exception reaches downloadTrack's handler, which shows the failure notice.
  if (failed) throw std::runtime_error("track download failed");
  co_return std::make_pair(bytes, type);
}

}  // namespace

// ---- StoredPlayer ----

StoredPlayer::StoredPlayer(ApiClient& api, Inputs inputs, QWidget* parent) : QWidget(parent), inputs_(std::move(inputs)) {
  setObjectName(QStringLiteral("storedPlayer"));
  // prepare() returns at once; the frame appears when the async open finishes.
  prepare(api);
}

StoredPlayer::~StoredPlayer() {
  // The loopback server stops with its player; the cached file stays.
  if (page_) page_->close();
}

void StoredPlayer::prepare(ApiClient& api) {
  QPointer<StoredPlayer> self(this);
  // Root, scope and inputs are copied into the coroutine, so the ApiClient is used only
  // synchronously here.
  startDetached([](QPointer<StoredPlayer> self, QString root, QString scope, Inputs inputs) -> QCoro::Task<> {
    std::unique_ptr<media::MediaPage> page;
    try {
      auto opened = co_await media::localMediaPage(root, scope, inputs.kind, inputs.cacheKey, inputs.source,
                                                   inputs.contentType, ApiClient::newRequestKey());
      page = std::move(opened);
    } catch (const std::exception&) {
      // No loopback page: the player shows the service's own page.
    }
    // If the player died meanwhile, nobody else owns the page, so it is closed here.
    if (!self) {
      if (page) page->close();
      co_return;
    }
    if (page) {
      const QUrl url = page->url();
      self->page_ = std::move(page);
      // The page is kept in page_ before show() so the reveal callback can point at it.
      self->show(url, true);
    } else {
      self->show(inputs.page, false);
    }
  }(self, api.mediaRoot(), api.mediaScope(), inputs_), QStringLiteral("open a media player page"));
}

void StoredPlayer::show(const QUrl& page, bool local) {
  shown_ = page;
  InlineMediaFrameInputs frame;
  frame.url = page;
  frame.onSave = inputs_.onSave;
  // Revealing a local file is offered only for local video pages; the callback asks the served
  // page for its file path.
  if (local && inputs_.kind == QLatin1String("video")) {
    media::MediaPage* served = page_.get();
    QPointer<StoredPlayer> self(this);
    // The raw page pointer is used only after checking that the player, which owns it through
    // page_, still exists.
    frame.onReveal = [self, served]() -> QCoro::Task<QString> {
      if (!self || !served) throw std::runtime_error("player gone");
      const QString path = co_await served->localVideoFile();
      co_return path;
    };
  }
  frame_ = new InlineMediaFrame(std::move(frame), this);
  frame_->setGeometry(rect());
  frame_->show();
}

void StoredPlayer::resizeEvent(QResizeEvent*) {
  if (frame_) frame_->setGeometry(rect());
}

// ---- GeneratedMediaReply ----

GeneratedMediaReply::GeneratedMediaReply(ApiClient& api, QString id, bool video, QWidget* parent)
    : QWidget(parent), api_(&api), id_(std::move(id)), video_(video) {
  setObjectName(QStringLiteral("generatedMedia"));
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(0);
  column_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // Acquired here and released in the destructor; the status object can be shared by other views
  // of the same job.
  status_ = MediaJobStatus::acquire(api, id_, video_);
  // A shared object may hold a terminal record already and will not tell again: read it now.
  listener_ = status_->addListener([this] { changed(); });
  // This first build also records builtFrom_, so later notifications recreate players only on
  // change.
  build();
}

GeneratedMediaReply::~GeneratedMediaReply() {
  // The listener goes before the release, so no callback can reach a destroyed reply.
  status_->removeListener(listener_);
  status_->release();
}

void GeneratedMediaReply::changed() {
  build();
  // The container uses this signal to measure the card again.
  emit layoutChanged();
}

QString GeneratedMediaReply::statusText() const { return shownStatus_; }

// The search is recursive but counts only StoredPlayer; fallback inline frames are not included.
int GeneratedMediaReply::playerCount() const { return int(findChildren<StoredPlayer*>().size()) + 0; }

void GeneratedMediaReply::build() {
  const std::optional<Json>& job = status_->job();
  const QString label = video_ ? QStringLiteral("视频") : QStringLiteral("音乐");
  // Empty when there is no job record yet, which falls into the in-progress branch below.
  const QString state = job ? jsonTextOrEmpty(*job, "status") : QString();

  // The status row is recreated on every call, unlike the players.
  if (statusRow_) statusRow_->deleteLater();
  statusRow_ = nullptr;
  shownStatus_.clear();
  // A failure to read the job takes precedence over the job's own state. The refresh button
  // captures the shared status, not this widget.
  if (status_->failure()) {
    statusRow_ = new QWidget(this);
    auto* row = new QHBoxLayout(statusRow_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    shownStatus_ = status_->failure()->message();
    auto* text = new QLabel(shownStatus_, statusRow_);
    text->setWordWrap(true);
    auto* refresh = textButton(QStringLiteral("刷新进度"), statusRow_);
    refresh->setObjectName(QStringLiteral("mediaRefresh"));
    connect(refresh, &QAbstractButton::clicked, this,
            [status = status_] { startDetached(status->refresh(), QStringLiteral("refresh a media job")); });
    row->addWidget(text);
    row->addWidget(refresh);
    row->addStretch(1);
  } else if (state == QLatin1String("failed")) {
    statusRow_ = new QWidget(this);
    auto* row = new QHBoxLayout(statusRow_);
    row->setContentsMargins(0, 0, 0, 0);
    const QString error = jsonTextOrEmpty(*job, "error");
    // The service's error text is preferred; otherwise the label followed by a generic failure
    // text is shown.
    shownStatus_ = error.isEmpty() ? label + QStringLiteral("生成失败") : error;
    auto* text = new QLabel(shownStatus_, statusRow_);
    text->setWordWrap(true);
    row->addWidget(text);
  } else if (state != QLatin1String("success")) {
    statusRow_ = new QWidget(this);
    auto* row = new QHBoxLayout(statusRow_);
    row->setContentsMargins(0, 0, 0, 0);
    auto* line = new ActivityStatusLine(HalvexStyle::chatActivityStyle(this), statusRow_);
    shownStatus_ = mediaProgressText(job, label);
    line->setStatus(shownStatus_);
    row->addWidget(line, 1);
  }
  if (statusRow_) column_->insertWidget(0, statusRow_);

  // The players are made anew only when what they play changed, so a later poll of a finished
  // job does not load them again.
  const QUrl base = api_ ? api_->baseUrl() : QUrl();
  // The signature covers the video path (only on success), the ratio, and each track's source and
  // archived type. A later poll of an unchanged finished job dumps to identical text and returns
  // before any player is touched.
  const QString previewPath = job ? jsonTextOrEmpty(*job, "preview_path") : QString();
  const std::vector<QString> tracks = mediaTracks(job);
  Json from = Json::object();
  from["video"] = video_ && state == QLatin1String("success") ? previewPath.toStdString() : std::string();
  from["ratio"] = mediaAspectRatio(job);
  Json trackSources = Json::array();
  for (int index = 0; index < int(tracks.size()); ++index) {
    const std::optional<Json> archived = archivedTrack(job, index);
    trackSources.push_back(Json::array({trackSource(base, job, index, tracks[index]).toString().toStdString(),
                                        archived ? archived->value("content_type", std::string()) : std::string()}));
  }
  from["tracks"] = trackSources;
  const QString signature = QString::fromStdString(from.dump());
  // Without an API client nothing is built, and builtFrom_ stays unset.
  if (signature == builtFrom_ || !api_) return;
  builtFrom_ = signature;

  if (videoBox_) videoBox_->deleteLater();
  videoBox_ = nullptr;
  for (QWidget* box : trackBoxes_) box->deleteLater();
  trackBoxes_.clear();

  // Created with no parent: setChild or the box's layout takes ownership. The loopback player is
  // used only with an account scope and a source on the service's own origin.
  const auto player = [this, base](const QString& kind, const QString& cacheKey, const QUrl& source,
                                   const QString& contentType, const QUrl& page,
                                   std::function<QCoro::Task<>()> onSave) -> QWidget* {
    // The loopback page only for the service's own media of a known account.
    if (!api_->mediaScope().isEmpty() && sameOrigin(source, base)) {
      return new StoredPlayer(*api_, StoredPlayer::Inputs{kind, cacheKey, contentType, source, page, std::move(onSave)});
    }
    InlineMediaFrameInputs frame;
    frame.url = page;
    frame.onSave = std::move(onSave);
    return new InlineMediaFrame(std::move(frame));
  };

  // Players go right after the status row; with no row, indexOf returns -1, so index becomes 0.
  int index = column_->indexOf(statusRow_) + 1;
  if (video_ && state == QLatin1String("success") && !previewPath.isEmpty()) {
    const double ratio = mediaAspectRatio(job);
    // A ratio of 1 or more uses the wide cap, a smaller one the portrait cap.
    auto* box = new AspectBox(ratio, ratio >= 1 ? kWidePlayer : kPortraitPlayer, this);
    box->setObjectName(QStringLiteral("generatedVideo"));
    QPointer<GeneratedMediaReply> self(this);
    // The video is cached under id_; each track is cached under id_ followed by "/" and its
    // zero-based index.
    box->setChild(player(QStringLiteral("video"), id_, base.resolved(QUrl(previewPath)), QStringLiteral("video/mp4"),
                         videoPage(base, previewPath), [self]() -> QCoro::Task<> {
                           if (self) co_await self->downloadVideo();
                         }));
    column_->insertWidget(index++, box);
    videoBox_ = box;
  }
  for (int track = 0; track < int(tracks.size()); ++track) {
    const std::optional<Json> archived = archivedTrack(job, track);
    const QUrl source = trackSource(base, job, track, tracks[track]);
    // Tracks default to audio/mpeg when the archive gives no type.
    const QString type = archived ? jsonText(*archived, "content_type").value_or(QStringLiteral("audio/mpeg"))
                                  : QStringLiteral("audio/mpeg");
    // The file number is one-based: track index 0 gives a name ending "-1".
    const QString baseName = QStringLiteral("Halvex-") + id_ + QLatin1Char('-') + QString::number(track + 1);
    QPointer<GeneratedMediaReply> self(this);
    const QString entry = tracks[track];
    auto* box = new QWidget(this);
    box->setObjectName(QStringLiteral("generatedTrack"));
    box->setFixedHeight(kTrackHeight);
    box->setMaximumWidth(kWidePlayer);
    auto* fill = new QVBoxLayout(box);
    fill->setContentsMargins(0, 0, 0, 0);
    fill->addWidget(player(QStringLiteral("audio"), id_ + QLatin1Char('/') + QString::number(track), source, type,
                           trackPage(base, source, track), [self, entry, baseName, track]() -> QCoro::Task<> {
                             if (self) co_await self->downloadTrack(entry, baseName, track);
                           }));
    // Spacing is 4 px before the first track and 8 px between tracks; the spacer is a layout item,
    // so count() includes it.
    column_->addSpacing(track == 0 ? 4 : 8);
    column_->insertWidget(column_->count(), box);
    trackBoxes_.push_back(box);
  }
  updateGeometry();
}

// Only a video's height follows the width. A layout measures a widget with a layout of its own by
// that layout, not by heightForWidth(): claiming it without a video made the card 0 px high.
bool GeneratedMediaReply::hasHeightForWidth() const { return column_->hasHeightForWidth(); }

// The column reports height-for-width only when it holds a child that does, such as the AspectBox.
int GeneratedMediaReply::heightForWidth(int width) const {
  // The status line and the tracks have a height of their own; only the video's depends on the width.
  return column_->hasHeightForWidth() ? column_->heightForWidth(width) : column_->sizeHint().height();
}

// Measured at the wide cap, the widest any player gets.
QSize GeneratedMediaReply::sizeHint() const { return QSize(kWidePlayer, heightForWidth(kWidePlayer)); }

QCoro::Task<std::optional<QByteArray>> GeneratedMediaReply::cached(QString kind, QString cacheKey) {
  // Without an account scope there is no store to read; storage errors become nullopt, so the
  // download falls back to the network.
  if (!api_ || api_->mediaScope().isEmpty()) co_return std::nullopt;
  try {
    const auto bytes = co_await media::storedBytes(api_->mediaRoot(), api_->mediaScope(),
                                                   kind == QLatin1String("video") ? media::MediaKind::Video
                                                                                  : media::MediaKind::Audio,
                                                   cacheKey);
    co_return bytes;
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
}

QCoro::Task<> GeneratedMediaReply::downloadVideo() {
  QPointer<GeneratedMediaReply> self(this);
  try {
    // Every await is followed by a check of self, since the widget can be destroyed while
    // suspended.
    std::optional<QByteArray> bytes = co_await cached(QStringLiteral("video"), id_);
    if (!self || !api_) co_return;
    if (!bytes) {
      // A miss in the local store reads the job's content endpoint through the API.
      QByteArray read = co_await api_->readBytes(status_->endpoint() + QStringLiteral("/content"));
      bytes = std::move(read);
    }
    if (!self) co_return;
    // Videos are always saved under the .mp4 extension.
    co_await saveChatFile(QStringLiteral("Halvex-") + id_ + QStringLiteral(".mp4"), *bytes, saveDialogChooser(window()));
  } catch (const std::exception&) {
    if (self) AppNotice::show(self, QStringLiteral("视频下载失败，请重试"));
  }
}

QCoro::Task<> GeneratedMediaReply::downloadTrack(QString track, QString baseName, int index) {
  QPointer<GeneratedMediaReply> self(this);
  try {
    if (!api_) co_return;
    const std::optional<Json> job = status_->job();
    const std::optional<Json> archived = archivedTrack(job, index);
    const QUrl source = trackSource(api_->baseUrl(), job, index, track);
    // Saved only from a secure address with a host.
    if (source.scheme() != QLatin1String("https") || source.host().isEmpty()) throw std::runtime_error("not https");
    // An archived content type is preferred over the response header from plainDownload.
    QString type = archived ? jsonText(*archived, "content_type").value_or(QString()) : QString();
    std::optional<QByteArray> bytes = co_await cached(QStringLiteral("audio"), id_ + QLatin1Char('/') + QString::number(index));
    if (!self) co_return;
    if (!bytes) {
      std::pair<QByteArray, QString> answer = co_await plainDownload(source);
      if (!self) co_return;
      bytes = std::move(answer.first);
      if (type.isEmpty()) type = answer.second;
    }
    // The extension comes from trackExtension, given the type and the source path.
    const QString name = baseName + QLatin1Char('.') + trackExtension(type, source.path());
    co_await saveChatFile(name, *bytes, saveDialogChooser(window()));
  } catch (const std::exception&) {
    // Any failure, including the https check, ends in this notice.
    if (self) AppNotice::show(self, QStringLiteral("下载失败，请重试"));
  }
}

}  // namespace halvex
