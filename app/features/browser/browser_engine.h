#pragma once

// The web browser of the sidebar and of browser windows, reached through this small interface.
// Its engine (Qt WebEngine) lives in the browser library beside the application library, the one
// that also draws the reply pages, and is loaded the first time a web page or a preview is
// wanted: a window that shows neither never maps any of it.
//
// Only Qt's own value types cross this line, so the library holds none of the application's code.

#include <QImage>
#include <QJsonObject>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <functional>
#include <optional>

class QObject;
class QWidget;

namespace halvex {

// The cookies, storage and cache that the pages of one panel share.
class WebProfile {
 public:
  virtual ~WebProfile() = default;
  virtual void clearCache() = 0;
  virtual void clearCookies() = 0;
};

// What a page reports. Every member is optional.
struct WebPageEvents {
  std::function<void(const QUrl& address)> loadStarted;
  // The load ended, loaded or stopped (a cancelled load ends here too).
  std::function<void(const QUrl& address)> loadStopped;
  // The main document failed to load (not a cancelled load).
  std::function<void()> loadFailed;
  std::function<void(const QString& title)> titleChanged;
  std::function<void(const QUrl& address)> historyChanged;
  // The page asked for a window of its own (a link to a new window, window.open).
  std::function<void(const QUrl& address)> newWindowRequested;
};

enum class WebPageKind {
  // A web page: only http, https and about navigations proceed; every other one is cancelled.
  Web,
  // One local document: its first load and jumps within it proceed, nothing else; it reads no
  // other local file and no remote address beyond what any web page may.
  LocalDocument,
};

// The DevTools protocol of one page, spoken in process through the page's DevTools frontend (never
// a debugging port, which any local process could reach). Calls are answered in any order.
struct AutomationAnswer {
  bool answered = false;  // false: the bridge went (the page ended) before an answer came
  QJsonObject result;     // the protocol's `result`
  std::optional<QString> error;  // the protocol's `error.message`
};

class PageAutomation {
 public:
  virtual ~PageAutomation() = default;
  // Sends METHOD with PARAMS; DONE gets the answer once, on the UI thread. A call made before the
  // frontend is ready waits for it.
  virtual void call(const QString& method, const QJsonObject& params, std::function<void(const AutomationAnswer&)> done) = 0;
};

class WebPage {
 public:
  virtual ~WebPage() = default;
  // The widget that shows the page; deleting it ends the page.
  virtual QWidget* view() = 0;
  virtual void load(const QUrl& address) = 0;
  virtual QUrl url() const = 0;
  virtual bool canGoBack() const = 0;
  virtual bool canGoForward() const = 0;
  virtual void back() = 0;
  virtual void forward() = 0;
  virtual void reload() = 0;
  // Runs SCRIPT in the page's own world (OWN_WORLD false) or in the application's world; DONE,
  // when given, receives its result.
  virtual void runScript(const QString& script, bool applicationWorld, std::function<void(const QVariant&)> done) = 0;
  // The visible page as a picture (null when it has none yet).
  virtual void screenshot(std::function<void(const QImage&)> done) = 0;
  // The page's DevTools protocol, started on first use and owned by the page; null for a local
  // document, which nothing automates.
  virtual PageAutomation* automation() = 0;
};

class WebBrowser {
 public:
  virtual ~WebBrowser() = default;
  // A profile kept in FOLDER (storage and cache below it), or one kept in memory only when FOLDER
  // is empty; null when the browser cannot make one. The caller owns it and deletes it after its
  // pages.
  virtual WebProfile* createProfile(const QString& folder) = 0;
  // A page of PROFILE in a view that is a child of PARENT; null when it cannot be made.
  virtual WebPage* createPage(WebProfile* profile, WebPageKind kind, QWidget* parent, WebPageEvents events) = 0;
};

// The library's entry point for the web browser: null when this process's browser already
// started for the reply pages alone (it then runs without site isolation and must not show web
// pages).
using WebBrowserEntry = WebBrowser* (*)();
inline constexpr char kWebBrowserEntry[] = "halvexWebBrowser";

// Navigation rules both sides apply.
inline bool webNavigationAllowed(const QUrl& address) {
  const QString scheme = address.scheme().toLower();
  return scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("about");
}

inline bool sameDocument(const QUrl& a, const QUrl& b) {
  return a.adjusted(QUrl::RemoveFragment) == b.adjusted(QUrl::RemoveFragment);
}

}  // namespace halvex
