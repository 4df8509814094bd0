/*
 * Plays a video attachment from bytes held in memory and keeps its box at the video's shape.
 * AttachmentVideo runs the async loader, then creates a LocalVideoPlayer. The player builds an
 * inline page from pageHtml(), installs the bridge script once the page loads, feeds the bytes in
 * base64 chunk scripts one after another, and finally points the video at a Blob made from them.
 * The page reports the first frame (ratio plus JPEG poster), later size changes and errors through
 * named handlers. Ratios flow back to resize the box, and posters go into VideoPosters under the
 * attachment id so a later box can paint at once. Generation counters make late callbacks from a
 * replaced page or load do nothing.
 */
#include "app/features/media/attachment_video.h"

#include <QJsonDocument>
#include <QJsonValue>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "app/core/async/detached.h"
#include "app/core/theme/halvex_style.h"
#include "app/core/widgets/styled_button.h"
#include "app/features/media/inline_media_frame.h"
#include "app/features/media/media_browser.h"

namespace halvex {

namespace {

// Cap in pixels for both sides of the box: the width is limited to min(width, 360) and the height
// to 360.
constexpr int kBox = 360;
// Base64 poster text longer than this is dropped in frameReported; 300000 characters decode to
// about 225000 bytes.
constexpr qsizetype kPosterTextLimit = 300000;

// Rejects NaN, infinities, zero and negatives, so ratio_ and the cache only ever take a positive
// finite ratio.
bool usableRatio(double value) { return std::isfinite(value) && value > 0; }

// Sets up the page's side of the bridge: the chunks' list, the first frame's report, the size
// reports and the error.
const char kBridgeScript[] = R"JS(
window.videoParts = [];
window.halvexVideoFrame = function (ratio, poster) { window.halvexCall('attachmentVideoFrame', ratio, poster); };
(function () {
  var video = document.getElementById('video');
  video.addEventListener('error', function () { window.halvexCall('attachmentVideoError'); });
  function size() {
    if (video.videoWidth && video.videoHeight) window.halvexCall('attachmentVideoSize', video.videoWidth / video.videoHeight);
  }
  video.addEventListener('loadedmetadata', size);
  video.addEventListener('resize', size);
  window.addEventListener('halvexBridgeReady', size);
})();
)JS";

}  // namespace

// ---- VideoPosters ----

VideoPosters& VideoPosters::shared() {
  // Function-local static: one cache for the whole process, created on first use.
  static VideoPosters posters;
  return posters;
}

void VideoPosters::remember(const QString& id, VideoPoster poster) {
  // Dropping any entry with the same id first keeps each id at most once, so remembering it again
  // moves it to the newest end. Appending and then trimming from the front keeps at most kLimit
  // entries: the 33rd distinct id evicts the oldest.
  std::erase_if(order_, [&id](const auto& entry) { return entry.first == id; });
  order_.emplace_back(id, std::move(poster));
  while (int(order_.size()) > kLimit) order_.erase(order_.begin());
}

std::optional<VideoPoster> VideoPosters::take(const QString& id) {
  // Linear search; with at most kLimit entries this stays small.
  const auto found = std::find_if(order_.begin(), order_.end(), [&id](const auto& entry) { return entry.first == id; });
  if (found == order_.end()) return std::nullopt;
  // The entry is moved to the back, which makes it the newest, rather than removed, so a later box
  // for the same id still finds it.
  auto entry = std::move(*found);
  order_.erase(found);
  order_.push_back(entry);
  return entry.second;
}

bool VideoPosters::contains(const QString& id) const {
  // Unlike take(), this leaves the order unchanged.
  return std::any_of(order_.begin(), order_.end(), [&id](const auto& entry) { return entry.first == id; });
}

std::vector<QString> videoChunkScripts(const QByteArray& bytes) {
  std::vector<QString> scripts;
  // One script per kChunk bytes. For example, 500000 bytes give offsets 0, 196608 and 393216, so
  // three scripts, the last carrying 106784 bytes. Empty bytes give no scripts, and push() goes
  // straight to setting the source.
  for (qsizetype offset = 0; offset < bytes.size(); offset += LocalVideoPlayer::kChunk) {
    // Base64 output is ASCII, so fromLatin1 is exact. In the page, atob decodes it and
    // Uint8Array.from turns each character code back into a byte.
    scripts.push_back(QStringLiteral("window.videoParts.push(Uint8Array.from(atob('") +
                      QString::fromLatin1(bytes.mid(offset, LocalVideoPlayer::kChunk).toBase64()) +
                      QStringLiteral("'),c=>c.charCodeAt(0)));"));
  }
  return scripts;
}

// ---- LocalVideoPlayer ----

QString LocalVideoPlayer::pageHtml() {
  // The content security policy lets the page run only inline script and style and load media only
  // from blob: addresses. On metadata it seeks to min(0.1, duration/2) so a real frame is decoded.
  // frame() runs once, guarded by done, then draws that frame on a canvas whose longest side is at
  // most 360 (1920x1080 gives scale 0.1875, so 360x203) and sends the JPEG base64 without its
  // data: prefix. Without the bridge function defined, it only reveals the video.
  return QStringLiteral(R"HTML(<!doctype html>
<html lang="zh-CN"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width,initial-scale=1">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; media-src blob:">
<style>
html,body{margin:0;height:100%;background:transparent;overflow:hidden}
video{display:block;width:100%;height:100%;object-fit:contain;visibility:hidden}
body[data-ready] video{visibility:visible}
video::-internal-media-controls-overflow-button{display:none!important}
#play{position:fixed;left:50%;top:50%;width:52px;height:52px;margin:-26px 0 0 -26px;border-radius:50%;
border:1px solid rgba(255,255,255,.6);background:rgba(0,0,0,.45);color:#fff;font-size:22px;display:none;cursor:pointer}
#error{position:fixed;left:5%;width:90%;top:50%;transform:translateY(-50%);text-align:center;font:14px system-ui,sans-serif;color:GrayText;display:none}
</style></head><body>
<video id="video" preload="auto" playsinline controlslist="nodownload noplaybackrate noremoteplayback" disablepictureinpicture aria-label="视频附件"></video>
<button id="play" aria-label="播放视频">▶</button>
<div id="error">此视频无法播放</div>
<script>
(function(){
var video=document.getElementById('video'),play=document.getElementById('play'),error=document.getElementById('error');
var sought=false,done=false;
video.addEventListener('loadedmetadata',function(){
  if(sought)return;sought=true;
  if(video.duration>0)video.currentTime=Math.min(0.1,video.duration/2);
});
function reveal(){document.body.setAttribute('data-ready','');play.style.display='block';}
function frame(){
  if(done||video.seeking||video.readyState<2||!video.videoWidth||!video.videoHeight)return;
  done=true;
  if(typeof window.halvexVideoFrame!=='function'){reveal();return;}
  var ratio=video.videoWidth/video.videoHeight,poster=null;
  try{
    var scale=Math.min(1,360/Math.max(video.videoWidth,video.videoHeight));
    var canvas=document.createElement('canvas');
    canvas.width=Math.max(1,Math.round(video.videoWidth*scale));
    canvas.height=Math.max(1,Math.round(video.videoHeight*scale));
    canvas.getContext('2d').drawImage(video,0,0,canvas.width,canvas.height);
    poster=canvas.toDataURL('image/jpeg',0.8).split(',')[1]||null;
  }catch(e){poster=null;}
  reveal();
  window.halvexVideoFrame(ratio,poster);
}
video.addEventListener('loadeddata',frame);
video.addEventListener('seeked',frame);
video.addEventListener('play',function(){play.style.display='none';video.controls=true;});
play.addEventListener('click',function(){
  var started=video.play();
  if(started&&started.catch)started.catch(function(){video.controls=true;play.style.display='none';});
});
video.addEventListener('click',function(){if(!video.controls&&play.style.display!=='none')play.click();});
video.addEventListener('error',function(){play.style.display='none';error.style.display='block';});
})();
</script></body></html>)HTML");
}

// The page is built at once. The bytes stay in bytes_ so a retry can feed a new page.
LocalVideoPlayer::LocalVideoPlayer(QByteArray bytes, QString type, std::function<void(double)> onRatio,
                                   std::function<void(double, QByteArray)> onPoster, QWidget* parent)
    : QWidget(parent),
      bytes_(std::move(bytes)),
      type_(std::move(type)),
      onRatio_(std::move(onRatio)),
      onPoster_(std::move(onPoster)) {
  setObjectName(QStringLiteral("localVideoPlayer"));
  build();
}

void LocalVideoPlayer::build() {
  // Bumping the generation makes pending attach/push continuations of the old page see a mismatch
  // and stop.
  ++generation_;
  // Deferred deletion is needed because build() can be reached through errorReported, which runs
  // inside a handler of this very frame.
  if (frame_) frame_->deleteLater();
  frame_ = nullptr;
  // In the failed state there is no page; paintEvent draws the reload prompt and a click rebuilds.
  if (failed_) {
    update();
    return;
  }
  QPointer<LocalVideoPlayer> self(this);
  InlineMediaFrameInputs inputs;
  // The frame stays hidden until frameReported sets ready_ and calls setShown(true), so no empty
  // player flashes.
  inputs.visible = ready_;
  inputs.html = pageHtml();
  // Runs after the page loads; attach installs the bridge and then pushes the bytes.
  inputs.onLoaded = [self](MediaBrowserFrame* frame) {
    if (self) self->attach(frame);
  };
  frame_ = new InlineMediaFrame(std::move(inputs), this);
  // These names match the halvexCall names in kBridgeScript; each handler returns an empty value
  // to the page.
  frame_->setPageHandler(QStringLiteral("attachmentVideoFrame"), [self](const QVariantList& arguments) {
    if (self) self->frameReported(arguments);
    return QVariant();
  });
  frame_->setPageHandler(QStringLiteral("attachmentVideoSize"), [self](const QVariantList& arguments) {
    if (self) self->sizeReported(arguments);
    return QVariant();
  });
  frame_->setPageHandler(QStringLiteral("attachmentVideoError"), [self](const QVariantList&) {
    if (self) self->errorReported();
    return QVariant();
  });
  // The frame fills the player and follows it in resizeEvent.
  frame_->setGeometry(rect());
  frame_->show();
}

void LocalVideoPlayer::attach(MediaBrowserFrame* frame) {
  if (!frame) return;
  // The captured generation and frame make the callback a no-op if build() ran meanwhile or
  // another frame is current.
  const int generation = generation_;
  QPointer<LocalVideoPlayer> self(this);
  frame->runScript(QString::fromUtf8(kBridgeScript), [self, frame, generation](const QVariant&) {
    if (!self || self->generation_ != generation || self->frame_ == nullptr || self->frame_->frame() != frame) return;
    // Chunks are pushed only after the bridge script has run, because they append to
    // window.videoParts, which that script creates. The shared_ptr keeps the list alive across the
    // chained async callbacks.
    self->push(frame, std::make_shared<std::vector<QString>>(videoChunkScripts(self->bytes_)), 0);
  });
}

void LocalVideoPlayer::push(MediaBrowserFrame* frame, std::shared_ptr<std::vector<QString>> scripts, std::size_t next) {
  const int generation = generation_;
  QPointer<LocalVideoPlayer> self(this);
  // One piece at a time, each waited for, so the page has them all in order before the source.
  const auto stillHere = [self, generation, frame] {
    return self && self->generation_ == generation && self->frame_ && self->frame_->frame() == frame;
  };
  // Each callback schedules the next index, so scripts run strictly in order and the next is sent
  // only after the previous finished.
  if (next < scripts->size()) {
    frame->runScript((*scripts)[next], [self, frame, scripts, next, stillHere](const QVariant&) {
      if (stillHere()) self->push(frame, scripts, next + 1);
    });
    return;
  }
  // Encoding ["video/mp4"] as JSON and stripping the brackets with mid(1, size-2) yields an
  // escaped, quoted JS string literal such as "video/mp4". Emptying videoParts afterwards lets the
  // page release the chunk arrays.
  const QString type = QString::fromUtf8(QJsonDocument::fromVariant(QVariantList{type_}).toJson(QJsonDocument::Compact));
  frame->runScript(QStringLiteral("video.src=URL.createObjectURL(new Blob(window.videoParts,{type:") +
                       type.mid(1, type.size() - 2) + QStringLiteral("}));window.videoParts=[];"),
                   nullptr);
}

void LocalVideoPlayer::frameReported(const QVariantList& arguments) {
  // canConvert<double> also accepts strings, so strings and null are excluded explicitly; only a
  // real number counts as the ratio. The poster argument may be text or null.
  if (arguments.size() != 2 || !arguments[0].canConvert<double>() ||
      arguments[0].typeId() == QMetaType::QString || arguments[0].isNull()) {
    return;
  }
  const double ratio = arguments[0].toDouble();
  // The ratio is passed on unchecked; AttachmentVideo filters it with usableRatio.
  if (onRatio_) onRatio_(ratio);
  if (arguments[1].typeId() == QMetaType::QString && onPoster_) {
    const QString text = arguments[1].toString();
    // An oversized poster is skipped, but the ratio and readiness below still apply.
    if (text.size() <= kPosterTextLimit) onPoster_(ratio, QByteArray::fromBase64(text.toLatin1()));
  }
  ready_ = true;
  if (frame_) frame_->setShown(true);
  emit stateChanged();
}

// Size reports can arrive after metadata, after a resize or when the bridge becomes ready; they
// only change the shape and never carry a poster.
void LocalVideoPlayer::sizeReported(const QVariantList& arguments) {
  if (arguments.size() != 1 || arguments[0].typeId() == QMetaType::QString || !arguments[0].canConvert<double>()) return;
  if (onRatio_) onRatio_(arguments[0].toDouble());
}

void LocalVideoPlayer::errorReported() { fail(); }

void LocalVideoPlayer::fail() {
  // failed_ must be set before build() so that build() tears down the page and only repaints.
  failed_ = true;
  build();
  emit stateChanged();
}

void LocalVideoPlayer::resizeEvent(QResizeEvent*) {
  if (frame_) frame_->setGeometry(rect());
}

void LocalVideoPlayer::mouseReleaseEvent(QMouseEvent* event) {
  // Clicks count only while failed and only with the left button.
  if (!failed_ || event->button() != Qt::LeftButton) return;
  // A new page gets the bytes again.
  failed_ = false;
  // Resetting ready_ keeps the new page hidden until it reports its own first frame.
  ready_ = false;
  build();
  emit stateChanged();
}

void LocalVideoPlayer::paintEvent(QPaintEvent*) {
  // Nothing is drawn while a page exists; the child frame covers the widget.
  if (!failed_) return;
  QPainter painter(this);
  painter.setPen(HalvexStyle::colors().onSurfaceVariant());
  painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("点击重新加载视频"));
}

// ---- AttachmentVideo ----

AttachmentVideo::AttachmentVideo(QString type, BytesLoader loader, std::optional<QString> id, QWidget* parent)
    : QWidget(parent), type_(std::move(type)), loader_(std::move(loader)), id_(std::move(id)) {
  setObjectName(QStringLiteral("attachmentVideo"));
  // take() also makes the cached entry the newest. A cached poster gives the box its shape and
  // image before any byte is loaded.
  if (id_) previous_ = VideoPosters::shared().take(*id_);
  if (previous_) {
    ratio_ = previous_->ratio;
    // If decoding fails, poster_ stays null and the spinner is drawn during loading instead.
    poster_.loadFromData(previous_->bytes);
  }
  // The retry button stays hidden until a load fails; clicking it reruns load().
  auto* retry = new StyledButton(QStringLiteral("视频读取失败，点击重试"), [](const QWidget*) { return mediaTextButtonStyle(); },
                                 this);
  retry->setObjectName(QStringLiteral("attachmentVideoRetry"));
  retry->hide();
  connect(retry, &QAbstractButton::clicked, this, &AttachmentVideo::load);
  retry_ = retry;
  // A fixed vertical policy with height-for-width makes layouts take the height from boxSize().
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  load();
}

void AttachmentVideo::load() {
  if (!loader_) return;
  // Each load gets a new number, so an earlier load that finishes after a retry is discarded at
  // the check after the await.
  const int generation = ++loadGeneration_;
  loading_ = true;
  failed_ = false;
  retry_->hide();
  update();
  QPointer<AttachmentVideo> self(this);
  // self, loader and generation are passed as parameters, not captures, so they live in the
  // coroutine frame after the temporary lambda is gone.
  startDetached([](QPointer<AttachmentVideo> self, BytesLoader loader, int generation) -> QCoro::Task<> {
    QByteArray bytes;
    bool ok = true;
    try {
      bytes = co_await loader();
    } catch (const std::exception&) {
      // Shown as "视频读取失败，点击重试".
      ok = false;
    }
    // The widget may have been destroyed, or load() called again, while the loader was suspended.
    if (!self || self->loadGeneration_ != generation) co_return;
    self->loading_ = false;
    if (!ok) {
      self->failed_ = true;
      self->retry_->show();
      // resizeEvent ignores its argument; calling it centers the now-visible retry button.
      self->resizeEvent(nullptr);
      self->update();
      co_return;
    }
    QPointer<AttachmentVideo> box = self;
    // Without an id there is no poster callback, so frameReported skips the poster entirely.
    const bool remembers = self->id_.has_value();
    self->player_ = new LocalVideoPlayer(
        bytes, self->type_, [box](double value) { if (box) box->updateRatio(value); },
        remembers ? std::function<void(double, QByteArray)>([box](double value, QByteArray poster) {
          if (box) box->rememberPoster(value, std::move(poster));
        })
                  : std::function<void(double, QByteArray)>(),
        self);
    // The full rect is only a start; resizeEvent narrows the player to boxSize.
    self->player_->setGeometry(self->rect());
    self->player_->show();
    self->update();
  }(self, loader_, generation), QStringLiteral("read a video attachment"));
}

void AttachmentVideo::updateRatio(double value) {
  // Equal or unusable values change nothing and emit no signal.
  if (!usableRatio(value) || value == ratio_) return;
  ratio_ = value;
  updateGeometry();
  emit shapeChanged();
}

void AttachmentVideo::rememberPoster(double value, QByteArray poster) {
  // Stored only with an id, a usable ratio and non-empty JPEG bytes.
  if (!id_ || !usableRatio(value) || poster.isEmpty()) return;
  VideoPosters::shared().remember(*id_, VideoPoster{std::move(poster), value});
}

QSize AttachmentVideo::boxSize(int width) const {
  // The ratio is fitted into min(width, 360) by 360. Ratio 16/9 at width 300 gives 300x168.75, so
  // 300x169; ratio 0.5 at width 500 gives 180x360.
  const QSizeF fitted = QSizeF(ratio_, 1).scaled(QSizeF(std::min(width, kBox), kBox), Qt::KeepAspectRatio);
  return QSize(int(std::lround(fitted.width())), int(std::lround(fitted.height())));
}

int AttachmentVideo::heightForWidth(int width) const { return boxSize(width).height(); }
// The preferred size is the full 360 box at the current ratio.
QSize AttachmentVideo::sizeHint() const { return boxSize(kBox); }

void AttachmentVideo::resizeEvent(QResizeEvent*) {
  const QSize box = boxSize(width());
  if (player_) player_->setGeometry(0, 0, box.width(), box.height());
  retry_->adjustSize();
  // Centered in the box, not in the whole widget width.
  retry_->move((box.width() - retry_->width()) / 2, (box.height() - retry_->height()) / 2);
}

void AttachmentVideo::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QSize box = boxSize(width());
  QPainterPath shape;
  // The 8 px rounded clip also trims the poster's corners.
  shape.addRoundedRect(QRectF(0, 0, box.width(), box.height()), 8, 8);
  painter.setClipPath(shape);
  painter.fillPath(shape, HalvexStyle::colors().surfaceContainerHighest());
  if (!poster_.isNull()) {
    // The poster is scaled to fit and centered, so a ratio mismatch leaves bands of the fill
    // color.
    const QSizeF fitted = QSizeF(poster_.size()).scaled(QSizeF(box), Qt::KeepAspectRatio);
    painter.drawImage(QRectF((box.width() - fitted.width()) / 2, (box.height() - fitted.height()) / 2, fitted.width(),
                             fitted.height()),
                      poster_);
  } else if (loading_) {
    painter.setPen(QPen(HalvexStyle::colors().primary(), 2));
    // Angles are in sixteenths of a degree: a 20 px arc starts at the top and spans 270 degrees
    // clockwise.
    painter.drawArc(QRectF(box.width() / 2.0 - 10, box.height() / 2.0 - 10, 20, 20), 90 * 16, -270 * 16);
  }
}

}  // namespace halvex
