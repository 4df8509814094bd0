/*
 * Hosts one media player page in a view taken from the process's shared media browser. The view is
 * made only when the widget is shown, and it is deleted a few seconds after the widget is hidden
 * unless it is in full screen. Showing calls prepare, which waits for the browser; makeFrame then
 * creates the view, loads the HTML or the address, and routes the view's load and call events back
 * through a QPointer. pageLoaded adds the player controls to address pages, and bridgeCall answers
 * the page's save, full screen and reveal calls. Full screen moves the same view into a black
 * overlay over the top-level window, and endFullscreen puts it back.
 */
#include "app/features/media/inline_media_frame.h"

#include <QEvent>
#include <QFile>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "app/core/async/detached.h"
#include "app/core/theme/halvex_style.h"
#include "app/core/widgets/app_notice.h"
#include "app/core/widgets/styled_button.h"
#include "app/features/attachments/image_menu.h"
#include "app/features/media/media_browser.h"

namespace halvex {

namespace {

// bridgeCall allows full screen and reveal only on the video page path, and syncAudioTheme acts
// only on the audio page path.
const QString kVideoPage = QStringLiteral("/media/video.html");
const QString kAudioPage = QStringLiteral("/media/audio.html");
// How long a hidden frame keeps its view: a conversation switched away and back plays on.
constexpr int kHiddenReleaseMilliseconds = 3000;

// A resource that cannot be opened yields an empty string, and pageLoaded then only sets the
// attribute.
QString controlsScript() {
  QFile file(QStringLiteral(":/assets/player/controls.js"));
  if (!file.open(QIODevice::ReadOnly)) return QString();
  return QString::fromUtf8(file.readAll());
}

}  // namespace

ButtonStyle mediaTextButtonStyle() {
  ButtonStyle style;
  // The foreground is a function, so it reads the palette's primary color each time it is asked,
  // not once here.
  style.foreground = [](const WidgetStates&) -> std::optional<QColor> { return HalvexStyle::colors().primary(); };
  style.overlay = HalvexStyle::hoverOverlay(HalvexStyle::colors());
  style.padding = QMarginsF(8, 4, 8, 4);
  style.cornerRadius = 6;
  style.shrinkWrapTapTarget = true;
  style.textStyle = [](const WidgetStates&) { return TextStyle{.size = 13}; };
  return style;
}

InlineMediaFrame::InlineMediaFrame(InlineMediaFrameInputs inputs, QWidget* parent)
    : QWidget(parent), inputs_(std::move(inputs)) {
  setObjectName(QStringLiteral("inlineMediaFrame"));
  // The retry button is hidden until preparing or making the frame fails. Clicking it clears
  // failed_, because showEvent does not call prepare while that flag is set.
  retry_ = new StyledButton(QStringLiteral("播放器启动失败，点击重试"), [](const QWidget*) { return mediaTextButtonStyle(); },
                            this);
  retry_->setObjectName(QStringLiteral("mediaFrameRetry"));
  retry_->hide();
  connect(retry_, &QAbstractButton::clicked, this, [this] {
    failed_ = false;
    retry_->hide();
    prepare();
  });
  // hideEvent starts this timer and showEvent stops it. On timeout the view is released only if
  // the frame is still hidden and not in full screen, because in full screen the view lives in the
  // overlay while this widget may be hidden.
  releaseTimer_.setSingleShot(true);
  releaseTimer_.setInterval(kHiddenReleaseMilliseconds);
  connect(&releaseTimer_, &QTimer::timeout, this, [this] {
    if (!isVisible() && !fullscreen_) release();
  });
  // The theme is recorded here so that changeEvent can tell whether a palette or style change
  // really switched between dark and light.
  theme_ = HalvexStyle::colors().isDark() ? QStringLiteral("dark") : QStringLiteral("light");
  setMinimumHeight(40);
}

InlineMediaFrame::~InlineMediaFrame() {
  // Leaving full screen first puts the view back under this widget and restores the window if this
  // frame made it full screen.
  if (fullscreen_) endFullscreen();
  if (overlay_) overlay_->deleteLater();
}

bool InlineMediaFrame::isPlayerPage(const std::optional<QUrl>& url, const QUrl& loaded) {
  if (!url || !url->isValid() || !loaded.isValid()) return false;
  return url->scheme() == loaded.scheme() && url->authority() == loaded.authority() && url->path() == loaded.path();
}

void InlineMediaFrame::setShown(bool visible) {
  // Only placement and painting change: an invisible frame with onLoaded has its view moved aside
  // by place, and the progress ring is drawn only while the frame is visible.
  if (inputs_.visible == visible) return;
  inputs_.visible = visible;
  place();
  update();
}

void InlineMediaFrame::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  releaseTimer_.stop();
  // A frame whose preparation failed waits for the retry button and does not try again on every
  // show.
  if (!frame_ && !failed_) prepare();
}

void InlineMediaFrame::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (frame_ && !fullscreen_) releaseTimer_.start();
}

void InlineMediaFrame::prepare() {
  // A second show or a retry while the browser is awaited does not queue a second frame.
  if (preparing_ || frame_) return;
  preparing_ = true;
  update();
  // Every frame waits on the one browser of the process.
  whenMediaBrowserReady(this, [self = QPointer<InlineMediaFrame>(this)](MediaBrowser* browser) {
    // The callback may run after this widget is gone, so it checks self first. A null browser
    // marks the failure and shows the retry button.
    if (!self) return;
    self->preparing_ = false;
    if (!browser) {
      self->failed_ = true;
      self->retry_->show();
      self->place();
      self->update();
      return;
    }
    self->makeFrame();
  });
}

void InlineMediaFrame::makeFrame() {
  MediaBrowser* browser = loadedMediaBrowser();
  // The browser is read again here, and an existing frame is kept as it is.
  if (!browser || frame_) return;
  QPointer<InlineMediaFrame> self(this);
  MediaFrameEvents events;
  // The events capture a QPointer instead of this, so a load or call that reports after this
  // widget is deleted does nothing.
  events.loaded = [self](bool ok) {
    if (self) self->pageLoaded(ok);
  };
  // A frame without a save action or handlers of its own answers no call of its page.
  if (inputs_.onSave || inputs_.onLoaded) {
    events.call = [self](const QString& name, const QVariantList& arguments) -> QVariant {
      return self ? self->bridgeCall(name, arguments) : QVariant();
    };
  }
  frame_ = browser->createFrame(this, std::move(events));
  // A null frame, meaning the profile cannot be made now, takes the same failure path as a missing
  // browser, but paint is not forced.
  if (!frame_) {
    failed_ = true;
    retry_->show();
    place();
    return;
  }
  // Both the view and its focus proxy are filtered, so Escape reaches eventFilter whichever of
  // them has keyboard focus.
  frame_->view()->installEventFilter(this);
  if (QWidget* proxy = frame_->view()->focusProxy()) proxy->installEventFilter(this);
  // HTML text wins over an address when both are given.
  if (inputs_.html) {
    frame_->loadHtml(*inputs_.html);
  } else if (inputs_.url) {
    frame_->loadUrl(*inputs_.url);
  }
  frame_->view()->show();
  place();
  emit frameChanged();
}

void InlineMediaFrame::release() {
  if (!frame_) return;
  QWidget* view = frame_->view();
  // frame_ is cleared before the view is deleted, because deleting the view also ends the page. A
  // later show then prepares a new frame.
  frame_ = nullptr;
  delete view;
  emit frameChanged();
}

void InlineMediaFrame::pageLoaded(bool ok) {
  if (!frame_) return;
  // HTML pages with onLoaded get the callback on every load, whatever ok says, and never get the
  // controls script.
  if (inputs_.html && inputs_.onLoaded) {
    inputs_.onLoaded(frame_);
    return;
  }
  // Controls are added only after a successful load of the original player page of a frame that
  // has a save action.
  if (!ok || !inputs_.onSave || !isPlayerPage(inputs_.url, frame_->currentUrl())) return;
  syncAudioTheme();
  // The attribute is present exactly when onReveal is set, and the controls script runs in the
  // same script, after it.
  const QString local = inputs_.onReveal ? QStringLiteral("true") : QStringLiteral("false");
  frame_->runScript(QStringLiteral("document.documentElement.toggleAttribute('data-local-video', ") + local +
                        QStringLiteral(");\n") + controlsScript(),
                    nullptr);
}

void InlineMediaFrame::setPageHandler(const QString& name, std::function<QVariant(const QVariantList&)> handler) {
  pageHandlers_[name] = std::move(handler);
}

QVariant InlineMediaFrame::bridgeCall(const QString& name, const QVariantList& arguments) {
  if (!frame_) return QVariant();
  // HTML pages answer only through the handlers given to setPageHandler. An unknown name or an
  // empty handler gives an invalid QVariant.
  if (inputs_.html) {
    const auto handler = pageHandlers_.find(name);
    return handler != pageHandlers_.end() && handler->second ? handler->second(arguments) : QVariant();
  }
  // Address pages ignore calls while hidden, unless the view is in full screen in the overlay.
  if (!isVisible() && !fullscreen_) return QVariant();
  // A page that navigated elsewhere cannot use the bridge.
  if (!isPlayerPage(inputs_.url, frame_->currentUrl())) return QVariant();
  const bool videoPage = inputs_.url->path() == kVideoPage;
  if (name == QLatin1String("halvexSaveMedia")) {
    // While one save runs, further save calls do nothing; the flag is cleared when the save ends,
    // whether it succeeded or not.
    if (saving_ || !inputs_.onSave) return QVariant();
    saving_ = true;
    QPointer<InlineMediaFrame> self(this);
    // The pointer and a copy of onSave are passed as coroutine parameters, so they live in the
    // coroutine frame after this temporary lambda and this call have ended.
    startDetached([](QPointer<InlineMediaFrame> self, std::function<QCoro::Task<>()> save) -> QCoro::Task<> {
      try {
        co_await save();
      } catch (...) {
        // The save action shows its own failure; the frame only lets the next save run.
      }
      if (self) self->saving_ = false;
    }(self, inputs_.onSave), QStringLiteral("save a played media file"));
    return QVariant();
  }
  if (name == QLatin1String("halvexToggleFullscreen")) {
    // The page gets the new full screen state. An audio page always gets false, and nothing
    // changes.
    if (!videoPage) return false;
    return toggleFullscreen();
  }
  if (name == QLatin1String("halvexRevealVideo")) {
    if (!videoPage || !inputs_.onReveal) return QVariant();
    QPointer<InlineMediaFrame> self(this);
    // A failed reveal shows a cache notice. A path found is handed to the registered revealImage
    // call, and if none is registered or it throws, a notice shows the path instead.
    startDetached([](QPointer<InlineMediaFrame> self, std::function<QCoro::Task<QString>()> reveal) -> QCoro::Task<> {
      QString path;
      try {
        path = co_await reveal();
      } catch (const std::exception&) {
        if (self) AppNotice::show(self, QStringLiteral("视频缓存未完成，请检查网络和存储空间后重试"));
        co_return;
      }
      if (!self) co_return;
      const auto& show = ImageHostCalls::registered().revealImage;
      bool shown = false;
      if (show) {
        try {
          co_await show(path);
          shown = true;
        } catch (const std::exception&) {
          // Said below, with the path.
        }
      }
      if (!shown && self) AppNotice::show(self, QStringLiteral("资源管理器无法打开文件：") + path);
    }(self, inputs_.onReveal), QStringLiteral("show a cached video file"));
    return QVariant();
  }
  return QVariant();
}

bool InlineMediaFrame::toggleFullscreen() {
  if (fullscreen_) {
    endFullscreen();
    return false;
  }
  QWidget* top = window();
  // Full screen is refused without a frame or when this widget is itself the window.
  if (!frame_ || !top || top == this) return false;
  // The same view moves into the overlay, so playback goes on without a new load.
  auto* overlay = new QWidget(top);
  overlay->setObjectName(QStringLiteral("mediaFullscreen"));
  overlay->setAutoFillBackground(true);
  QPalette palette = overlay->palette();
  palette.setColor(QPalette::Window, Qt::black);
  overlay->setPalette(palette);
  auto* layout = new QVBoxLayout(overlay);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(frame_->view());
  // The overlay covers the window, and the filter installed on the window keeps it sized when the
  // window is resized.
  overlay->setGeometry(top->rect());
  top->installEventFilter(this);
  overlay->show();
  overlay->raise();
  frame_->view()->setFocus();
  overlay_ = overlay;
  fullscreen_ = true;
  // Only a window that this frame made full screen is later restored by endFullscreen.
  if (!top->isFullScreen()) {
    enteredWindowFullScreen_ = true;
    top->showFullScreen();
  }
  update();
  return true;
}

void InlineMediaFrame::endFullscreen() {
  if (!fullscreen_) return;
  fullscreen_ = false;
  if (frame_) {
    // setParent hides a widget, so the view has to be shown again. The page then receives
    // halvexExitFullscreen, whether the exit came from Escape, a toggle or the destructor.
    frame_->view()->setParent(this);
    frame_->view()->show();
    frame_->runScript(QStringLiteral("window.dispatchEvent(new Event('halvexExitFullscreen'))"), nullptr);
  }
  if (overlay_) overlay_->deleteLater();
  overlay_ = nullptr;
  // A window the user had made full screen stays so.
  if (enteredWindowFullScreen_ && window()) {
    enteredWindowFullScreen_ = false;
    window()->showNormal();
  }
  place();
  update();
}

bool InlineMediaFrame::eventFilter(QObject* watched, QEvent* event) {
  // While in full screen, Escape on any watched object (view, focus proxy or window) ends full
  // screen and is consumed.
  if (fullscreen_ && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
    endFullscreen();
    return true;
  }
  if (fullscreen_ && watched == window() && event->type() == QEvent::Resize && overlay_) {
    overlay_->setGeometry(window()->rect());
  }
  return QWidget::eventFilter(watched, event);
}

void InlineMediaFrame::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Only palette and style changes count, and only when the dark or light result differs from the
  // recorded theme.
  if (event->type() != QEvent::PaletteChange && event->type() != QEvent::StyleChange) return;
  const QString theme = HalvexStyle::colors().isDark() ? QStringLiteral("dark") : QStringLiteral("light");
  if (theme == theme_) return;
  theme_ = theme;
  if (frame_) syncAudioTheme();
}

void InlineMediaFrame::syncAudioTheme() {
  // For example, a dark palette runs document.documentElement.dataset.halvexTheme='dark', and only
  // on the audio page.
  if (!frame_ || !inputs_.url || inputs_.url->path() != kAudioPage) return;
  frame_->runScript(QStringLiteral("document.documentElement.dataset.halvexTheme='") + theme_ + QLatin1Char('\''),
                    nullptr);
}

void InlineMediaFrame::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
}

void InlineMediaFrame::place() {
  retry_->adjustSize();
  // The retry button is centred even while hidden, so it appears in the right place when shown.
  retry_->move((width() - retry_->width()) / 2, (height() - retry_->height()) / 2);
  if (!frame_ || fullscreen_) return;
  QWidget* view = frame_->view();
  // An HTML player that has not shown its first frame stays out of sight and out of the way: it
  // lies just outside the frame, which clips it, while the browser still sees it shown (a hidden
  // view would not decode the frame it waits for).
  const bool transparent = inputs_.onLoaded && !inputs_.visible;
  // For example, a 520 by 292 frame puts the view at x 520 to 1040, just right of its own
  // rectangle.
  view->setGeometry(transparent ? rect().translated(width(), 0) : rect());
}

void InlineMediaFrame::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), 8, 8);
  // Frames with onLoaded paint no background and stay transparent; all others get a near-black
  // rounded fill.
  if (!inputs_.onLoaded) painter.fillPath(shape, QColor(0xFF111111));
  if (preparing_ && inputs_.visible) {
    const QRectF ring(width() / 2.0 - 10, height() / 2.0 - 10, 20, 20);
    painter.setPen(QPen(HalvexStyle::colors().primary(), 2));
    // Qt angles are in sixteenths of a degree. Starting at 90 degrees (twelve o'clock) and
    // sweeping -270 degrees clockwise draws a three-quarter ring 20 px across in the centre.
    painter.drawArc(ring, 90 * 16, -270 * 16);
  }
}

}  // namespace halvex
