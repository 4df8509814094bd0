#pragma once

// The main of a benchmark that shows reply pages or media frames: a private X server, the real
// reply-browser library, and a data folder of the run's own that is removed at the end.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <cstdio>
#include <string>

#include "app/features/chat/reply/reply_browser.h"
#include "app/features/chat/reply/reply_views.h"
#include "tests/support/xvfb_fixture.h"

namespace halvex::bench {

// FOLDER_PREFIX names the run's data folder under TMPDIR, followed by the process id.
inline int runReplyBrowserBenchmarks(int argc, char** argv, const char* folderPrefix) {
  halvex::testing::XvfbServer server("1280x900x24");
  std::string failure;
  if (!server.start(&failure)) {
    std::fprintf(stderr, "Xvfb: %s\n", failure.c_str());
    return 1;
  }
  qputenv("QT_QPA_PLATFORM", "xcb");
  // The browser's sandbox needs namespaces this machine may not grant; measuring only.
  qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
  const QByteArray data = qgetenv("TMPDIR").isEmpty() ? QByteArray("/tmp") : qgetenv("TMPDIR");
  qputenv("LOCALAPPDATA", data + "/" + folderPrefix + QByteArray::number(QCoreApplication::applicationPid()));
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  halvex::registerReplyViews();
  halvex::setReplyBrowserLibraryPath(QStringLiteral(HALVEX_REPLY_BROWSER_LIBRARY));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  QDir(QString::fromUtf8(qgetenv("LOCALAPPDATA"))).removeRecursively();
  return 0;
}

}  // namespace halvex::bench
