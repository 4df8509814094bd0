#include "app/features/chat/reply/inline_reply_web_text.h"

#include <QApplication>
#include <QClipboard>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QUrl>
#include <QWheelEvent>
#include <cmath>
#include <deque>

#include "app/core/theme/app_theme.h"
#include "app/core/widgets/wheel_forwarding.h"
#include "app/features/chat/reply/pixel_alignment.h"
#include "app/features/chat/reply/reply_browser.h"
#include "app/features/chat/reply/selection_menu.h"

namespace halvex {

namespace {

QString jsonString(const QString& text) {
  const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
  return QString::fromUtf8(array.mid(1, array.size() - 2));
}

// Wraps STATEMENTS so that the result tells success (true) from a thrown error (false).
QString guarded(const QString& statements) {
  return QStringLiteral("(() => { try { %1; return true; } catch (e) { return false; } })()").arg(statements);
}

QString bridgeScript(bool user) {
  return QStringLiteral(R"JS(
(() => {
  const user = %1;
  let bridge = null;
  const queue = [];
  const send = (name, args) => { if (bridge) bridge.call(name, args); else queue.push([name, args]); };
  new QWebChannel(qt.webChannelTransport, channel => {
    bridge = channel.objects.replyBridge;
    for (const [name, args] of queue) bridge.call(name, args);
    queue.length = 0;
  });
  const shallowEqual = (a, b) => a.cloneNode(false).isEqualNode(b.cloneNode(false));
  const sync = (parent, next) => {
    const wanted = Array.from(next.childNodes);
    for (let i = 0; i < wanted.length; i++) {
      const have = parent.childNodes[i];
      const node = wanted[i];
      if (!have) { parent.appendChild(node.cloneNode(true)); continue; }
      if (have.isEqualNode(node)) continue;
      if (have.nodeType === Node.TEXT_NODE && node.nodeType === Node.TEXT_NODE) {
        if (node.data.startsWith(have.data)) have.appendData(node.data.slice(have.data.length));
        else have.data = node.data;
        continue;
      }
      if (have.nodeType === Node.ELEMENT_NODE && node.nodeType === Node.ELEMENT_NODE && shallowEqual(have, node)) {
        sync(have, node);
        continue;
      }
      parent.replaceChild(node.cloneNode(true), have);
    }
    while (parent.childNodes.length > wanted.length) parent.removeChild(parent.lastChild);
  };
  const report = () => {
    let width = null;
    if (user) {
      const first = document.body.firstElementChild;
      if (first) {
        first.style.width = 'max-content';
        width = first.getBoundingClientRect().width;
        first.style.removeProperty('width');
      }
    }
    send('replyHeight', [document.body.getBoundingClientRect().height, width]);
  };
  window.__replyPainted = () => send('replyPainted', []);
  window.updateReply = html => {
    const next = new DOMParser().parseFromString(html, 'text/html');
    sync(document.body, next.body);
    report();
  };
  new ResizeObserver(report).observe(document.body);
  const reportRange = () => {
    const selection = window.getSelection();
    if (!selection || selection.isCollapsed || selection.rangeCount === 0) return;
    const rect = selection.getRangeAt(0).getClientRects()[0];
    if (!rect) return;
    send('replyRange', [selection.toString(), rect.left, rect.top, rect.right, rect.bottom]);
  };
  let selected = false;
  document.addEventListener('pointerup', e => { if (e.button === 0) requestAnimationFrame(reportRange); });
  document.addEventListener('keyup', e => { if (e.shiftKey || (e.ctrlKey && e.code === 'KeyA')) reportRange(); });
  document.addEventListener('dragstart', () => send('dismissRange', []));
  document.addEventListener('pointerdown', () => send('dismissRange', []));
  document.addEventListener('selectionchange', () => {
    const selection = window.getSelection();
    const now = !!selection && !selection.isCollapsed && selection.toString().length > 0;
    if (now !== selected) { selected = now; send('replySelection', [now]); }
  });
  document.addEventListener('contextmenu', e => {
    e.preventDefault();
    const text = window.getSelection().toString();
    if (text) send('replyMenu', [text, e.clientX, e.clientY]);
  });
  document.addEventListener('keydown', e => {
    if (e.key === 'Escape') send('dismissRange', []);
    if (e.code === 'KeyC' && e.ctrlKey && !e.altKey && !e.shiftKey && !e.metaKey) {
      const text = window.getSelection().toString();
      if (text) { e.preventDefault(); if (!e.repeat) send('replyCopy', [text]); }
    }
  });
  report();
})()
)JS")
      .arg(user ? QStringLiteral("true") : QStringLiteral("false"));
}

const QString kPaintedProbe = QStringLiteral(
    "requestAnimationFrame(() => requestAnimationFrame(() => window.__replyPainted && window.__replyPainted()))");

// The first load goes through a data address, which the browser stops at 2 MB. A page that
// large holds far more text than fits the 3000 pixels a page may be tall, and pushing it in after
// an empty load outlasts the 5 s a page has: such a page is native from the start.
bool fitsOneLoad(const QString& html) {
  constexpr qsizetype kLimit = 1'800'000;
  constexpr qsizetype kLongestEscape = 9;  // one UTF-16 unit of a 3-byte character, as %XX%XX%XX
  if (html.size() * kLongestEscape <= kLimit) return true;
  return html.size() <= kLimit && QUrl::toPercentEncoding(html).size() <= kLimit;
}

bool isPagePointerEvent(QEvent::Type type) {
  return type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease ||
         type == QEvent::MouseButtonDblClick || type == QEvent::MouseMove;
}

bool isNumber(const QVariant& value) {
  const int type = value.typeId();
  return type == QMetaType::Double || type == QMetaType::Int || type == QMetaType::LongLong ||
         type == QMetaType::UInt || type == QMetaType::ULongLong || type == QMetaType::Float;
}

}  // namespace

namespace {
// Pages load one after another: the browser leaves a page loaded at the same time as another
// without a script context now and then, so each waits until the one before has its bridge.
std::deque<QPointer<InlineReplyWebText>>& loadQueue() {
  static std::deque<QPointer<InlineReplyWebText>> queue;
  return queue;
}
}  // namespace

void InlineReplyWebText::enqueueLoad() {
  auto& queue = loadQueue();
  queue.push_back(this);
  if (queue.size() == 1) startLoad();
}

void InlineReplyWebText::finishLoad() {
  auto& queue = loadQueue();
  if (queue.empty() || queue.front() != this) {
    std::erase_if(queue, [this](const QPointer<InlineReplyWebText>& entry) { return !entry || entry == this; });
    return;
  }
  queue.pop_front();
  while (!queue.empty() && (!queue.front() || queue.front()->fallbackShown_)) queue.pop_front();
  if (!queue.empty()) {
    QPointer<InlineReplyWebText> next = queue.front();
    QTimer::singleShot(0, next, [next] {
      if (next) next->startLoad();
    });
  }
}

InlineReplyWebText::InlineReplyWebText(QString html, QWidget* fallback, Options options, QWidget* parent)
    : QWidget(parent), html_(std::move(html)), fallback_(fallback), options_(std::move(options)) {
  fallback_->setParent(this);
  // Shown but inert until the page takes over: the native selection is the one in effect.
  fallback_->setAttribute(Qt::WA_TransparentForMouseEvents, true);
  fallback_->show();
  fallbackTimer_.setSingleShot(true);
  // A coarse timer may fire up to 5 % early, taking a page's last 250 ms.
  fallbackTimer_.setTimerType(Qt::PreciseTimer);
  fallbackTimer_.setInterval(kFallbackMilliseconds);
  connect(&fallbackTimer_, &QTimer::timeout, this, &InlineReplyWebText::useFallback);
  hiddenTimer_.setSingleShot(true);
  hiddenTimer_.setInterval(kHiddenReleaseMilliseconds);
  connect(&hiddenTimer_, &QTimer::timeout, this, &InlineReplyWebText::releaseView);
  if (!fitsOneLoad(html_)) {
    useFallback();
    return;
  }
  enqueueLoad();
}

void InlineReplyWebText::startLoad() {
  if (fallbackShown_ || view_ || waitingForBrowser_) return;
  // The 5 s count from the moment this page's turn to load came; the browser's own start (its
  // libraries, its processes) counts against them like the page's load.
  fallbackTimer_.start();
  waitingForBrowser_ = true;
  QPointer<InlineReplyWebText> self(this);
  whenReplyBrowserReady(this, [self](ReplyBrowser* browser) {
    if (!self) return;
    self->waitingForBrowser_ = false;
    if (self->fallbackShown_) return;
    if (!browser) {
      self->useFallback();
      return;
    }
    self->createView(browser);
  });
}

InlineReplyWebText::~InlineReplyWebText() {
  fallbackTimer_.stop();
  finishLoad();
  if (watchingApplication_) qApp->removeEventFilter(this);
  // A page going with its view answers its pending scripts and its load at once: they must find
  // this reply whole and done with, not half destroyed, so its views go here and not with the
  // children.
  fallbackShown_ = true;
  delete clip_;
  delete retiredClip_;
}

void InlineReplyWebText::createView(ReplyBrowser* browser) {
  clip_ = new QWidget(this);
  clip_->setGeometry(0, 0, 1, 1);
  clip_->show();  // a child made after its window is shown starts hidden
  QPointer<InlineReplyWebText> self(this);
  ReplyPageEvents events;
  events.loaded = [self](bool ok) {
    if (self) self->pageLoaded(ok);
  };
  events.message = [self](const QString& name, const QVariantList& arguments) {
    if (self) self->handlePageMessage(name, arguments);
  };
  page_ = browser->createPage(clip_, std::move(events));
  if (!page_) {
    useFallback();
    return;
  }
  view_ = page_->view();
  view_->setContextMenuPolicy(Qt::NoContextMenu);
  initialHtml_ = html_;
  view_->resize(std::max(1, width()), std::max(1, fallback_->heightForWidth(std::max(1, width()))));
  view_->show();
  shownHtml_.reset();
  loadedHtml_ = initialHtml_;
  page_->load(initialHtml_);
}

void InlineReplyWebText::pageLoaded(bool ok) {
  // Only the first load counts: a refused navigation later also reports a failed load.
  if (fallbackShown_ || !view_ || bridgeStarted_) return;
  bridgeStarted_ = true;
  if (!ok) {
    useFallback();
    return;
  }
  installBridge(0);
}

void InlineReplyWebText::installBridge(int attempt) {
  QPointer<InlineReplyWebText> self(this);
  runScript(guarded(bridgeScript(options_.user)), [self, attempt](const QVariant& result) {
    if (!self || self->fallbackShown_ || !self->view_) return;
    // No answer at all: the document that just loaded has no script context yet. Asked again
    // shortly; the 5 s timer bounds the waiting.
    if (!result.isValid() && attempt < kBridgeAttempts) {
      QTimer::singleShot(50, self, [self, attempt] {
        if (self && !self->fallbackShown_ && self->view_) self->installBridge(attempt + 1);
      });
      return;
    }
    if (!result.toBool()) {
      self->useFallback();
      return;
    }
    self->shownHtml_ = self->loadedHtml_;
    self->finishLoad();
    self->updateText();
  });
}

void InlineReplyWebText::updateText() {
  if (!view_ || !shownHtml_ || updating_ || fallbackShown_) return;
  if (*shownHtml_ == html_) {
    if (!probed_) {
      probed_ = true;
      runScript(guarded(kPaintedProbe));
    }
    return;
  }
  updating_ = true;
  const QString pushing = html_;
  QPointer<InlineReplyWebText> self(this);
  runScript(guarded(QStringLiteral("window.updateReply(") + jsonString(pushing) + QStringLiteral(")")),
            [self, pushing](const QVariant& result) {
              if (!self) return;
              self->updating_ = false;
              if (self->fallbackShown_ || !self->view_) return;
              if (!result.toBool()) {
                self->useFallback();
                return;
              }
              self->shownHtml_ = pushing;
              self->updateText();
            });
}

void InlineReplyWebText::setHtml(const QString& html) {
  if (html == html_) return;
  html_ = html;
  updateText();
}

void InlineReplyWebText::runScript(const QString& script, std::function<void(const QVariant&)> done) {
  if (!view_) return;
  page_->runScript(script, std::move(done));
}

void InlineReplyWebText::useFallback() {
  fallbackTimer_.stop();
  if (fallbackShown_) return;
  fallbackShown_ = true;
  finishLoad();
  if (menu_) menu_->close();
  setSelectionActive(false);
  if (clip_) {
    clip_->hide();
    clip_->deleteLater();
    retiredClip_ = clip_;
    clip_ = nullptr;
  }
  view_ = nullptr;
  page_ = nullptr;
  // From now on the native text is the message's, selectable with the rest of it.
  fallback_->setAttribute(Qt::WA_TransparentForMouseEvents, false);
  fallback_->show();
  place();
  updateGeometry();
  emit shapeChanged();
}

void InlineReplyWebText::handlePageMessage(const QString& name, const QVariantList& arguments) {
  const bool always = name == QLatin1String("replySelection") || name == QLatin1String("dismissRange");
  if (fallbackShown_ && !always) return;
  if (name == QLatin1String("replyHeight")) {
    if (arguments.size() < 1 || !isNumber(arguments[0])) return;
    const double reported = arguments[0].toDouble();
    if (!std::isfinite(reported) || reported <= 0) return;
    const int height = static_cast<int>(std::ceil(reported));
    std::optional<int> width;
    if (options_.user && arguments.size() > 1 && isNumber(arguments[1]) && std::isfinite(arguments[1].toDouble())) {
      width = static_cast<int>(std::ceil(arguments[1].toDouble())) + 1;
    }
    if (painted_) fallbackTimer_.stop();
    if (height > kMaximumHeight) {
      useFallback();
      return;
    }
    if (height_ != height || width_ != width) {
      const bool wasReady = isReady();
      height_ = height;
      width_ = width;
      place();
      updateGeometry();
      if (wasReady || isReady()) emit shapeChanged();
    }
  } else if (name == QLatin1String("replyPainted")) {
    if (painted_) return;
    if (height_) fallbackTimer_.stop();
    painted_ = true;
    place();
    updateGeometry();
    if (isReady()) emit shapeChanged();
  } else if (name == QLatin1String("replySelection")) {
    setSelectionActive(!arguments.isEmpty() && arguments[0].typeId() == QMetaType::Bool && arguments[0].toBool());
    if (!selectionActive_ && options_.onHideSelection) options_.onHideSelection();
  } else if (name == QLatin1String("replyRange")) {
    if (arguments.size() != 5 || arguments[0].typeId() != QMetaType::QString) return;
    for (int index = 1; index < 5; ++index) {
      if (!isNumber(arguments[index])) return;
    }
    if (!clip_ || width() <= 0) return;
    const QPointF shift = pixelShift();
    const QPoint topLeft = clip_->mapToGlobal((QPointF(arguments[1].toDouble(), arguments[2].toDouble()) + shift).toPoint());
    const QPoint bottomRight = clip_->mapToGlobal((QPointF(arguments[3].toDouble(), arguments[4].toDouble()) + shift).toPoint());
    if (options_.onShowSelection) options_.onShowSelection(arguments[0].toString(), QRect(topLeft, bottomRight));
  } else if (name == QLatin1String("dismissRange")) {
    if (menu_) menu_->close();
    if (options_.onHideSelection) options_.onHideSelection();
  } else if (name == QLatin1String("replyMenu")) {
    if (arguments.size() != 3 || arguments[0].typeId() != QMetaType::QString || !isNumber(arguments[1]) ||
        !isNumber(arguments[2])) {
      return;
    }
    menuText_ = arguments[0].toString();
    if (options_.onHideSelection) options_.onHideSelection();
    openMenu(menuText_, (QPointF(arguments[1].toDouble(), arguments[2].toDouble()) + pixelShift()).toPoint());
  } else if (name == QLatin1String("replyCopy")) {
    if (!options_.copyShortcutEnabled || arguments.size() != 1 || arguments[0].typeId() != QMetaType::QString) return;
    const QString text = arguments[0].toString();
    if (!text.isEmpty()) QGuiApplication::clipboard()->setText(text);
  }
}

void InlineReplyWebText::copyCurrentSelection() {
  QPointer<InlineReplyWebText> self(this);
  runScript(QStringLiteral("window.getSelection().toString()"), [self](const QVariant& result) {
    if (!self || result.typeId() != QMetaType::QString) return;
    const QString text = result.toString();
    if (!text.isEmpty()) QGuiApplication::clipboard()->setText(text);
  });
}

void InlineReplyWebText::setSelectionActive(bool active) {
  selectionActive_ = active;
  // While the page holds a selection, a primary press elsewhere in the window clears it.
  if (active && !watchingApplication_) {
    qApp->installEventFilter(this);
    watchingApplication_ = true;
  } else if (!active && watchingApplication_) {
    qApp->removeEventFilter(this);
    watchingApplication_ = false;
  }
}

bool InlineReplyWebText::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonPress && selectionActive_ && watched->isWidgetType() &&
      static_cast<QMouseEvent*>(event)->timestamp() != lastPress_) {
    // Only the first stop of a press (the widget really pressed) tells inside from outside.
    lastPress_ = static_cast<QMouseEvent*>(event)->timestamp();
    auto* widget = qobject_cast<QWidget*>(watched);
    const bool inside = !widget || widget == this || isAncestorOf(widget) || (menu_ && (menu_ == widget || menu_->isAncestorOf(widget)));
    // The page's own presses reach its render widget, a child of the view.
    if (!inside && static_cast<QMouseEvent*>(event)->buttons() == Qt::LeftButton) {
      setSelectionActive(false);
      runScript(QStringLiteral("window.getSelection()?.removeAllRanges()"));
    }
  } else if (isPagePointerEvent(event->type()) && view_ && watched == view_->focusProxy() && !sendingShifted_) {
    // The page hit-tests where its picture is drawn, not where the widget stands.
    const QPointF shift = pixelShift();
    if (!shift.isNull()) {
      auto* mouse = static_cast<QMouseEvent*>(event);
      QMouseEvent shifted(mouse->type(), mouse->position() - shift, mouse->scenePosition() - shift,
                          mouse->globalPosition() - shift, mouse->button(), mouse->buttons(), mouse->modifiers(),
                          mouse->pointingDevice());
      shifted.setTimestamp(mouse->timestamp());
      sendingShifted_ = true;
      QCoreApplication::sendEvent(watched, &shifted);
      sendingShifted_ = false;
      mouse->setAccepted(shifted.isAccepted());
      return true;
    }
  } else if (event->type() == QEvent::Wheel && view_ && watched == view_->focusProxy()) {
    // The page is as tall as its text and never scrolls up or down: the list around it does.
    if (forwardWheelToScrollArea(this, static_cast<QWheelEvent*>(event))) return true;
  } else if (event->type() == QEvent::KeyPress && view_ && (watched == view_->focusProxy() || watched == view_)) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (!key->isAutoRepeat() && key->key() == Qt::Key_C && key->modifiers() == Qt::ControlModifier &&
        options_.copyShortcutEnabled && selectionActive_) {
      copyCurrentSelection();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

QPointF InlineReplyWebText::pixelShift() const {
  const QWidget* placed = view_ ? view_.data() : static_cast<const QWidget*>(this);
  return devicePixelShift(QPointF(placed->mapTo(window(), QPoint(0, 0))), devicePixelRatioF());
}

void InlineReplyWebText::openMenu(const QString& text, QPoint local) {
  if (menu_) menu_->deleteLater();
  menu_ = popupSelectionMenu(this, text, options_.onSearchSelection, mapToGlobal(local), 170, false);
}

void InlineReplyWebText::setNativeShown(bool shown) {
  if (shown == nativeShown_) return;
  nativeShown_ = shown;
  // The native text takes the pointer while it stands in for the page.
  if (!fallbackShown_) fallback_->setAttribute(Qt::WA_TransparentForMouseEvents, !shown);
  place();
  updateGeometry();
  if (isReady()) emit shapeChanged();
}

int InlineReplyWebText::heightForWidth(int width) const {
  if (isReady() && !fallbackShown_ && !nativeShown_) return *height_;
  return fallback_->hasHeightForWidth() ? fallback_->heightForWidth(width) : fallback_->sizeHint().height();
}

QSize InlineReplyWebText::sizeHint() const {
  const int width = isReady() && width_ ? *width_ : fallback_->sizeHint().width();
  return QSize(width, heightForWidth(std::max(1, this->width())));
}

void InlineReplyWebText::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (view_ && !fallbackShown_) hiddenTimer_.start();
}

void InlineReplyWebText::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  hiddenTimer_.stop();
  if (released_ && !fallbackShown_) {
    released_ = false;
    enqueueLoad();
  }
}

void InlineReplyWebText::releaseView() {
  if (!view_ || fallbackShown_ || isVisible()) return;
  fallbackTimer_.stop();
  finishLoad();
  if (menu_) menu_->close();
  setSelectionActive(false);
  // Cleared before the view goes: its pending scripts answer as it goes and must find no page.
  QWidget* clip = clip_;
  clip_ = nullptr;
  view_ = nullptr;
  page_ = nullptr;
  painted_ = false;
  height_.reset();
  width_.reset();
  bridgeStarted_ = false;
  probed_ = false;
  proxyWatched_ = false;
  updating_ = false;
  shownHtml_.reset();
  delete clip;
  released_ = true;
  place();
  updateGeometry();
  emit shapeChanged();
}

void InlineReplyWebText::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
}

void InlineReplyWebText::place() {
  const int height = heightForWidth(width());
  if (fallbackShown_ || !isReady() || nativeShown_) {
    fallback_->setGeometry(0, 0, width(), fallback_->hasHeightForWidth() ? fallback_->heightForWidth(width()) : height);
    fallback_->setVisible(true);
  } else {
    fallback_->setVisible(false);
  }
  if (!clip_ || !view_) return;
  if (isReady()) {
    clip_->setVisible(!nativeShown_);
    clip_->setGeometry(0, 0, width(), height);
    // A whole number of device pixels, so the page's picture is not resampled (and blurred) on
    // its way to the window at a fractional scale.
    const double ratio = devicePixelRatioF();
    view_->setGeometry(0, 0, deviceAlignedLength(width(), ratio), deviceAlignedLength(height, ratio));
    if (QWidget* proxy = view_->focusProxy(); proxy && !proxyWatched_) {
      proxy->installEventFilter(this);
      proxyWatched_ = true;
    }
  } else {
    // Kept on screen while loading, for a hidden view may never paint; only one pixel of it
    // shows, under the fallback's first pixel.
    clip_->setGeometry(0, 0, 1, 1);
    view_->setGeometry(0, 0, std::max(1, width()), std::max(1, height));
    clip_->lower();
  }
}

}  // namespace halvex
