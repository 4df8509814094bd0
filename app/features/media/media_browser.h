#pragma once

// The embedded browser of the conversation's media players (generated videos and music, skill
// videos, video attachments), reached through this small interface. It lives in the browser
// library beside the application library, loaded the first time a media frame is wanted, so a
// window without media maps none of it. Every frame of the process shares one browser profile
// (the one media environment).

#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantList>
#include <functional>

class QObject;
class QWidget;

namespace halvex {

// One player page in its view. The view owns the page: deleting the view ends both.
class MediaBrowserFrame {
 public:
  virtual ~MediaBrowserFrame() = default;
  virtual QWidget* view() = 0;
  virtual void loadUrl(const QUrl& url) = 0;
  // HTML text as the page's document (UTF-8), on an origin of its own.
  virtual void loadHtml(const QString& html) = 0;
  // Runs SCRIPT in the page; DONE, when given, receives its result.
  virtual void runScript(const QString& script, std::function<void(const QVariant&)> done) = 0;
  // The address the page shows now.
  virtual QUrl currentUrl() const = 0;
};

struct MediaFrameEvents {
  // A load ended (false: it failed).
  std::function<void(bool ok)> loaded;
  // A call of the page's window.halvexCall(name, ...arguments): the answer goes back to the
  // page as its promise's value. Names and arguments come from the page: unchecked.
  std::function<QVariant(const QString& name, const QVariantList& arguments)> call;
};

class MediaBrowser {
 public:
  virtual ~MediaBrowser() = default;
  // A new frame in a view that is a child of PARENT; null when the profile cannot be made now.
  virtual MediaBrowserFrame* createFrame(QWidget* parent, MediaFrameEvents events) = 0;
  // Frames whose views exist now.
  virtual int liveFrames() const = 0;
};

class ReplyBrowser;

// The library's entry point for the media browser (called once, from the UI thread), given the
// library's reply browser, whose start prepares the browser's process.
using MediaBrowserEntry = MediaBrowser* (*)(ReplyBrowser* replies);
inline constexpr char kMediaBrowserEntry[] = "halvexMediaBrowser";

// Calls READY on the UI thread with the media browser (null when it cannot be had), unless
// CONTEXT went first. The library is loaded on a later pass of the event loop than the one that
// asked, as for the reply pages.
void whenMediaBrowserReady(QObject* context, std::function<void(MediaBrowser*)> ready);
// The browser once loaded; null before and when it cannot be had.
MediaBrowser* loadedMediaBrowser();

}  // namespace halvex
