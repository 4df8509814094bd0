// The media players' browser: Qt WebEngine behind the MediaBrowser interface, in the browser
// library beside the reply pages' browser. One off-the-record profile serves every media frame
// of the process (nothing of a player needs to outlive it: the media cache is the client's own),
// so two windows of the client never contend for a profile folder.

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QTimer>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

#include "app/features/chat/reply/reply_browser.h"
#include "app/features/media/media_browser.h"

namespace halvex {

namespace {

// Player pages reach the loopback server, the service and blob addresses of their own bytes;
// never a local file or another scheme.
class MediaRequestFilter : public QWebEngineUrlRequestInterceptor {
 public:
  using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
  void interceptRequest(QWebEngineUrlRequestInfo& info) override {
    const QString scheme = info.requestUrl().scheme();
    const bool allowed = scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
                         scheme == QLatin1String("blob") || scheme == QLatin1String("data") ||
                         scheme == QLatin1String("about");
    if (!allowed) info.block(true);
  }
};

QString channelLibrary() {
  QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  if (!file.open(QIODevice::ReadOnly)) return QString();
  return QString::fromUtf8(file.readAll());
}

// window.halvexCall(name, ...arguments) answers a promise of the application's answer; calls
// made before the channel is up wait for it. "halvexBridgeReady" is dispatched once it is.
const char kBridgeScript[] = R"JS(
(function () {
  if (window.halvexCall) return;
  var waiting = [];
  var bridge = null;
  window.halvexCall = function (name) {
    var args = Array.prototype.slice.call(arguments, 1);
    return new Promise(function (resolve) {
      if (bridge) bridge.call(name, args, resolve);
      else waiting.push([name, args, resolve]);
    });
  };
  function connect() {
    if (typeof QWebChannel === 'undefined' || !window.qt || !qt.webChannelTransport) return;
    new QWebChannel(qt.webChannelTransport, function (channel) {
      bridge = channel.objects.halvexMedia;
      waiting.splice(0).forEach(function (call) { bridge.call(call[0], call[1], call[2]); });
      window.dispatchEvent(new Event('halvexBridgeReady'));
    });
  }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', connect);
  else connect();
})();
)JS";

class MediaBridge : public QObject {
  Q_OBJECT

 public:
  MediaBridge(std::function<QVariant(const QString&, const QVariantList&)> call, QObject* parent)
      : QObject(parent), call_(std::move(call)) {}
  Q_INVOKABLE QVariant call(const QString& name, const QVariantList& arguments) {
    return call_ ? call_(name, arguments) : QVariant();
  }

 private:
  std::function<QVariant(const QString&, const QVariantList&)> call_;
};

class MediaPage : public QWebEnginePage {
 public:
  using QWebEnginePage::QWebEnginePage;

 protected:
  // A player opens no windows of its own.
  QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
};

class WebEngineMediaBrowser;

class MediaFrameView : public QWebEngineView, public MediaBrowserFrame {
 public:
  MediaFrameView(WebEngineMediaBrowser* browser, QWebEngineProfile* profile, QWidget* parent, MediaFrameEvents events);
  ~MediaFrameView() override;

  QWidget* view() override { return this; }
  void loadUrl(const QUrl& url) override { page_->load(url); }
  void loadHtml(const QString& html) override {
    // An origin of its own: the page reads no other local document.
    page_->setHtml(html, QUrl(QStringLiteral("https://media-frame.invalid/")));
  }
  void runScript(const QString& script, std::function<void(const QVariant&)> done) override {
    if (done) page_->runJavaScript(script, QWebEngineScript::MainWorld, std::move(done));
    else page_->runJavaScript(script, QWebEngineScript::MainWorld);
  }
  QUrl currentUrl() const override { return page_->url(); }

 private:
  WebEngineMediaBrowser* browser_;
  MediaPage* page_;
};

class WebEngineMediaBrowser : public MediaBrowser {
 public:
  explicit WebEngineMediaBrowser(ReplyBrowser* replies) : replies_(replies) {}

  MediaBrowserFrame* createFrame(QWidget* parent, MediaFrameEvents events) override {
    QWebEngineProfile* profile = this->profile();
    if (!profile) return nullptr;
    return new MediaFrameView(this, profile, parent, std::move(events));
  }
  int liveFrames() const override { return liveFrames_; }
  void frameMade() { ++liveFrames_; }
  void frameGone() { --liveFrames_; }

 private:
  QWebEngineProfile* profile() {
    if (profile_) return profile_;
    // The browser's process-wide start (its flags, the Quick backend) is the reply browser's,
    // which must run before any view exists: a first page of it, made and dropped, makes sure.
    if (!replies_) return nullptr;
    if (!prepared_) {
      auto* probe = new QWidget;
      ReplyBrowserPage* page = replies_->createPage(probe, ReplyPageEvents{});
      delete probe;
      if (!page) return nullptr;
      prepared_ = true;
    }
    auto* created = new QWebEngineProfile(QCoreApplication::instance());
    created->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    created->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    created->setUrlRequestInterceptor(new MediaRequestFilter(created));
    QWebEngineSettings* settings = created->settings();
    settings->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    // Full screen is the frame's own: the page asks the application for it.
    settings->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, false);
    settings->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, false);
    QWebEngineScript library;
    library.setName(QStringLiteral("media-channel"));
    library.setSourceCode(channelLibrary() + QString::fromUtf8(kBridgeScript));
    library.setWorldId(QWebEngineScript::MainWorld);
    library.setInjectionPoint(QWebEngineScript::DocumentCreation);
    library.setRunsOnSubFrames(false);
    created->scripts()->insert(library);
    profile_ = created;
    return profile_;
  }

  ReplyBrowser* replies_;
  bool prepared_ = false;
  QPointer<QWebEngineProfile> profile_;
  int liveFrames_ = 0;
};

MediaFrameView::MediaFrameView(WebEngineMediaBrowser* browser, QWebEngineProfile* profile, QWidget* parent,
                               MediaFrameEvents events)
    : QWebEngineView(parent), browser_(browser) {
  browser_->frameMade();
  page_ = new MediaPage(profile, this);
  page_->setBackgroundColor(Qt::transparent);
  setPage(page_);
  setContextMenuPolicy(Qt::NoContextMenu);
  auto* channel = new QWebChannel(page_);
  channel->registerObject(QStringLiteral("halvexMedia"), new MediaBridge(std::move(events.call), page_));
  page_->setWebChannel(channel, QWebEngineScript::MainWorld);
  QObject::connect(page_, &QWebEnginePage::loadFinished, page_, [loaded = std::move(events.loaded)](bool ok) {
    if (loaded) loaded(ok);
  });
}

MediaFrameView::~MediaFrameView() { browser_->frameGone(); }

}  // namespace

}  // namespace halvex

extern "C" __attribute__((visibility("default"))) halvex::MediaBrowser* halvexMediaBrowser(halvex::ReplyBrowser* replies) {
  static halvex::WebEngineMediaBrowser* browser = new halvex::WebEngineMediaBrowser(replies);
  return browser;
}

#include "media_web_engine.moc"
