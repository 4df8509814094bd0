#pragma once

// InlineMediaFrame: the one view that hosts a media player page in the conversation: a page
// address (the service's player pages or the same pages from the loopback player server) or a
// page given as HTML text. It connects the player page to the application: saving the media,
// showing a cached video's file, full screen over the whole window and the audio page's theme.
// Every frame of the process uses the one media browser; a frame's view goes while the frame is
// hidden (its row left the history's view), so a long conversation holds no renderer per card.

#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <map>
#include <optional>

#include <qcoro/qcorotask.h>

namespace halvex {

class MediaBrowserFrame;
class StyledButton;
struct ButtonStyle;

// The flat text button of the media views (retry, refresh, copy): primary text, 13 px.
ButtonStyle mediaTextButtonStyle();

struct InlineMediaFrameInputs {
  // While the browser is being prepared a visible frame shows a progress ring, an invisible one
  // nothing; a frame with `onLoaded` is drawn fully transparent and lets input through while
  // not visible.
  bool visible = true;
  std::optional<QString> html;
  std::optional<QUrl> url;
  // Run when the page asks to save its media.
  std::function<QCoro::Task<>()> onSave;
  // Yields the local file of the video (video pages only), for "show in the file manager".
  std::function<QCoro::Task<QString>()> onReveal;
  // Called with the frame when an HTML page has loaded.
  std::function<void(MediaBrowserFrame*)> onLoaded;
};

class InlineMediaFrame : public QWidget {
  Q_OBJECT

 public:
  explicit InlineMediaFrame(InlineMediaFrameInputs inputs, QWidget* parent = nullptr);
  ~InlineMediaFrame() override;

  void setShown(bool visible);
  // The page's frame once the browser is ready; null before, after a failure and while released.
  MediaBrowserFrame* frame() const { return frame_; }
  bool isFullScreen() const { return fullscreen_; }
  bool preparationFailed() const { return failed_; }

  // Both addresses exist and have the same scheme, authority and path (query and fragment do not
  // count): the page bridge acts only while the page is the player page it was given.
  static bool isPlayerPage(const std::optional<QUrl>& url, const QUrl& loaded);
  // Leaves full screen (Escape, the page's toggle) or enters it; answers the new state.
  bool toggleFullscreen();
  // A handler of the page's calls of NAME (a page given as HTML text and its owner's bridge);
  // its arguments come from the page, unchecked.
  void setPageHandler(const QString& name, std::function<QVariant(const QVariantList&)> handler);

 signals:
  // The browser's frame was made (or released); for tests and the frame counting benchmark.
  void frameChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void prepare();
  void makeFrame();
  void release();
  void pageLoaded(bool ok);
  QVariant bridgeCall(const QString& name, const QVariantList& arguments);
  void syncAudioTheme();
  void place();
  void endFullscreen();

  InlineMediaFrameInputs inputs_;
  MediaBrowserFrame* frame_ = nullptr;
  StyledButton* retry_;
  QTimer releaseTimer_;
  bool preparing_ = false;
  bool failed_ = false;
  bool saving_ = false;
  bool fullscreen_ = false;
  bool enteredWindowFullScreen_ = false;
  QString theme_ = QStringLiteral("light");
  QPointer<QWidget> overlay_;
  std::map<QString, std::function<QVariant(const QVariantList&)>> pageHandlers_;
};

}  // namespace halvex
