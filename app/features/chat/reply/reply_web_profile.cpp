#include "app/features/chat/reply/reply_web_profile.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QQuickWindow>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>

#include "app/core/platform/paths.h"

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace halvex {

namespace {

// The page is one document set by the application; nothing it holds may fetch anything.
class RefuseEveryRequest : public QWebEngineUrlRequestInterceptor {
 public:
  using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
  void interceptRequest(QWebEngineUrlRequestInfo& info) override {
    const QString scheme = info.requestUrl().scheme();
    const bool ownPage = info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeMainFrame &&
                         (scheme == QLatin1String("data") || scheme == QLatin1String("about"));
    if (!ownPage) info.block(true);
  }
};

}  // namespace

bool webSandboxCanStart(bool runsAsRoot, const QByteArray& disableSandbox, const QByteArray& chromiumFlags) {
  if (!runsAsRoot) return true;
  return !disableSandbox.isEmpty() || chromiumFlags.contains("--no-sandbox");
}

QString replyWebProfileFolder() { return paths::join(paths::localAppData(), QStringLiteral("QuendarisEngine/ReplyPreview")); }

QWebEngineProfile* replyWebProfile() {
  static QPointer<QWebEngineProfile> profile;
  if (profile) return profile;
#ifdef Q_OS_UNIX
  // The browser ends the whole process when its sandbox cannot start for root; a root session
  // reads replies in the native renderer rather than running the page without a sandbox.
  if (!webSandboxCanStart(::geteuid() == 0, qgetenv("QTWEBENGINE_DISABLE_SANDBOX"),
                          qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"))) {
    return nullptr;
  }
#endif
  const QString folder = replyWebProfileFolder();
  if (!QDir().mkpath(folder)) return nullptr;
  // A page reaches its window through a Quick widget. Drawn with OpenGL, that widget makes Qt
  // composite the whole window through OpenGL at every frame, which costs tens of milliseconds
  // a frame wherever OpenGL is itself drawn in software (virtual machines, remote desktops, no
  // driver), and a page of text gains nothing from a GPU. Set before the first view exists; a
  // backend the user chose in the environment is left alone.
  if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) QQuickWindow::setSceneGraphBackend(QStringLiteral("software"));
  // Read once, when the browser starts with the first profile.
  QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  if (!flags.contains("--disable-lcd-text")) {
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", (flags + " --disable-lcd-text").trimmed());
  }
  auto* created = new QWebEngineProfile(QStringLiteral("ReplyPreview"), QCoreApplication::instance());
  created->setPersistentStoragePath(paths::join(folder, QStringLiteral("storage")));
  created->setCachePath(paths::join(folder, QStringLiteral("cache")));
  created->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
  created->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
  created->setUrlRequestInterceptor(new RefuseEveryRequest(created));
  QWebEngineSettings* settings = created->settings();
  // Script stays on for the bridge (the browser runs none at all without it); the page's own
  // script is stopped by its content security policy, and the bridge lives in a world of its own.
  settings->setAttribute(QWebEngineSettings::AutoLoadImages, false);
  settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
  settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
  settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
  settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
  settings->setAttribute(QWebEngineSettings::ScrollAnimatorEnabled, false);
  settings->setAttribute(QWebEngineSettings::ShowScrollBars, false);
  settings->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, false);
  profile = created;
  return profile;
}

}  // namespace halvex
