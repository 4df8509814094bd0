#include "tests/support/browser_test_main.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <cstring>

#include "tests/support/xvfb_fixture.h"

namespace halvex::testing {

int runBrowserTests(int argc, char** argv, const char* dataFolderName, bool& haveDisplay, void (*prepare)()) {
  bool listing = false;
  for (int i = 1; i < argc; ++i) listing = listing || std::strncmp(argv[i], "--gtest_list_tests", 18) == 0;
  // Listing the tests needs no screen; starting one for it would only slow the discovery down.
  XvfbServer server("1280x900x24");
  haveDisplay = !listing && server.start();
  qputenv("QT_QPA_PLATFORM", haveDisplay ? "xcb" : "offscreen");
  // The browser's sandbox needs namespaces test machines may not grant; tests only.
  qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
  const QByteArray temporary = qgetenv("TMPDIR").isEmpty() ? QByteArray("/tmp") : qgetenv("TMPDIR");
#if defined(__SANITIZE_ADDRESS__)
  // Without a session bus, the first D-Bus user (the browser, the desktop's settings) has the bus
  // library start one, forking from a busy thread; under AddressSanitizer that child can hang on
  // the allocator's lock for good. A bus that is not there fails at once instead. Only there: the
  // pages of the chat view wait on what a started bus answers.
  if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + temporary + "/halvex-tests-have-no-session-bus");
  }
#endif
  qputenv("LOCALAPPDATA", temporary + "/" + dataFolderName + "-" + QByteArray::number(QCoreApplication::applicationPid()));
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication application(argc, argv);
  if (prepare) prepare();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

}  // namespace halvex::testing
