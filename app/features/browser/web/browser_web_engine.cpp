// The web browser's engine: Qt WebEngine behind the WebBrowser interface, in the browser library
// that the reply pages use too. A process that shows web pages runs its browser with site
// isolation (see prepareBrowserProcess); each panel's profile keeps its storage and cache in the
// folder it was given, or in memory only.

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QRandomGenerator>
#include <QTimer>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <QWebEngineCookieStore>
#include <QWebEngineView>
#include <map>
#include <vector>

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

  // Its DevTools frontend ends first, while the page is whole.
  ~FilteringPage() override {
    if (devTools_) {
      setDevToolsPage(nullptr);
      delete devTools_.data();
    }
  }

  void setDocument(const QUrl& document) { document_ = document; }
  void keepDevTools(QWebEnginePage* frontend) { devTools_ = frontend; }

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
  QPointer<QWebEnginePage> devTools_;
};

// The page's DevTools protocol through its DevTools frontend, in process. The frontend's own
// DevToolsAPI is wrapped: answers to our calls (ids from kFirstCallId) are handed to the
// application through the frontend's console under a random tag, which only this frontend's
// scripts know; every other message goes on to the frontend unchanged, but for the pauses and
// the size label that the hook keeps off the page.
class DevToolsBridge : public QWebEnginePage, public PageAutomation {
 public:
  explicit DevToolsBridge(QWebEnginePage* inspected)
      : QWebEnginePage(inspected->profile()),
        tag_(QStringLiteral("halvex-devtools-%1:").arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'))) {
    connect(this, &QWebEnginePage::loadFinished, this, [this](bool) { install(0); });
    inspected->setDevToolsPage(this);
  }

  ~DevToolsBridge() override {
    // Answered later: a waiter may not run inside the page's end.
    for (auto& [id, done] : pending_) {
      QMetaObject::invokeMethod(QCoreApplication::instance(), [done = std::move(done)] { done(AutomationAnswer{}); },
                                Qt::QueuedConnection);
    }
  }

  void call(const QString& method, const QJsonObject& params, std::function<void(const AutomationAnswer&)> done) override {
    const qint64 id = nextId_++;
    pending_.emplace(id, std::move(done));
    QJsonObject message{{QStringLiteral("id"), id}, {QStringLiteral("method"), method}, {QStringLiteral("params"), params}};
    const QString text = QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact));
    if (ready_) send(text);
    else queued_.push_back(text);
  }

 protected:
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int, const QString&) override {
    if (!message.startsWith(tag_)) return;
    const QJsonObject answer = QJsonDocument::fromJson(message.mid(tag_.size()).toUtf8()).object();
    const auto found = pending_.find(answer.value(QStringLiteral("id")).toInteger());
    if (found == pending_.end()) return;
    auto done = std::move(found->second);
    pending_.erase(found);
    AutomationAnswer result;
    result.answered = true;
    result.result = answer.value(QStringLiteral("result")).toObject();
    if (answer.contains(QStringLiteral("error"))) {
      result.error = answer.value(QStringLiteral("error")).toObject().value(QStringLiteral("message")).toString(QStringLiteral("error"));
    }
    done(result);
  }

 private:
  static constexpr qint64 kFirstCallId = 1'000'000'000;

  // Answers to our calls go to the console under the tag instead of into the frontend. The
  // frontend attached to every page must not change the page either: a pause (a debugger
  // statement, which some sites use against DevTools) is resumed and hidden from it, and the
  // size label it draws on every resize is switched off.
  QString hook() const {
    return QStringLiteral(R"JS((function(tag,first){
if(window.__halvexBridge===tag)return true;
if(typeof DevToolsAPI==='undefined'||!window.InspectorFrontendHost||!DevToolsAPI.dispatchMessage)return false;
var api=DevToolsAPI,host=InspectorFrontendHost,forward=api.dispatchMessage.bind(api),toBackend=host.sendMessageToBackend.bind(host);
var log=console.debug.bind(console),buffer='',size=0,own=2*first;
function quiet(method,params,session){var m={id:own++,method:method,params:params};if(session)m.sessionId=session;toBackend(JSON.stringify(m));}
function deliver(text){var id=-1,method='',session;
try{var m=JSON.parse(text);id=m.id;method=m.method;session=m.sessionId;}catch(e){}
if(typeof id==='number'&&id>=first){log(tag+text);return;}
if(method==='Debugger.paused'){quiet('Debugger.resume',{},session);return;}
forward(text);}
api.dispatchMessage=deliver;
api.dispatchMessageChunk=function(chunk,total){if(total){buffer='';size=total;}buffer+=chunk;
if(new TextEncoder().encode(buffer).length>=size){var whole=buffer;buffer='';deliver(whole);}};
host.sendMessageToBackend=function(text){var m=null;
if(text.indexOf('"Debugger.')>=0||text.indexOf('"Overlay.setShowViewportSizeOnResize"')>=0){try{m=JSON.parse(text);}catch(e){}}
if(m&&m.method==='Overlay.setShowViewportSizeOnResize'){m.params={show:false};text=JSON.stringify(m);}
if(m&&m.method==='Debugger.setSkipAllPauses'){m.params={skip:true};text=JSON.stringify(m);}
toBackend(text);
if(m&&m.method==='Debugger.enable')quiet('Debugger.setSkipAllPauses',{skip:true},m.sessionId);};
window.__halvexSend=toBackend;window.__halvexBridge=tag;return true;})(%1,%2))JS")
        .arg(QString::fromUtf8(QJsonDocument(QJsonArray{tag_}).toJson(QJsonDocument::Compact)).mid(1).chopped(1))
        .arg(kFirstCallId);
  }

  // The frontend defines its API while it starts: tried again for a few seconds.
  void install(int attempt) {
    runJavaScript(hook(), QWebEngineScript::MainWorld, [self = QPointer<DevToolsBridge>(this), attempt](const QVariant& done) {
      if (!self) return;
      if (!done.toBool()) {
        if (attempt < 200) QTimer::singleShot(25, self, [self, attempt] {
          if (self) self->install(attempt + 1);
        });
        return;
      }
      self->ready_ = true;
      // The frontend may have set these up before the hook was in.
      const auto ignore = [](const AutomationAnswer&) {};
      self->call(QStringLiteral("Overlay.setShowViewportSizeOnResize"), {{QStringLiteral("show"), false}}, ignore);
      self->call(QStringLiteral("Debugger.setSkipAllPauses"), {{QStringLiteral("skip"), true}}, ignore);
      self->call(QStringLiteral("Debugger.resume"), {}, ignore);
      std::vector<QString> queued;
      queued.swap(self->queued_);
      for (const QString& text : queued) self->send(text);
    });
  }

  void send(const QString& text) {
    const QString quoted = QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
    // The hook goes in again first when the frontend started anew.
    runJavaScript(QStringLiteral("%1&&window.__halvexSend(%2)").arg(hook(), quoted),
                  QWebEngineScript::MainWorld);
  }

  const QString tag_;
  qint64 nextId_ = kFirstCallId;
  bool ready_ = false;
  std::vector<QString> queued_;
  std::map<qint64, std::function<void(const AutomationAnswer&)>> pending_;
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
  PageAutomation* automation() override {
    if (kind_ != WebPageKind::Web) return nullptr;
    if (!automation_) {
      automation_ = new DevToolsBridge(page_);
      page_->keepDevTools(automation_);
    }
    return automation_;
  }

 private:
  WebPageKind kind_;
  QWebEngineView* view_;
  FilteringPage* page_ = nullptr;
  WebPageEvents events_;
  QPointer<DevToolsBridge> automation_;  // kept and ended by the page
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
