#pragma once

// Where a browser panel's engine and profile come from: the browser library, loaded the first
// time a page is wanted, and the profile folder, which one process holds at a time (Qt WebEngine
// cannot share a persistent profile between processes) and which must be the user's own.

#include <QLockFile>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

#include "app/features/browser/browser_engine.h"

namespace halvex::browser {

// Calls READY on a later pass of the event loop with the web browser, or with null when it
// cannot be had (no library, a root session whose sandbox cannot start, or a browser that started
// for the reply pages alone), unless CONTEXT went first.
void whenWebBrowserReady(QObject* context, std::function<void(WebBrowser*)> ready);

// The folder a panel without a folder of its own uses: LOCALAPPDATA (else the per-user data
// folder), QuendarisEngine/Browser.
QString defaultProfileFolder();

// FOLDER made ready for a profile: created with its parents (new folders private), refused with
// a LocalFailure when it is a link or belongs to another user, its storage and cache folders
// private (0700) and the user's own. Answers the lock that holds it for this process, or null
// when another running process holds it (the caller then keeps its profile in memory).
std::unique_ptr<QLockFile> claimProfileFolder(const QString& folder);

// A panel's environment: the engine, the profile and, for a persistent profile, the lock on its
// folder. Deleting it ends the profile (after the pages, which its owner deletes first).
struct BrowserEnvironment {
  WebBrowser* browser = nullptr;
  std::unique_ptr<WebProfile> profile;
  std::unique_ptr<QLockFile> folderLock;
  ~BrowserEnvironment();
};

}  // namespace halvex::browser
