// The real Halvex with the real application, on a private X server, session bus and keyring with
// a home of their own, against the scripted service: a later start reaches the running main
// window through the single-instance mark, and starts with arguments open windows of their own;
// a window that shows no reply page has none of the browser in it.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "tests/service/test_service.h"
#include "tests/support/coro_test.h"
#include "tests/support/keyring_fixture.h"
#include "tests/support/xvfb_fixture.h"

// Last: Xlib's macros (None, Success, Status) would clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

using namespace std::chrono_literals;
using halvex::testing::spinUntil;

// The viewable top-level windows of the display, bottom to top, with the process that owns each.
struct TopLevel {
  Window window;
  qint64 process;
};

std::vector<TopLevel> viewableTopLevels(Display* display) {
  std::vector<TopLevel> found;
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  XSync(display, False);
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return found;
  for (unsigned int index = 0; index < count; ++index) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, children[index], &attributes) || attributes.map_state != IsViewable) continue;
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, remaining = 0;
    unsigned char* data = nullptr;
    qint64 owner = -1;
    if (XGetWindowProperty(display, children[index], XInternAtom(display, "_NET_WM_PID", False), 0, 1, False,
                           XA_CARDINAL, &type, &format, &items, &remaining, &data) == Success &&
        data) {
      if (format == 32 && items == 1) owner = static_cast<qint64>(*reinterpret_cast<const unsigned long*>(data));
      XFree(data);
    }
    found.push_back({children[index], owner});
  }
  XFree(children);
  return found;
}

bool showsWindow(Display* display, qint64 process) {
  for (const TopLevel& top : viewableTopLevels(display)) {
    if (top.process == process) return true;
  }
  return false;
}

// The process whose window is on top of every other viewable one.
std::optional<qint64> topmostProcess(Display* display) {
  const std::vector<TopLevel> tops = viewableTopLevels(display);
  if (tops.empty()) return std::nullopt;
  return tops.back().process;
}

// Windows of other processes come and go between two requests about them: such an error is
// expected here, and Xlib's default would end the test.
int ignoreXErrors(Display*, XErrorEvent*) { return 0; }

class RunningMainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    XSetErrorHandler(ignoreXErrors);
    std::string failure;
    ASSERT_TRUE(xvfb.start(&failure)) << failure;
    display = XOpenDisplay(xvfb.display().c_str());
    ASSERT_NE(display, nullptr);
  }

  void TearDown() override {
    for (const auto& process : started) {
      if (process->state() == QProcess::NotRunning) continue;
      process->terminate();
      if (!process->waitForFinished(10000)) {
        process->kill();
        process->waitForFinished();
      }
    }
    if (display) XCloseDisplay(display);
  }

  QProcess* startHalvex(const QStringList& arguments) {
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment environment = session.environment();
    environment.insert("DISPLAY", QString::fromStdString(xvfb.display()));
    environment.insert("QT_QPA_PLATFORM", "xcb");
    environment.insert("HALVEX_SERVICE_URL", QString::fromStdString(service.baseUrl()));
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(HALVEX_HOST_PROGRAM, arguments);
    started.push_back(std::move(process));
    return started.back().get();
  }

  // Waits for PROCESS's window without a fixed time: the first frame of a cold start under load
  // takes what it takes, and an ended process stops the wait.
  bool awaitWindow(QProcess* process) {
    return spinUntil([&] { return process->state() == QProcess::NotRunning || showsWindow(display, process->processId()); },
                     3min) &&
           process->state() == QProcess::Running;
  }

  // A plain window of the test's own over everything, holding the keyboard focus.
  Window cover() {
    const int screen = DefaultScreen(display);
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, DisplayWidth(display, screen),
                                              DisplayHeight(display, screen), 0, 0, 0);
    const unsigned long self = static_cast<unsigned long>(QCoreApplication::applicationPid());
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&self), 1);
    XMapRaised(display, window);
    XSync(display, False);
    spinUntil([&] { return topmostProcess(display) == QCoreApplication::applicationPid(); }, 10s);
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSync(display, False);
    return window;
  }

  halvex::testing::XvfbServer xvfb{"1500x950x24"};
  halvex::testing::KeyringSession session;
  halvex::testing::TestService service;
  Display* display = nullptr;
  std::vector<std::unique_ptr<QProcess>> started;
};

TEST_F(RunningMainTest, LaterStartRaisesTheRunningMainAndExits_StartsWithArgumentsOpenTheirOwnWindows) {
  QProcess* main = startHalvex({});
  ASSERT_TRUE(awaitWindow(main)) << "the main window never showed";
  cover();
  ASSERT_EQ(topmostProcess(display), QCoreApplication::applicationPid());

  // A start without arguments hands over: the main window comes to the front, the start ends
  // with 0 and never shows a window of its own.
  QProcess* second = startHalvex({});
  ASSERT_TRUE(second->waitForFinished(60000));
  EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second->exitCode(), 0);
  EXPECT_TRUE(spinUntil([&] { return topmostProcess(display) == main->processId(); }, 10s));
  EXPECT_EQ(main->state(), QProcess::Running);

  // Starts with arguments are windows of their own, also with a command line no window reads
  // (an unknown option, a browser window for a local file, a megabyte of arguments): none of
  // them reaches the main window or ends it.
  const QStringList large(10, QString(100 * 1024, QLatin1Char('x')));
  for (const QStringList& arguments : {QStringList{"--conversation", "c-1"}, QStringList{"--frobnicate"},
                                       QStringList{"--browser-window", "file:///etc/passwd"}, large}) {
    cover();
    QProcess* other = startHalvex(arguments);
    EXPECT_TRUE(awaitWindow(other)) << arguments.front().left(20).toStdString();
    EXPECT_NE(topmostProcess(display), main->processId());
    other->terminate();
    EXPECT_TRUE(other->waitForFinished(30000));
    EXPECT_EQ(main->state(), QProcess::Running);
  }

  // The main window, asked to end, goes through its ordinary shutdown.
  main->terminate();
  ASSERT_TRUE(main->waitForFinished(30000));
  EXPECT_EQ(main->exitCode(), 0);
}

// The libraries mapped into process PID whose file names contain any of NAMES.
QStringList mappedLibraries(qint64 pid, const QStringList& names) {
  QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
  QStringList found;
  if (!maps.open(QIODevice::ReadOnly)) return found;
  for (const QByteArray& line : maps.readAll().split('\n')) {
    for (const QString& name : names) {
      if (line.contains(name.toUtf8()) && !found.contains(name)) found << name;
    }
  }
  return found;
}

// Processes whose parent is PID.
int childProcesses(qint64 pid) {
  int children = 0;
  for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
    if (!stat.open(QIODevice::ReadOnly)) continue;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0) continue;
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    if (fields.size() > 1 && fields[1].toLongLong() == pid) ++children;
  }
  return children;
}

TEST_F(RunningMainTest, AWindowWithoutReplyPagesMapsNoBrowserAndStartsNoBrowserProcess) {
  QProcess* main = startHalvex({});
  ASSERT_TRUE(awaitWindow(main)) << "the main window never showed";
  // Settled: the sign-in page and whatever follows its first frame.
  spinUntil([] { return false; }, 3s);
  EXPECT_EQ(mappedLibraries(main->processId(), {QStringLiteral("libQt6WebEngineCore"), QStringLiteral("libQt6Quick.so"),
                                                 QStringLiteral("libQt6Qml.so"), QStringLiteral("libhalvex_reply_browser")}),
            QStringList());
  EXPECT_EQ(childProcesses(main->processId()), 0);
  main->terminate();
  ASSERT_TRUE(main->waitForFinished(30000));
}

}  // namespace
