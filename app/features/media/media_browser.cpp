#include "app/features/media/media_browser.h"

#include <QLibrary>
#include <QPointer>

#include "app/features/chat/reply/reply_browser.h"

namespace halvex {

namespace {

struct MediaLibrary {
  bool asked = false;
  MediaBrowser* browser = nullptr;
};

MediaLibrary& mediaLibrary() {
  static MediaLibrary state;
  return state;
}

}  // namespace

MediaBrowser* loadedMediaBrowser() { return mediaLibrary().browser; }

void whenMediaBrowserReady(QObject* context, std::function<void(MediaBrowser*)> ready) {
  QPointer<QObject> guard(context);
  // The one browser library: loaded (and refused for a root session without a sandbox) as the
  // reply pages load it; the media browser is its second entry point.
  whenReplyBrowserReady(context, [guard, ready = std::move(ready)](ReplyBrowser* replies) {
    MediaLibrary& state = mediaLibrary();
    if (!state.asked) {
      state.asked = true;
      if (replies) {
        // Already mapped by the reply pages' load: this only finds the second entry point.
        QLibrary library(replyBrowserLibraryPath());
        const auto entry = reinterpret_cast<MediaBrowserEntry>(library.resolve(kMediaBrowserEntry));
        if (entry) state.browser = entry(replies);
      }
    }
    if (guard) ready(state.browser);
  });
}

}  // namespace halvex
