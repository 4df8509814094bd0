#pragma once

// InlineReplyWebText: a reply's leading prose (or a user's text) shown as a page of an embedded
// browser, with the native rendering of the same text as its fallback. The fallback shows until
// the page has painted and told its height; it takes over for good when the page is not ready
// within 5 s, grows past 3000 pixels, or any script step fails. The page talks to the application
// through a web channel in the application's own script world; the page's own script never runs
// and it never navigates.
//
// Browser views are few and shared: each window keeps a small pool of loaded pages, made ahead of
// need while the window is idle. A reply holds a view only while it is in view (its nearest
// scrolling list's viewport, with a margin); its text is pushed into the loaded page, and the view
// goes back to the pool when the reply leaves the view or goes. Out of view, and while it waits
// for a view, a reply shows its native text, which looks alike.

#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariantList>
#include <QWebEngineView>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include <QMenu>

namespace halvex {

class ReplyPageBridge;
class ReplyViewPool;
struct PooledReplyView;

class InlineReplyWebText : public QWidget {
  Q_OBJECT

 public:
  struct Options {
    bool user = false;
    bool copyShortcutEnabled = true;
    std::function<void(const QString&)> onSearchSelection;
    std::function<void(const QString& text, const QRect& global)> onShowSelection;
    std::function<void()> onHideSelection;
  };
  // FALLBACK (the native rendering) is taken over as a child.
  InlineReplyWebText(QString html, QWidget* fallback, Options options, QWidget* parent = nullptr);
  ~InlineReplyWebText() override;

  // A new page text: pushed into the live page, coalesced to the newest while a push runs.
  void setHtml(const QString& html);
  const QString& html() const { return html_; }
  void setCopyShortcutEnabled(bool enabled) { options_.copyShortcutEnabled = enabled; }

  bool isReady() const { return painted_ && height_.has_value(); }
  bool isFallbackShown() const { return fallbackShown_; }
  std::optional<int> reportedHeight() const { return height_; }
  std::optional<int> reportedWidth() const { return width_; }
  bool isSelectionActive() const { return selectionActive_; }
  QWidget* fallback() const { return fallback_; }
  // The browser view this reply holds now (none while out of view or waiting for one).
  QWebEngineView* webView() const { return view_; }
  QMenu* menu() const { return menu_; }
  // Copies the page's selection to the clipboard (Ctrl+C).
  void copyCurrentSelection();

  // A message from the page: NAME with its ARGUMENTS; wrong counts or kinds are ignored.
  void handlePageMessage(const QString& name, const QVariantList& arguments);

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

  // Starts WINDOW's pool of browser views while the window is idle, so the first reply shown
  // there finds a loaded page (and the browser's one-off start is off the user's path).
  static void prepareViews(QWidget* window);
  // Browser views made in this process, and those WINDOW's pool holds now (free or lent).
  static quint64 viewsCreated();
  static int pooledViews(QWidget* window);

  static constexpr int kFallbackMilliseconds = 5000;
  static constexpr int kMaximumHeight = 3000;

 signals:
  // Ready, fallen back, or a new height.
  void shapeChanged();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  friend class ReplyViewPool;
  // Joins the pool of the window it is in now (when it changed), watching the ancestors whose
  // moves bring it into view or out of it.
  void join();
  void leavePool();
  void watchAncestors();
  void viewPlaceChanged();
  // Whether the reply can be seen, or soon will: shown in its window and within the viewport of
  // its nearest scrolling list, widened by a quarter of that viewport above and below.
  bool inView() const;
  bool wantsView() const { return !fallbackShown_ && !view_; }
  void takeView(PooledReplyView entry);
  // Gives the view back to the pool (SOUND) or drops it.
  void releaseView(bool sound);
  void updateText();
  void useFallback(bool viewSound = false);
  void place();
  void runScript(const QString& script, std::function<void(const QVariant&)> done = {});
  void openMenu(const QString& text, QPoint local);
  void setSelectionActive(bool active);

  QString html_;
  QWidget* fallback_;
  Options options_;
  std::optional<int> height_;
  std::optional<int> width_;
  bool fallbackShown_ = false;
  bool painted_ = false;
  bool updating_ = false;
  bool selectionActive_ = false;
  bool probed_ = false;
  bool proxyWatched_ = false;
  // Counts the views held: an answer from the page about an earlier hold is dropped.
  quint64 hold_ = 0;
  std::optional<QString> shownHtml_;
  QTimer fallbackTimer_;
  QPointer<QMenu> menu_;
  QString menuText_;
  QWidget* clip_ = nullptr;
  QPointer<QWebEngineView> view_;
  QPointer<ReplyPageBridge> bridge_;
  QPointer<ReplyViewPool> pool_;
  std::vector<QPointer<QWidget>> watched_;
  bool watchingApplication_ = false;
  quint64 lastPress_ = 0;
};

}  // namespace halvex
