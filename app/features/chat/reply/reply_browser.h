#pragma once

// The embedded browser that draws the reply pages, reached through this small interface. The
// browser (Qt WebEngine, and Qt Quick under it) lives in a library of its own beside the
// application library, loaded the first time a page is wanted: a window that shows no reply page
// never maps any of it nor starts any browser process.

#include <QByteArray>
#include <QtGlobal>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <functional>

class QObject;
class QWidget;

namespace halvex {

// One page in its view. The view owns the page: deleting the view ends both.
class ReplyBrowserPage {
 public:
  virtual ~ReplyBrowserPage() = default;
  // The widget that shows the page; its focus proxy receives the page's keys.
  virtual QWidget* view() = 0;
  // The one load: HTML as the page's document. Every navigation after it is refused.
  virtual void load(const QString& html) = 0;
  // Runs SCRIPT in the application's own script world of the page; DONE, when given, receives
  // its result (invalid when the page had no script context yet).
  virtual void runScript(const QString& script, std::function<void(const QVariant&)> done) = 0;
};

struct ReplyPageEvents {
  // The first load ended (false: it failed).
  std::function<void(bool ok)> loaded;
  // A message the page's bridge sent: its name and arguments, unchecked.
  std::function<void(const QString& name, const QVariantList& arguments)> message;
};

class ReplyBrowser {
 public:
  virtual ~ReplyBrowser() = default;
  // A new page in a view that is a child of PARENT; null when the browser's profile cannot be
  // made now (a later call tries again).
  virtual ReplyBrowserPage* createPage(QWidget* parent, ReplyPageEvents events) = 0;
  // Pages whose views exist now.
  virtual int livePages() const = 0;
};

// What the application tells the browser library as it opens it.
struct ReplyBrowserSetup {
  // The profile's folder, private to the user (see replyWebProfileFolder); empty when the
  // application refused it, and then no page is made.
  QString profileFolder;
  // The process shows web pages too (the sidebar browser): the browser keeps site isolation.
  bool webPagesToo = false;
};

// The browser library's one entry point: the browser for SETUP (called once), or null when it
// cannot serve at all.
using ReplyBrowserEntry = ReplyBrowser* (*)(const ReplyBrowserSetup* setup);
inline constexpr char kReplyBrowserEntry[] = "halvexReplyBrowser";

// The browser once loaded; null before the first page asked for it and when it cannot be had.
ReplyBrowser* loadedReplyBrowser();
// Calls READY on the UI thread with the browser (null when it cannot be had: no library, or a
// root session whose browser sandbox cannot start), unless CONTEXT went first. The library is
// loaded on a later pass of the event loop than the one that asked, so the frame that shows the
// pages' native text is painted before the browser's libraries are mapped.
void whenReplyBrowserReady(QObject* context, std::function<void(ReplyBrowser*)> ready);
// The browser library's path; by default libhalvex_reply_browser.so beside the module that
// holds this code (the application library in data/). Programs that link the application's code
// into themselves (tests, benchmarks) set it before the first page.
QString replyBrowserLibraryPath();
void setReplyBrowserLibraryPath(const QString& path);

// Whether the browser will start: for root only with its sandbox turned off by the environment
// (QTWEBENGINE_DISABLE_SANDBOX or --no-sandbox among the browser flags).
bool webSandboxCanStart(bool runsAsRoot, const QByteArray& disableSandbox, const QByteArray& chromiumFlags);
// The entry point NAME of the browser library (loaded on first use, never unloaded); null when
// the library cannot be loaded or its sandbox cannot start.
QFunctionPointer browserLibrarySymbol(const char* name);
// Whether this process may show web pages beside the reply pages; set at start-up by the area
// that shows them, before the first page, so that the browser starts with site isolation.
void setWebPagesInProcess(bool shown);
bool webPagesInProcess();
// The profile's folder: LOCALAPPDATA (else the per-user data folder), QuendarisEngine/ReplyPreview.
QString replyWebProfileFolder();

}  // namespace halvex
