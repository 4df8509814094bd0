// The reply pages' browser: Qt WebEngine behind the ReplyBrowser interface, built as a library
// of its own that the application loads when the first page is wanted. It holds the one profile
// every reply page shares, the page that refuses every navigation but its own load, and the web
// channel that carries the page's messages to the application.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QQuickWindow>
#include <QTimer>
#include <QUrl>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>
#include <optional>

#include "app/features/browser/web/browser_process.h"
#include "app/features/chat/reply/reply_browser.h"

namespace halvex {

namespace {

constexpr quint32 kScriptWorld = QWebEngineScript::ApplicationWorld;

// Every reply page is loaded as a document of this one origin: the pages are local and have no
// site of their own.
const QUrl kPageOrigin(QStringLiteral("https://reply-page.invalid/"));

// The page is one document set by the application; nothing it holds may fetch anything.
class RefuseEveryRequest : public QWebEngineUrlRequestInterceptor {
 public:
  using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
  void interceptRequest(QWebEngineUrlRequestInfo& info) override {
    const QString scheme = info.requestUrl().scheme();
    const bool ownPage = info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeMainFrame &&
                         (scheme == QLatin1String("data") || scheme == QLatin1String("about"));
    if (!ownPage) info.block(true);
  }
};

// Browser flags, read once as the browser starts with the first profile. A flag the user set in
// the environment is left as it is.
void addBrowserFlags(bool webPagesToo) {
  QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  const auto add = [&flags](const QByteArray& name, const QByteArray& value = {}) {
    if (!flags.contains(name)) flags += ' ' + name + value;
  };
  add("--disable-lcd-text");
  // Reply pages of one site in one renderer process.
  add("--process-per-site");
  // No warm spare renderer waiting for a next page: it would hold tens of megabytes while no page
  // is shown.
  add("--disable-features=", "SpareRendererForSitePerProcess");
  if (!webPagesToo) {
    // Every reply page in one renderer process. Each page is a document of its own content
    // address (a data address), which the browser's site isolation would give a process of its
    // own, tens of megabytes each; the pages are local, hold no script of their own and reach
    // nothing, so isolating them from one another protects nothing. Only while this browser
    // serves the reply pages alone: a process that may show web pages keeps site isolation, so
    // that no page of the web shares a renderer with another site or with the reply pages.
    add("--disable-site-isolation-trials");
    add("--renderer-process-limit=", "1");
  }
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.trimmed());
}

QString channelScript() {
  QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  if (!file.open(QIODevice::ReadOnly)) return QString();
  return QString::fromUtf8(file.readAll());
}

// The page's script calls this one entry point, naming the message and listing its arguments;
// the application checks them.
class ReplyPageBridge : public QObject {
  Q_OBJECT

 public:
  ReplyPageBridge(std::function<void(const QString&, const QVariantList&)> message, QObject* parent)
      : QObject(parent), message_(std::move(message)) {}
  Q_INVOKABLE void call(const QString& name, const QVariantList& arguments) {
    if (message_) message_(name, arguments);
  }

 private:
  std::function<void(const QString&, const QVariantList&)> message_;
};

// Shows only the document the application set: the one programmatic load and "about:" pages
// pass; links and everything else are refused.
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

class WebEngineReplyBrowser;

class ReplyPageView : public QWebEngineView, public ReplyBrowserPage {
 public:
  ReplyPageView(WebEngineReplyBrowser* browser, QWebEngineProfile* profile, QWidget* parent, ReplyPageEvents events);
  ~ReplyPageView() override;

  QWidget* view() override { return this; }
  void load(const QString& html) override {
    page_->initialLoadPending = true;
    page_->setHtml(html, kPageOrigin);
  }
  void runScript(const QString& script, std::function<void(const QVariant&)> done) override {
    if (done) page_->runJavaScript(script, kScriptWorld, std::move(done));
    else page_->runJavaScript(script, kScriptWorld);
  }

 private:
  WebEngineReplyBrowser* browser_;
  ReplyPage* page_;
};

class WebEngineReplyBrowser : public ReplyBrowser {
 public:
  WebEngineReplyBrowser(QString folder, bool webPagesToo) : folder_(std::move(folder)), webPagesToo_(webPagesToo) {}

  ReplyBrowserPage* createPage(QWidget* parent, ReplyPageEvents events) override {
    QWebEngineProfile* profile = this->profile();
    if (!profile) return nullptr;
    return new ReplyPageView(this, profile, parent, std::move(events));
  }
  int livePages() const override { return livePages_; }

  void pageMade() {
    ++livePages_;
    release_.stop();
  }
  void pageGone() {
    if (--livePages_ == 0) release_.start();
  }

 private:
  QWebEngineProfile* profile() {
    if (profile_) return profile_;
    // An empty folder: the application refused the one it has for the profile.
    if (folder_.isEmpty() || !QDir().mkpath(folder_)) return nullptr;
    if (!started_) {
      started_ = true;
      if (!prepareBrowserProcess(webPagesToo_)) return nullptr;
      release_.setSingleShot(true);
      release_.setInterval(kReleaseDelay);
      QObject::connect(&release_, &QTimer::timeout, [this] {
        if (livePages_ == 0 && profile_) delete profile_.data();
      });
    }
    auto* created = new QWebEngineProfile(QStringLiteral("ReplyPreview"), QCoreApplication::instance());
    created->setPersistentStoragePath(folder_ + QStringLiteral("/storage"));
    created->setCachePath(folder_ + QStringLiteral("/cache"));
    created->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    created->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    created->setUrlRequestInterceptor(new RefuseEveryRequest(created));
    QWebEngineSettings* settings = created->settings();
    // Script stays on for the bridge (the browser runs none at all without it); the page's own
    // script is stopped by its content security policy, and the bridge lives in a world of its own.
    settings->setAttribute(QWebEngineSettings::AutoLoadImages, false);
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    settings->setAttribute(QWebEngineSettings::ScrollAnimatorEnabled, false);
    settings->setAttribute(QWebEngineSettings::ShowScrollBars, false);
    settings->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, false);
    profile_ = created;
    return profile_;
  }

  // How long the profile outlives its last page: long enough for a conversation switched away
  // and back, short enough that an empty page holds no renderer.
  static constexpr int kReleaseDelay = 3000;

  QString folder_;
  bool webPagesToo_;
  QPointer<QWebEngineProfile> profile_;
  QTimer release_;
  bool started_ = false;
  int livePages_ = 0;
};

ReplyPageView::ReplyPageView(WebEngineReplyBrowser* browser, QWebEngineProfile* profile, QWidget* parent,
                             ReplyPageEvents events)
    : QWebEngineView(parent), browser_(browser) {
  browser_->pageMade();
  page_ = new ReplyPage(profile, this);
  page_->setBackgroundColor(Qt::transparent);
  setPage(page_);
  setContextMenuPolicy(Qt::NoContextMenu);
  auto* channel = new QWebChannel(page_);
  channel->registerObject(QStringLiteral("replyBridge"), new ReplyPageBridge(std::move(events.message), page_));
  page_->setWebChannel(channel, kScriptWorld);
  QWebEngineScript channelLibrary;
  channelLibrary.setName(QStringLiteral("reply-channel"));
  channelLibrary.setSourceCode(channelScript());
  channelLibrary.setWorldId(kScriptWorld);
  channelLibrary.setInjectionPoint(QWebEngineScript::DocumentCreation);
  channelLibrary.setRunsOnSubFrames(false);
  page_->scripts().insert(channelLibrary);
  QObject::connect(page_, &QWebEnginePage::loadFinished, page_, [loaded = std::move(events.loaded)](bool ok) {
    if (loaded) loaded(ok);
  });
}

// The page, a child of the view, goes with it right after this; the profile lets it go first.
ReplyPageView::~ReplyPageView() { browser_->pageGone(); }

}  // namespace

// The process's browser starts once, for the reply pages alone or for web pages too; asked for
// web pages after it started without site isolation, it refuses.
bool prepareBrowserProcess(bool webPagesToo) {
  static std::optional<bool> startedFor;
  if (startedFor) return *startedFor || !webPagesToo;
  startedFor = webPagesToo;
  // A page reaches its window through a Quick widget. Drawn with OpenGL, that widget makes Qt
  // composite the whole window through OpenGL at every frame, which costs tens of milliseconds a
  // frame wherever OpenGL is itself drawn in software (virtual machines, remote desktops, no
  // driver), and a page gains little from a GPU. Set before the first view exists; a backend the
  // user chose in the environment is left alone.
  if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) {
    QQuickWindow::setSceneGraphBackend(QStringLiteral("software"));
  }
  addBrowserFlags(webPagesToo);
  return true;
}

}  // namespace halvex

extern "C" __attribute__((visibility("default"))) halvex::ReplyBrowser* halvexReplyBrowser(
    const halvex::ReplyBrowserSetup* setup) {
  static halvex::WebEngineReplyBrowser* browser = nullptr;
  if (!browser && setup) browser = new halvex::WebEngineReplyBrowser(setup->profileFolder, setup->webPagesToo);
  return browser;
}

#include "reply_web_engine.moc"
