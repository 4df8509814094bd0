#include "app/features/browser/browser_environment.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QTimer>
#include <system_error>
#include <vector>

#include "app/core/api/local_failure.h"
#include "app/core/platform/paths.h"
#include "app/core/platform/private_folder.h"
#include "app/features/chat/reply/reply_browser.h"

namespace halvex::browser {

namespace {

enum class Stage { NotAsked, Scheduled, Done };

struct Waiter {
  QPointer<QObject> context;
  std::function<void(WebBrowser*)> ready;
};

struct Loaded {
  Stage stage = Stage::NotAsked;
  WebBrowser* browser = nullptr;
  std::vector<Waiter> waiting;
};

Loaded& loaded() {
  static Loaded state;
  return state;
}

WebBrowser* openBrowser() {
  // The same library as the reply pages' (one engine per process).
  const auto entry = reinterpret_cast<WebBrowserEntry>(browserLibrarySymbol(kWebBrowserEntry));
  return entry ? entry() : nullptr;
}

// FOLDER must be a folder of this user's, not a link to one.
void requireOwnFolder(const QString& folder) {
  if (!paths::isOwnFolder(folder)) throw LocalFailure(QStringLiteral("浏览器数据文件夹不属于当前用户"));
}

void makeOwnPrivateFolder(const QString& folder) {
  try {
    paths::makeOwnPrivateFolder(folder);
  } catch (const std::system_error&) {
    throw LocalFailure(QStringLiteral("无法创建浏览器数据文件夹"));
  } catch (const std::exception&) {
    throw LocalFailure(QStringLiteral("浏览器数据文件夹不属于当前用户"));
  }
}

}  // namespace

void whenWebBrowserReady(QObject* context, std::function<void(WebBrowser*)> ready) {
  Loaded& state = loaded();
  if (state.stage == Stage::Done) {
    ready(state.browser);
    return;
  }
  state.waiting.push_back({context, std::move(ready)});
  if (state.stage == Stage::Scheduled) return;
  state.stage = Stage::Scheduled;
  // On a later pass, after the frame that asked was painted: mapping the engine takes a while.
  QTimer::singleShot(0, QCoreApplication::instance(), [] {
    Loaded& state = loaded();
    state.browser = openBrowser();
    state.stage = Stage::Done;
    std::vector<Waiter> waiting;
    waiting.swap(state.waiting);
    for (Waiter& waiter : waiting) {
      if (waiter.context) waiter.ready(state.browser);
    }
  });
}

QString defaultProfileFolder() { return paths::join(paths::localAppData(), QStringLiteral("QuendarisEngine/Browser")); }

std::unique_ptr<QLockFile> claimProfileFolder(const QString& folder) {
  try {
    paths::makePrivateFolder(folder);
  } catch (const std::exception&) {
    throw LocalFailure(QStringLiteral("无法创建浏览器数据文件夹"));
  }
  requireOwnFolder(folder);
  auto lock = std::make_unique<QLockFile>(paths::join(folder, QStringLiteral("browser.lock")));
  // A lock left by a process that ended is taken over; a live holder keeps it.
  lock->setStaleLockTime(0);
  if (!lock->tryLock(0)) return nullptr;
  try {
    makeOwnPrivateFolder(paths::join(folder, QStringLiteral("storage")));
    makeOwnPrivateFolder(paths::join(folder, QStringLiteral("cache")));
  } catch (const LocalFailure&) {
    throw;
  } catch (const std::exception&) {
    throw LocalFailure(QStringLiteral("无法创建浏览器数据文件夹"));
  }
  return lock;
}

BrowserEnvironment::~BrowserEnvironment() {
  profile.reset();
  folderLock.reset();
}

}  // namespace halvex::browser
