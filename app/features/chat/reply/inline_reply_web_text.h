#pragma once

// InlineReplyWebText: a reply's leading prose (or a user's text) shown as a page of an embedded
// browser, with the native rendering of the same text as its fallback. The fallback shows until
// the page has painted and told its height; it takes over for good when the page is not ready
// within 5 s, grows past 3000 pixels, fails to load, or any script step fails. The page talks to
// the application through a web channel in the application's own script world; the page's own
// script never runs and it never navigates.

#include <QPointF>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariantList>
#include <QWidget>
#include <functional>
#include <optional>

#include <QMenu>

namespace halvex {

class ReplyBrowser;
class ReplyBrowserPage;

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
  // While set, the native text shows in place of a ready page, which stays loaded and comes back
  // when cleared: the in-conversation search marks its hit in the text it counted.
  void setNativeShown(bool shown);
  bool isNativeShown() const { return nativeShown_; }
  std::optional<int> reportedHeight() const { return height_; }
  std::optional<int> reportedWidth() const { return width_; }
  bool isSelectionActive() const { return selectionActive_; }
  QWidget* fallback() const { return fallback_; }
  // The browser's view of the page while it has one.
  QWidget* webView() const { return view_; }
  QMenu* menu() const { return menu_; }
  // How far the page's picture lies from where the page stands: the window draws it from the
  // nearest whole device pixel, which at a fractional scale is up to half a device pixel away
  // and changes as the list scrolls. The pointer and the page's reported places follow it.
  QPointF pixelShift() const;
  // Copies the page's selection to the clipboard (Ctrl+C).
  void copyCurrentSelection();

  // A message from the page: NAME with its ARGUMENTS; wrong counts or kinds are ignored.
  void handlePageMessage(const QString& name, const QVariantList& arguments);

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

  static constexpr int kFallbackMilliseconds = 5000;
  // A page hidden this long (its conversation left for another page of the window) gives its
  // browser view back and shows its native text; shown again, it loads anew.
  static constexpr int kHiddenReleaseMilliseconds = 2000;
  static constexpr int kMaximumHeight = 3000;

 signals:
  // Ready, fallen back, or a new height.
  void shapeChanged();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void enqueueLoad();
  void startLoad();
  void finishLoad();
  void createView(ReplyBrowser* browser);
  void pageLoaded(bool ok);
  void installBridge(int attempt);
  static constexpr int kBridgeAttempts = 60;
  void updateText();
  void useFallback();
  void releaseView();
  void place();
  void runScript(const QString& script, std::function<void(const QVariant&)> done = {});
  void openMenu(const QString& text, QPoint local);
  void setSelectionActive(bool active);

  QString html_;
  QWidget* fallback_;
  Options options_;
  QString initialHtml_;
  std::optional<int> height_;
  std::optional<int> width_;
  bool fallbackShown_ = false;
  bool nativeShown_ = false;
  bool painted_ = false;
  bool updating_ = false;
  bool selectionActive_ = false;
  bool probed_ = false;
  bool bridgeStarted_ = false;
  bool proxyWatched_ = false;
  QString loadedHtml_;  // what the first load put in the page
  std::optional<QString> shownHtml_;
  QTimer fallbackTimer_;
  QTimer hiddenTimer_;
  bool released_ = false;
  QPointer<QMenu> menu_;
  QString menuText_;
  QWidget* clip_ = nullptr;
  QPointer<QWidget> retiredClip_;  // the view given up for the fallback, until it is deleted
  QPointer<QWidget> view_;
  ReplyBrowserPage* page_ = nullptr;  // valid while view_ is
  bool waitingForBrowser_ = false;
  bool watchingApplication_ = false;
  quint64 lastPress_ = 0;
  bool sendingShifted_ = false;
};

}  // namespace halvex
