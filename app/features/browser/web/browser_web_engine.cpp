// The web browser's engine: Qt WebEngine behind the WebBrowser interface, in the browser library
// that the reply pages use too. A process that shows web pages runs its browser with site
// isolation (see prepareBrowserProcess); each panel's profile keeps its storage and cache in the
// folder it was given, or in memory only.

#include <QCoreApplication>
#include <QPointer>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <QWebEngineCookieStore>
#include <QWebEngineView>

#include "app/features/browser/browser_engine.h"
#include "app/features/browser/web/browser_process.h"

namespace halvex {

namespace {

// The error Chromium reports for a load that was cancelled (by a navigation that replaced it, a
// stop, or the page's own refusal).
constexpr int kAbortedLoad = -3;

class EngineProfile : public WebProfile {
 public:
  explicit EngineProfile(QWebEngineProfile* profile) : profile_(profile) {}
  // After the pages' own ends, which the engine finishes on the event loop.
  ~EngineProfile() override {
    if (profile_) profile_->deleteLater();
  }

  void clearCache() override {
    if (profile_) profile_->clearHttpCache();
  }
  void clearCookies() override {
    if (profile_) profile_->cookieStore()->deleteAllCookies();
  }
  QWebEngineProfile* profile() const { return profile_; }

 private:
  QPointer<QWebEngineProfile> profile_;
};

class FilteringPage : public QWebEnginePage {
 public:
  FilteringPage(QWebEngineProfile* profile, WebPageKind kind, QObject* parent)
      : QWebEnginePage(profile, parent), kind_(kind) {}

  void setDocument(const QUrl& document) { document_ = document; }

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override {
    if (kind_ == WebPageKind::LocalDocument) {
      // The preview stays on its one document; a frame of it may show nothing else either.
      Q_UNUSED(isMainFrame);
      return !document_.isEmpty() && sameDocument(url, document_);
    }
    return webNavigationAllowed(url);
  }

 private:
  WebPageKind kind_;
  QUrl document_;
};

class EnginePage : public WebPage {
 public:
  EnginePage(QWebEngineProfile* profile, WebPageKind kind, QWidget* parent, WebPageEvents events)
      : kind_(kind), view_(new QWebEngineView(parent)), events_(std::move(events)) {
    page_ = new FilteringPage(profile, kind, view_);
    QWebEngineSettings* settings = page_->settings();
    // A local document reads nothing beside itself; web pages never reach local files either.
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    settings->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, false);
    // A link of another scheme (mailto:, an application's own) is cancelled like every other
    // navigation of the kind: the engine would otherwise hand it to the desktop on a click.
    settings->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);
    if (kind == WebPageKind::LocalDocument) {
      settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    }
    view_->setPage(page_);
    view_->setContextMenuPolicy(kind == WebPageKind::Web ? Qt::DefaultContextMenu : Qt::NoContextMenu);

    QObject::connect(page_, &QWebEnginePage::loadingChanged, page_, [this](const QWebEngineLoadingInfo& info) {
      switch (info.status()) {
        case QWebEngineLoadingInfo::LoadStartedStatus:
          if (events_.loadStarted) events_.loadStarted(info.url());
          break;
        case QWebEngineLoadingInfo::LoadSucceededStatus:
        case QWebEngineLoadingInfo::LoadStoppedStatus:
          if (events_.loadStopped) events_.loadStopped(info.url());
          break;
        case QWebEngineLoadingInfo::LoadFailedStatus:
          if (info.errorDomain() != QWebEngineLoadingInfo::HttpStatusCodeDomain && info.errorCode() == kAbortedLoad) {
            if (events_.loadStopped) events_.loadStopped(info.url());
          } else if (events_.loadFailed) {
            events_.loadFailed();
          }
          break;
      }
    });
    QObject::connect(page_, &QWebEnginePage::titleChanged, page_, [this](const QString& title) {
      if (events_.titleChanged) events_.titleChanged(title);
    });
    QObject::connect(page_, &QWebEnginePage::urlChanged, page_, [this](const QUrl& url) {
      if (events_.historyChanged) events_.historyChanged(url);
    });
    QObject::connect(page_, &QWebEnginePage::newWindowRequested, page_, [this](QWebEngineNewWindowRequest& request) {
      // No window of the engine's own: the panel decides where the address goes.
      if (kind_ == WebPageKind::Web && events_.newWindowRequested) events_.newWindowRequested(request.requestedUrl());
    });
    // Downloads are not the browser's business here: a download that is not accepted is cancelled.
  }

  QWidget* view() override { return view_; }
  void load(const QUrl& address) override {
    if (kind_ == WebPageKind::LocalDocument) page_->setDocument(address);
    page_->load(address);
  }
  QUrl url() const override { return page_->url(); }
  bool canGoBack() const override { return page_->action(QWebEnginePage::Back)->isEnabled(); }
  bool canGoForward() const override { return page_->action(QWebEnginePage::Forward)->isEnabled(); }
  void back() override { page_->triggerAction(QWebEnginePage::Back); }
  void forward() override { page_->triggerAction(QWebEnginePage::Forward); }
  void reload() override { page_->triggerAction(QWebEnginePage::Reload); }
  void runScript(const QString& script, bool applicationWorld, std::function<void(const QVariant&)> done) override {
    const quint32 world = applicationWorld ? QWebEngineScript::ApplicationWorld : QWebEngineScript::MainWorld;
    if (done) page_->runJavaScript(script, world, std::move(done));
    else page_->runJavaScript(script, world);
  }
  void screenshot(std::function<void(const QImage&)> done) override {
    if (done) done(view_->grab().toImage());
  }

 private:
  WebPageKind kind_;
  QWebEngineView* view_;
  FilteringPage* page_ = nullptr;
  WebPageEvents events_;
};

// The page lives in the view: the view's end takes the page object with it.
class OwnedByView : public QObject {
 public:
  OwnedByView(EnginePage* page, QObject* view) : QObject(view), page_(page) {}
  ~OwnedByView() override { delete page_; }

 private:
  EnginePage* page_;
};

class EngineBrowser : public WebBrowser {
 public:
  WebProfile* createProfile(const QString& folder) override {
    QWebEngineProfile* profile = nullptr;
    if (folder.isEmpty()) {
      profile = new QWebEngineProfile(QCoreApplication::instance());
    } else {
      // One folder is one process's: the caller makes sure of that before asking.
      // A storage name of its own for each profile of the process; the folders are set below.
      static int made = 0;
      profile = new QWebEngineProfile(QStringLiteral("Browser%1").arg(++made), QCoreApplication::instance());
      profile->setPersistentStoragePath(folder + QStringLiteral("/storage"));
      profile->setCachePath(folder + QStringLiteral("/cache"));
    }
    return new EngineProfile(profile);
  }

  WebPage* createPage(WebProfile* profile, WebPageKind kind, QWidget* parent, WebPageEvents events) override {
    auto* own = dynamic_cast<EngineProfile*>(profile);
    if (!own || !own->profile()) return nullptr;
    auto* page = new EnginePage(own->profile(), kind, parent, std::move(events));
    // The caller deletes the view; the page goes with it.
    new OwnedByView(page, page->view());
    return page;
  }
};

}  // namespace

}  // namespace halvex

extern "C" __attribute__((visibility("default"))) halvex::WebBrowser* halvexWebBrowser() {
  static halvex::EngineBrowser* browser = nullptr;
  if (browser) return browser;
  if (!halvex::prepareBrowserProcess(true)) return nullptr;
  browser = new halvex::EngineBrowser();
  return browser;
}
