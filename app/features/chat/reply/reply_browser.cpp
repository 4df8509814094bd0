#include "app/features/chat/reply/reply_browser.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QLibrary>
#include <QPointer>
#include <QTimer>
#include <vector>

#include "app/core/platform/paths.h"
#include "app/core/platform/private_folder.h"

#ifdef Q_OS_UNIX
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace halvex {

namespace {

enum class Stage { NotAsked, Scheduled, Loaded, Unavailable };

struct Waiter {
  QPointer<QObject> context;
  std::function<void(ReplyBrowser*)> ready;
};

struct BrowserLibrary {
  Stage stage = Stage::NotAsked;
  ReplyBrowser* browser = nullptr;
  QString path;
  std::vector<Waiter> waiting;
};

BrowserLibrary& library() {
  static BrowserLibrary state;
  return state;
}

// The folder of the module (shared library or program) that holds this code.
QString ownModuleFolder() {
#ifdef Q_OS_UNIX
  Dl_info info{};
  if (::dladdr(reinterpret_cast<const void*>(&ownModuleFolder), &info) != 0 && info.dli_fname) {
    return QFileInfo(QFile::decodeName(info.dli_fname)).absolutePath();
  }
#endif
  return QCoreApplication::applicationDirPath();
}

ReplyBrowser* openLibrary() {
  const auto entry = reinterpret_cast<ReplyBrowserEntry>(browserLibrarySymbol(kReplyBrowserEntry));
  if (!entry) return nullptr;
  // The profile keeps its storage there: a folder that is someone else's or a link to one is not
  // used, and the pages are then not made at all.
  QString folder = replyWebProfileFolder();
  try {
    paths::makeOwnPrivateFolder(folder);
    paths::makeOwnPrivateFolder(paths::join(folder, QStringLiteral("storage")));
    paths::makeOwnPrivateFolder(paths::join(folder, QStringLiteral("cache")));
  } catch (const std::exception& failure) {
    qWarning() << "the reply pages' profile folder is refused:" << failure.what();
    folder.clear();
  }
  const ReplyBrowserSetup setup{folder, webPagesInProcess()};
  return entry(&setup);
}

void answerWaiting() {
  BrowserLibrary& state = library();
  std::vector<Waiter> waiting;
  waiting.swap(state.waiting);
  for (Waiter& waiter : waiting) {
    if (waiter.context) waiter.ready(state.browser);
  }
}

}  // namespace

QFunctionPointer browserLibrarySymbol(const char* name) {
#ifdef Q_OS_UNIX
  // The browser ends the whole process when its sandbox cannot start for root; a root session
  // reads replies in the native renderer (and shows no web page) rather than running the browser
  // without a sandbox.
  if (!webSandboxCanStart(::geteuid() == 0, qgetenv("QTWEBENGINE_DISABLE_SANDBOX"),
                          qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"))) {
    return nullptr;
  }
#endif
  // Never unloaded: its views and the browser's threads live until the process ends. Loading it
  // again answers the same library.
  auto* loaded = new QLibrary(replyBrowserLibraryPath());
  if (!loaded->load()) {
    qWarning("Halvex: the browser library did not load: %s", qPrintable(loaded->errorString()));
    delete loaded;
    return nullptr;
  }
  return loaded->resolve(name);
}

ReplyBrowser* loadedReplyBrowser() { return library().browser; }

void whenReplyBrowserReady(QObject* context, std::function<void(ReplyBrowser*)> ready) {
  BrowserLibrary& state = library();
  if (state.stage == Stage::Loaded || state.stage == Stage::Unavailable) {
    ready(state.browser);
    return;
  }
  state.waiting.push_back({context, std::move(ready)});
  if (state.stage == Stage::Scheduled) return;
  state.stage = Stage::Scheduled;
  // Two passes later: the first lets the pass that asked finish (and post its paint), the second
  // runs after that paint, so mapping the browser never delays the frame with the native text.
  QTimer::singleShot(0, QCoreApplication::instance(), [] {
    QTimer::singleShot(0, QCoreApplication::instance(), [] {
      BrowserLibrary& state = library();
      state.browser = openLibrary();
      state.stage = state.browser ? Stage::Loaded : Stage::Unavailable;
      answerWaiting();
    });
  });
}

QString replyBrowserLibraryPath() {
  BrowserLibrary& state = library();
  if (state.path.isEmpty()) state.path = ownModuleFolder() + QStringLiteral("/libhalvex_reply_browser.so");
  return state.path;
}

void setReplyBrowserLibraryPath(const QString& path) { library().path = path; }

bool webSandboxCanStart(bool runsAsRoot, const QByteArray& disableSandbox, const QByteArray& chromiumFlags) {
  if (!runsAsRoot) return true;
  return !disableSandbox.isEmpty() || chromiumFlags.contains("--no-sandbox");
}

namespace {
bool& webPagesShown() {
  static bool shown = false;
  return shown;
}
}  // namespace

void setWebPagesInProcess(bool shown) { webPagesShown() = shown; }
bool webPagesInProcess() { return webPagesShown(); }

QString replyWebProfileFolder() { return paths::join(paths::localAppData(), QStringLiteral("QuendarisEngine/ReplyPreview")); }

}  // namespace halvex
