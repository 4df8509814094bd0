#include "app/features/chat/reply/inline_reply_web_text.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QUrl>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <algorithm>
#include <cmath>
#include <utility>

#include "app/core/theme/app_theme.h"
#include "app/features/chat/reply/pixel_alignment.h"
#include "app/features/chat/reply/reply_preview_html.h"
#include "app/features/chat/reply/reply_web_profile.h"
#include "app/features/chat/reply/selection_menu.h"

namespace halvex {

namespace {

constexpr quint32 kScriptWorld = QWebEngineScript::ApplicationWorld;

// The page only ever shows the document the application set: the one programmatic load (a data
// address, once) and "about:" pages pass; links and everything else are refused.
class ReplyPage : public QWebEnginePage {
 public:
  ReplyPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {}
  bool initialLoadPending = false;

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override {
    if (url.scheme() == QLatin1String("about")) return true;
    if (isMainFrame && initialLoadPending && url.scheme() == QLatin1String("data")) {
      initialLoadPending = false;
      return true;
    }
    return false;
  }
  QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
};

}  // namespace

// What the page's script calls: one entry point that names the message and carries its
// arguments as a list, checked on this side. A view serves one reply after another: handed to a
// reply, the bridge drops what the page sent before the page confirmed the handover, for that was
// about the text before.
class ReplyPageBridge : public QObject {
  Q_OBJECT

 public:
  explicit ReplyPageBridge(QObject* parent) : QObject(parent) {}
  Q_INVOKABLE void call(const QString& name, const QVariantList& arguments) {
    if (!handover_.isEmpty()) {
      if (name == QLatin1String("replyHandover") && arguments == QVariantList{handover_}) handover_.clear();
      return;
    }
    if (owner_) owner_->handlePageMessage(name, arguments);
  }
  void handOver(InlineReplyWebText* owner, const QString& token) {
    owner_ = owner;
    handover_ = token;
  }

 private:
  QPointer<InlineReplyWebText> owner_;
  QString handover_ = QStringLiteral("unowned");
};

namespace {

QString jsonString(const QString& text) {
  const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
  return QString::fromUtf8(array.mid(1, array.size() - 2));
}

QString channelScript() {
  QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  if (!file.open(QIODevice::ReadOnly)) return QString();
  return QString::fromUtf8(file.readAll());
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
  window.__replyPainted = () => { report(); send('replyPainted', []); };
  window.__replyHandover = token => send('replyHandover', [token]);
  window.updateReply = html => {
    const next = new DOMParser().parseFromString(html, 'text/html');
    // The head too: the page showed another reply before, perhaps in another look.
    sync(document.head, next.head);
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

// A page that would not fit one load through a data address (which the browser stops at 2 MB)
// holds far more text than fits the 3000 pixels a page may be tall, and pushing it in outlasts
// the 5 s a page has: such a page is native from the start.
bool fitsOneLoad(const QString& html) {
  constexpr qsizetype kLimit = 1'800'000;
  constexpr qsizetype kLongestEscape = 9;  // one UTF-16 unit of a 3-byte character, as %XX%XX%XX
  if (html.size() * kLongestEscape <= kLimit) return true;
  return html.size() <= kLimit && QUrl::toPercentEncoding(html).size() <= kLimit;
}

bool isNumber(const QVariant& value) {
  const int type = value.typeId();
  return type == QMetaType::Double || type == QMetaType::Int || type == QMetaType::LongLong ||
         type == QMetaType::UInt || type == QMetaType::ULongLong || type == QMetaType::Float;
}

}  // namespace


namespace {

quint64 madeViews = 0;

// Views in one window: enough for the replies a window can show at once, plus a margin.
constexpr int kSpareViews = 2;
constexpr int kMostViews = 12;
// Views are made once the window has been still this long (the very first also starts the
// browser, and waits longer).
constexpr int kQuietMilliseconds = 150;
constexpr int kFirstQuietMilliseconds = 400;
// A pool whose pages fail this often in a row makes no more: its replies stay native.
constexpr int kMostFailures = 3;
constexpr int kLendsPerTurn = 1;

// The empty page each view loads once; replies push their text into it.
QString blankPage(bool user) {
  ReplyPageLook look;
  look.user = user;
  return replyPreviewHtml(QString(), look);
}

}  // namespace

// A view lent by the pool: its loaded, bridged page and what the page shows now (none: unknown).
struct PooledReplyView {
  QPointer<QWebEngineView> view;
  QPointer<ReplyPageBridge> bridge;
  bool user = false;
  std::optional<QString> shown;
};

// A window's browser views, as a hidden child of the window: free views wait inside it (never
// as windows of their own, and never in another window, for either would move the browser's
// widget to another native surface). Which replies hold a view is decided in one pass a turn
// after anything moved: views of replies gone out of view are given back before any is lent,
// so the order in which rows are built and deleted does not matter.
class ReplyViewPool : public QWidget {
  Q_OBJECT

 public:
  static ReplyViewPool* of(QWidget* window, bool create) {
    auto* pool = window->findChild<ReplyViewPool*>(QString(), Qt::FindDirectChildrenOnly);
    if (!pool && create) pool = new ReplyViewPool(window);
    return pool;
  }

  explicit ReplyViewPool(QWidget* window) : QWidget(window) {
    setGeometry(0, 0, 1, 1);
    hide();
    check_.setSingleShot(true);
    check_.setInterval(0);
    connect(&check_, &QTimer::timeout, this, &ReplyViewPool::check);
    quiet_.setSingleShot(true);
    connect(&quiet_, &QTimer::timeout, this, &ReplyViewPool::grow);
    making_.timeout.setSingleShot(true);
    making_.timeout.setInterval(InlineReplyWebText::kFallbackMilliseconds * 2);
    connect(&making_.timeout, &QTimer::timeout, this, &ReplyViewPool::failMaking);
  }
  ~ReplyViewPool() override {
    // The pages answer their pending scripts as they go: those answers find the pool closing.
    closing_ = true;
    qDeleteAll(findChildren<QWebEngineView*>(Qt::FindDirectChildrenOnly));
  }

  void enlist(InlineReplyWebText* reply) {
    if (std::find(replies_.begin(), replies_.end(), reply) == replies_.end()) replies_.emplace_back(reply);
    scheduleCheck();
  }
  void unlist(InlineReplyWebText* reply) {
    std::erase_if(replies_, [reply](const QPointer<InlineReplyWebText>& entry) { return !entry || entry == reply; });
    scheduleCheck();
  }
  void prepare(int count) {
    prepared_ = std::max(prepared_, std::min(count, kMostViews));
    scheduleCheck();
  }
  void scheduleCheck() {
    if (!closing_ && !check_.isActive()) check_.start();
  }
  int views() const { return static_cast<int>(free_.size()) + lent_ + (making_.view ? 1 : 0); }

  void giveBack(PooledReplyView entry, bool sound) {
    lent_ = std::max(0, lent_ - 1);
    if (!entry.view) return;
    // A view that went to another window with its reply is not taken back across windows.
    sound = sound && entry.bridge && !closing_ && entry.view->window() == window();
    entry.view->hide();
    entry.view->setParent(this);
    if (sound) {
      free_.push_back(std::move(entry));
    } else {
      entry.view->deleteLater();
    }
    scheduleCheck();
  }

 private:
  void check() {
    std::erase_if(replies_, [](const QPointer<InlineReplyWebText>& entry) { return !entry; });
    std::erase_if(free_, [](const PooledReplyView& entry) { return !entry.view || !entry.bridge; });
    int inView = 0;
    std::vector<QPointer<InlineReplyWebText>> waiting;
    for (const QPointer<InlineReplyWebText>& reply : std::vector(replies_)) {
      if (!reply) continue;
      const bool in = reply->inView();
      if (in) ++inView;
      if (!in && reply->view_) {
        reply->releaseView(true);
      } else if (in && reply->wantsView()) {
        waiting.push_back(reply);
      }
    }
    int waitingUsers = 0;
    int lentNow = 0;
    for (const QPointer<InlineReplyWebText>& reply : waiting) {
      if (!reply || !reply->wantsView()) continue;
      // Showing a view costs the UI thread a few ms: one a turn, the rest in the next turns.
      if (lentNow == kLendsPerTurn) {
        scheduleCheck();
        break;
      }
      const auto found = std::find_if(free_.begin(), free_.end(), [&reply](const PooledReplyView& entry) {
        return entry.user == reply->options_.user;
      });
      if (found == free_.end()) {
        waitingUsers += reply->options_.user ? 1 : -1;
        continue;
      }
      PooledReplyView entry = std::move(*found);
      free_.erase(found);
      ++lent_;
      ++lentNow;
      reply->takeView(std::move(entry));
    }
    if (waitingUsers != 0) makeUser_ = waitingUsers > 0;
    target_ = std::min(kMostViews, std::max(prepared_, inView + kSpareViews));
    // Restarted by every pass, so views are made only once nothing moved for a while.
    if (views() < target_ && failures_ < kMostFailures && !making_.view) {
      quiet_.start(madeViews == 0 ? kFirstQuietMilliseconds : kQuietMilliseconds);
    }
  }

  void grow() {
    if (closing_ || making_.view || views() >= target_ || failures_ >= kMostFailures) return;
    QWebEngineProfile* profile = replyWebProfile();
    if (!profile) return;
    ++madeViews;
    auto* view = new QWebEngineView(this);
    auto* page = new ReplyPage(profile, view);
    page->setBackgroundColor(Qt::transparent);
    view->setPage(page);
    view->setContextMenuPolicy(Qt::NoContextMenu);
    auto* channel = new QWebChannel(page);
    auto* bridge = new ReplyPageBridge(page);
    channel->registerObject(QStringLiteral("replyBridge"), bridge);
    page->setWebChannel(channel, kScriptWorld);
    QWebEngineScript channelLibrary;
    channelLibrary.setName(QStringLiteral("reply-channel"));
    channelLibrary.setSourceCode(channelScript());
    channelLibrary.setWorldId(kScriptWorld);
    channelLibrary.setInjectionPoint(QWebEngineScript::DocumentCreation);
    channelLibrary.setRunsOnSubFrames(false);
    page->scripts().insert(channelLibrary);
    making_.view = view;
    making_.bridge = bridge;
    making_.user = makeUser_;
    QPointer<QWebEngineView> made(view);
    connect(page, &QWebEnginePage::loadFinished, this, [this, made](bool ok) {
      // Only the first load counts: a refused navigation later also reports a failed load.
      if (closing_ || !made || making_.view != made || making_.loaded) return;
      making_.loaded = true;
      if (ok) installBridge(0);
      else failMaking();
    });
    making_.loaded = false;
    making_.timeout.start();
    view->resize(400, 100);
    page->initialLoadPending = true;
    page->setHtml(blankPage(making_.user), QUrl());
  }

  void installBridge(int attempt) {
    QPointer<QWebEngineView> made = making_.view;
    made->page()->runJavaScript(guarded(bridgeScript(making_.user)), kScriptWorld, [this, made, attempt](const QVariant& result) {
      if (closing_ || !made || making_.view != made) return;
      // No answer at all: the document that just loaded has no script context yet. Asked again
      // shortly; the making's own timeout bounds the waiting.
      if (!result.isValid() && attempt < kBridgeAttempts) {
        QTimer::singleShot(50, this, [this, made, attempt] {
          if (!closing_ && made && making_.view == made) installBridge(attempt + 1);
        });
        return;
      }
      if (!result.toBool()) {
        failMaking();
        return;
      }
      free_.push_back({making_.view, making_.bridge, making_.user, std::nullopt});
      making_.view = nullptr;
      making_.timeout.stop();
      failures_ = 0;
      scheduleCheck();
    });
  }

  void failMaking() {
    making_.timeout.stop();
    if (making_.view) making_.view->deleteLater();
    making_.view = nullptr;
    ++failures_;
    scheduleCheck();
  }

  static constexpr int kBridgeAttempts = 60;

  struct Making {
    QPointer<QWebEngineView> view;
    QPointer<ReplyPageBridge> bridge;
    bool user = false;
    bool loaded = false;
    QTimer timeout;
  };

  std::vector<PooledReplyView> free_;
  std::vector<QPointer<InlineReplyWebText>> replies_;
  Making making_;
  QTimer check_;
  QTimer quiet_;
  int lent_ = 0;
  int target_ = 0;
  int prepared_ = 0;
  int failures_ = 0;
  bool makeUser_ = false;
  bool closing_ = false;
};

void InlineReplyWebText::prepareViews(QWidget* window) {
  if (!window || !replyWebProfile()) return;
  ReplyViewPool::of(window->window(), true)->prepare(kSpareViews);
}

quint64 InlineReplyWebText::viewsCreated() { return madeViews; }

int InlineReplyWebText::pooledViews(QWidget* window) {
  ReplyViewPool* pool = window ? ReplyViewPool::of(window->window(), false) : nullptr;
  return pool ? pool->views() : 0;
}

InlineReplyWebText::InlineReplyWebText(QString html, QWidget* fallback, Options options, QWidget* parent)
    : QWidget(parent), html_(std::move(html)), fallback_(fallback), options_(std::move(options)) {
  fallback_->setParent(this);
  // Shown but inert until the page takes over: the native selection is the one in effect.
  fallback_->setAttribute(Qt::WA_TransparentForMouseEvents, true);
  fallback_->show();
  // The box a lent view sits in: one pixel under the fallback until the page is ready.
  clip_ = new QWidget(this);
  clip_->setGeometry(0, 0, 1, 1);
  clip_->show();
  clip_->lower();
  fallbackTimer_.setSingleShot(true);
  fallbackTimer_.setInterval(kFallbackMilliseconds);
  connect(&fallbackTimer_, &QTimer::timeout, this, [this] { useFallback(false); });
  if (!fitsOneLoad(html_) || !replyWebProfile()) {
    useFallback();
    return;
  }
  // A turn later: a row is usually put into its window after it was made.
  QTimer::singleShot(0, this, [this] { join(); });
}

InlineReplyWebText::~InlineReplyWebText() {
  fallbackTimer_.stop();
  if (watchingApplication_) qApp->removeEventFilter(this);
  for (const QPointer<QWidget>& widget : watched_) {
    if (widget) widget->removeEventFilter(this);
  }
  // The view goes back now, and whatever is left in the box goes here, not with the children: a
  // page's last answers must find this reply whole and done with, not half destroyed.
  fallbackShown_ = true;
  releaseView(true);
  if (pool_) pool_->unlist(this);
  delete clip_;
}

void InlineReplyWebText::join() {
  if (fallbackShown_) return;
  QWidget* top = window();
  if (top == this) {
    leavePool();
    return;
  }
  if (!pool_ || pool_->parentWidget() != top) {
    leavePool();
    pool_ = ReplyViewPool::of(top, true);
    pool_->enlist(this);
  }
  watchAncestors();
  pool_->scheduleCheck();
}

void InlineReplyWebText::leavePool() {
  releaseView(true);
  if (pool_) pool_->unlist(this);
  pool_ = nullptr;
}

void InlineReplyWebText::watchAncestors() {
  std::vector<QPointer<QWidget>> now;
  for (QWidget* widget = parentWidget(); widget; widget = widget->parentWidget()) now.emplace_back(widget);
  if (now == watched_) return;
  for (const QPointer<QWidget>& widget : watched_) {
    if (widget) widget->removeEventFilter(this);
  }
  watched_ = std::move(now);
  for (const QPointer<QWidget>& widget : watched_) widget->installEventFilter(this);
}

void InlineReplyWebText::viewPlaceChanged() {
  if (pool_) pool_->scheduleCheck();
}

bool InlineReplyWebText::inView() const {
  QWidget* top = window();
  if (top == this || !isVisibleTo(top) || width() <= 0 || height() <= 0) return false;
  QRect area(mapTo(top, QPoint(0, 0)), size());
  for (const QWidget* widget = parentWidget(); widget && widget != top; widget = widget->parentWidget()) {
    QRect bounds(widget->mapTo(top, QPoint(0, 0)), widget->size());
    const auto* list = qobject_cast<const QAbstractScrollArea*>(widget->parentWidget());
    if (list && list->viewport() == widget) {
      // Taken a little ahead, so a page is mostly ready by the time its row scrolls in.
      const int margin = widget->height() / 4;
      return area.intersects(bounds.adjusted(0, -margin, 0, margin));
    }
    area &= bounds;
    if (area.isEmpty()) return false;
  }
  return area.intersects(top->rect());
}

void InlineReplyWebText::takeView(PooledReplyView entry) {
  ++hold_;
  view_ = entry.view;
  bridge_ = entry.bridge;
  painted_ = false;
  probed_ = false;
  updating_ = false;
  height_.reset();
  width_.reset();
  shownHtml_ = std::move(entry.shown);
  view_->setParent(clip_);
  view_->setGeometry(0, 0, std::max(1, width()), std::max(1, fallback_->heightForWidth(std::max(1, width()))));
  view_->show();
  place();
  // The 5 s count from the moment this reply's page is set up.
  fallbackTimer_.start();
  static quint64 handovers = 0;
  const QString token = QString::number(++handovers);
  bridge_->handOver(this, token);
  // Ahead of the push: whatever the page says after it is about this reply.
  QPointer<InlineReplyWebText> self(this);
  const quint64 hold = hold_;
  runScript(guarded(QStringLiteral("window.__replyHandover(") + jsonString(token) + QStringLiteral(")")),
            [self, hold](const QVariant& result) {
              if (self && !self->fallbackShown_ && self->hold_ == hold && !result.toBool()) self->useFallback();
            });
  updateText();
}

void InlineReplyWebText::releaseView(bool sound) {
  if (!view_) return;
  const bool wasReady = isReady();
  if (menu_) menu_->close();
  if (selectionActive_) runScript(QStringLiteral("window.getSelection()?.removeAllRanges()"));
  setSelectionActive(false);
  if (QWidget* proxy = view_->focusProxy(); proxy && proxyWatched_) proxy->removeEventFilter(this);
  proxyWatched_ = false;
  if (bridge_) bridge_->handOver(nullptr, QStringLiteral("parked"));
  PooledReplyView entry{view_, bridge_, options_.user, updating_ ? std::nullopt : shownHtml_};
  ++hold_;  // answers about that hold are dropped
  view_ = nullptr;
  bridge_ = nullptr;
  painted_ = false;
  probed_ = false;
  updating_ = false;
  height_.reset();
  width_.reset();
  shownHtml_.reset();
  fallbackTimer_.stop();
  if (pool_) {
    pool_->giveBack(std::move(entry), sound);
  } else if (entry.view) {
    entry.view->hide();
    entry.view->deleteLater();  // still inside the box, which goes with this reply at the latest
  }
  if (fallbackShown_) return;
  place();
  if (wasReady) {
    updateGeometry();
    emit shapeChanged();
  }
}

void InlineReplyWebText::updateText() {
  if (!view_ || updating_ || fallbackShown_) return;
  QPointer<InlineReplyWebText> self(this);
  const quint64 hold = hold_;
  if (shownHtml_ && *shownHtml_ == html_) {
    if (!probed_) {
      probed_ = true;
      runScript(guarded(kPaintedProbe), [self, hold](const QVariant& result) {
        if (self && !self->fallbackShown_ && self->hold_ == hold && result.isValid() && !result.toBool()) self->useFallback();
      });
    }
    return;
  }
  updating_ = true;
  const QString pushing = html_;
  runScript(guarded(QStringLiteral("window.updateReply(") + jsonString(pushing) + QStringLiteral(")")),
            [self, pushing, hold](const QVariant& result) {
              if (!self || self->hold_ != hold) return;
              self->updating_ = false;
              if (self->fallbackShown_) return;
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
  if (done) view_->page()->runJavaScript(script, kScriptWorld, std::move(done));
  else view_->page()->runJavaScript(script, kScriptWorld);
}

void InlineReplyWebText::useFallback(bool viewSound) {
  fallbackTimer_.stop();
  if (fallbackShown_) return;
  fallbackShown_ = true;
  if (menu_) menu_->close();
  setSelectionActive(false);
  releaseView(viewSound);
  if (pool_) pool_->unlist(this);
  pool_ = nullptr;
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
      useFallback(true);  // the page is sound, only too tall: its view serves another reply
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
    const QPoint topLeft = clip_->mapToGlobal(QPointF(arguments[1].toDouble(), arguments[2].toDouble()).toPoint());
    const QPoint bottomRight = clip_->mapToGlobal(QPointF(arguments[3].toDouble(), arguments[4].toDouble()).toPoint());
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
    openMenu(menuText_, QPointF(arguments[1].toDouble(), arguments[2].toDouble()).toPoint());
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

bool InlineReplyWebText::event(QEvent* event) {
  if (event->type() == QEvent::ParentChange && !fallbackShown_) join();
  return QWidget::event(event);
}

void InlineReplyWebText::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  join();
}

void InlineReplyWebText::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  viewPlaceChanged();
}

void InlineReplyWebText::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  viewPlaceChanged();
}

bool InlineReplyWebText::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::ParentChange:
      // An ancestor moved, showed or went elsewhere: this reply may have come into view or left it.
      if (std::any_of(watched_.begin(), watched_.end(), [watched](const QPointer<QWidget>& widget) { return widget.data() == watched; })) {
        if (event->type() == QEvent::ParentChange) join();
        else viewPlaceChanged();
      }
      break;
    default:
      break;
  }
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

void InlineReplyWebText::openMenu(const QString& text, QPoint local) {
  if (menu_) menu_->deleteLater();
  menu_ = popupSelectionMenu(this, text, options_.onSearchSelection, mapToGlobal(local), 170, false);
}

int InlineReplyWebText::heightForWidth(int width) const {
  if (isReady() && !fallbackShown_) return *height_;
  return fallback_->hasHeightForWidth() ? fallback_->heightForWidth(width) : fallback_->sizeHint().height();
}

QSize InlineReplyWebText::sizeHint() const {
  const int width = isReady() && width_ ? *width_ : fallback_->sizeHint().width();
  return QSize(width, heightForWidth(std::max(1, this->width())));
}

void InlineReplyWebText::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
  viewPlaceChanged();
}

void InlineReplyWebText::place() {
  const int height = heightForWidth(width());
  if (fallbackShown_ || !isReady()) {
    fallback_->setGeometry(0, 0, width(), fallback_->hasHeightForWidth() ? fallback_->heightForWidth(width()) : height);
    fallback_->setVisible(true);
  } else {
    fallback_->setVisible(false);
  }
  if (!view_) {
    clip_->setGeometry(0, 0, 1, 1);
    return;
  }
  if (isReady()) {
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

#include "inline_reply_web_text.moc"
