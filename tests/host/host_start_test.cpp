// Runs the real Halvex program from a folder of its own, with a stand-in application library in
// data/ beside it, and looks at what the application was handed, what happened to its window and
// how each start ended. Every run gets private runtime and config folders.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <csignal>
#include <memory>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "host/instance_name.h"
#include "host/window_placement.h"
#include "tests/support/coro_test.h"
#include "tests/support/xvfb_fixture.h"

// Last: Xlib's macros (None, Success, Status) would clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

using halvex::host::WindowPlacement;

// exitCode stays -1 when the run times out or crashes, because it is only read on a normal exit.
// The report is absent when the application fixture wrote no report file, as happens when the host
// hands over or fails before loading it.
struct HostRun {
  int exitCode = -1;
  QByteArray error;
  std::optional<QJsonObject> report;
};

// Halvex and, if given, a stand-in application library installed into a folder of its own.
struct Installation {
  // The host program is copied as "Halvex" into a fresh temporary folder, and the library goes to
  // data/libhalvex_app.so, the path named in the missing-library message. With nullptr no data
  // folder is made. Failures are EXPECT rather than ASSERT because a constructor cannot return
  // early from a test.
  explicit Installation(const char* appLibrary) {
    EXPECT_TRUE(folder.isValid());
    EXPECT_TRUE(QFile::copy(HALVEX_HOST_PROGRAM, program()));
    if (appLibrary) {
      EXPECT_TRUE(QDir(folder.path()).mkpath("data"));
      EXPECT_TRUE(QFile::copy(appLibrary, folder.filePath("data/libhalvex_app.so")));
    }
  }
  QString program() const { return folder.filePath("Halvex"); }

  // Removed with the Installation, so every copy disappears at the end of its test.
  QTemporaryDir folder;
};

class HostStartTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(work.isValid()); }

  // Ends every process a test started, in start order. A stopped process gets SIGCONT first, then
  // each one is killed and reaped, before the fixture's members, and with them the work folder,
  // are destroyed.
  void TearDown() override {
    for (const auto& process : running) {
      // Only a process still there: kill(0, ...) would reach the whole process group.
      if (process->processId() > 0) ::kill(static_cast<pid_t>(process->processId()), SIGCONT);
      process->kill();
      process->waitForFinished();
    }
  }

  // start and run use this installation unless they are given another, so a test must call install
  // before its first start.
  void install(const char* appLibrary) { installation = std::make_unique<Installation>(appLibrary); }

  // The environment of one run. TAG names its report and event files.
  QProcessEnvironment environment(const QString& tag, const QMap<QString, QString>& extra = {}) const {
    // The offscreen platform needs no display. The runtime and config folders point into work, so
    // the instance socket, its lock and the placement file belong to this test alone. extra is
    // applied last, so it can override any of these; the icon test sets QT_QPA_PLATFORM to xcb
    // this way.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("XDG_RUNTIME_DIR", runtimeFolder());
    environment.insert("XDG_CONFIG_HOME", configFolder());
    environment.insert("HALVEX_FIXTURE_REPORT", work.filePath(tag + ".report.json"));
    environment.insert("HALVEX_FIXTURE_EVENTS", work.filePath(tag + ".events"));
    for (auto it = extra.begin(); it != extra.end(); ++it) environment.insert(it.key(), it.value());
    return environment;
  }

  QProcess* start(const QString& tag, const QStringList& arguments, const QMap<QString, QString>& extra = {},
                  const Installation* where = nullptr) {
    // running owns the QProcess, so TearDown reaches it. The returned raw pointer stays valid
    // until the entry is removed, because the vector moves only the unique_ptr and never the
    // process.
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(environment(tag, extra));
    process->start((where ? where : installation.get())->program(), arguments);
    EXPECT_TRUE(process->waitForStarted());
    running.push_back(std::move(process));
    return running.back().get();
  }

  // Starts a run and waits for its end.
  HostRun run(const QString& tag, const QStringList& arguments, const QMap<QString, QString>& extra = {},
              const Installation* where = nullptr) {
    QProcess* host = start(tag, arguments, extra, where);
    HostRun result;
    // After 30 s the result keeps exitCode -1 and no report, and the still running process is left
    // for TearDown.
    if (!host->waitForFinished(30000)) {
      ADD_FAILURE() << "Halvex did not end";
      return result;
    }
    if (host->exitStatus() == QProcess::NormalExit) result.exitCode = host->exitCode();
    result.error = host->readAllStandardError();
    QFile report(work.filePath(tag + ".report.json"));
    if (report.open(QIODevice::ReadOnly)) {
      // The report is deleted after it is read, so a later run with the same tag cannot see an old
      // one. Event files are not deleted here, so the placement test removes them itself.
      result.report = QJsonDocument::fromJson(report.readAll()).object();
      report.close();
      report.remove();
    }
    return result;
  }

  // One JSON object per line; blank lines are skipped. A missing file gives an empty list, which
  // the tests read as "no window was ever shown".
  QList<QJsonObject> events(const QString& tag) const {
    QList<QJsonObject> lines;
    QFile file(work.filePath(tag + ".events"));
    if (!file.open(QIODevice::ReadOnly)) return lines;
    for (const QByteArray& line : file.readAll().split('\n')) {
      if (!line.isEmpty()) lines << QJsonDocument::fromJson(line).object();
    }
    return lines;
  }

  // Waits until the last event of TAG's window says it is shown: visible and not minimised.
  bool waitUntilShown(const QString& tag, std::chrono::milliseconds timeout = std::chrono::seconds(15)) const {
    // spinUntil calls isShown repeatedly until it answers true or the timeout passes, and returns
    // which of the two happened.
    return halvex::testing::spinUntil([&] { return isShown(tag); }, timeout);
  }
  bool isShown(const QString& tag) const {
    const QList<QJsonObject> all = events(tag);
    // Only the last event counts: a window hidden and then shown again is shown.
    return !all.isEmpty() && all.last()["visible"].toBool() && !all.last()["minimized"].toBool();
  }

  QString runtimeFolder() const { return work.filePath("runtime"); }
  QString configFolder() const { return work.filePath("config"); }
  QString instancePath(const Installation& where) const {
    // The socket path is the per-installation name inside the runtime folder, so two installation
    // folders get different paths.
    return runtimeFolder() + "/" + halvex::host::instanceName(where.program());
  }
  QString placementPath() const { return configFolder() + "/Halvex/WindowPlacement"; }

  QTemporaryDir work;
  std::unique_ptr<Installation> installation;
  std::vector<std::unique_ptr<QProcess>> running;

 private:
  // An in-class initializer runs after work, which is declared earlier, is built and before SetUp.
  // It makes the runtime folder owner-only (0700), as the XDG base directory rules require of a
  // runtime folder, before any host starts.
  bool made = [this] {
    QDir(work.path()).mkpath("runtime");
    QFile::setPermissions(runtimeFolder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return true;
  }();
};

// Runs given this are started rather than run and are ended by terminate or TearDown.
const QMap<QString, QString> kStays{{"HALVEX_FIXTURE_STAY", "1"}};

// The _NET_WM_ICON of each top-level window of process PID on DISPLAY, by window title: the
// property's 32-bit items (width, height, then that many ARGB pixels, for each size in turn).
using WindowIcons = std::map<QString, std::vector<unsigned long>>;

// Lists the root's children, keeps the viewable ones whose _NET_WM_PID is exactly PID, and keys
// their icons by _NET_WM_NAME. Two windows with the same title share one entry, and the later one
// wins.
WindowIcons windowIcons(Display* display, qint64 pid) {
  WindowIcons icons;
  // Reads up to 1 << 20 32-bit units of a property. Format 8 yields one item per byte. A failed
  // read, no data or any other format yields an empty vector.
  const auto property = [display](Window window, const char* name, Atom type) {
    std::vector<unsigned long> items;
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1 << 20, False, type,
                           &actualType, &format, &count, &remaining, &data) == Success &&
        data) {
      if (format == 32) {
        const auto* values = reinterpret_cast<const unsigned long*>(data);  // Xlib hands 32-bit items as longs
        items.assign(values, values + count);
      } else if (format == 8) {
        items.assign(data, data + count);
      }
      XFree(data);
    }
    return items;
  };
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
    for (unsigned int index = 0; index < count; ++index) {
      XWindowAttributes attributes;
      // Unmapped windows, such as a hidden main window, are left out.
      if (!XGetWindowAttributes(display, children[index], &attributes) || attributes.map_state != IsViewable) continue;
      const std::vector<unsigned long> owner = property(children[index], "_NET_WM_PID", XA_CARDINAL);
      // A window without exactly one pid value is not counted as the process's window.
      if (owner.size() != 1 || static_cast<qint64>(owner[0]) != pid) continue;
      const std::vector<unsigned long> title =
          property(children[index], "_NET_WM_NAME", XInternAtom(display, "UTF8_STRING", False));
      QByteArray text;
      for (unsigned long byte : title) text.append(static_cast<char>(byte));
      // A window with no icon gets an empty vector, which the caller's predicate can reject.
      icons[QString::fromUtf8(text)] = property(children[index], "_NET_WM_ICON", XA_CARDINAL);
    }
    XFree(children);
  }
  return icons;
}

// The window icons of PROCESS on DISPLAY once WANTED accepts them. They are read again whenever the
// server reports a window made, mapped or changed, not on a clock: a slow start (a sanitized build)
// only takes longer. It gives up when the process ends, or at a limit far past any start.
WindowIcons awaitWindowIcons(const std::string& displayName, QProcess& process,
                             const std::function<bool(const WindowIcons&)>& wanted) {
  // If the display cannot be opened, the result is empty and the caller's size check fails.
  WindowIcons icons;
  Display* display = XOpenDisplay(displayName.c_str());
  if (!display) return icons;
  // PropertyChangeMask wakes the loop when a window's icon or title is set after it appears.
  const auto watch = [display](Window window) { XSelectInput(display, window, PropertyChangeMask); };
  // SubstructureNotifyMask on the root reports each top-level window as it is made or mapped.
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  // Windows made before this connection existed are watched as well.
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
    for (unsigned int index = 0; index < count; ++index) watch(children[index]);
    XFree(children);
  }
  // Events are selected first and flushed here, before the first read. A change after any read
  // then always arrives as an event, so none is lost between a read and the wait.
  XSync(display, False);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  for (;;) {
    icons = windowIcons(display, process.processId());
    // Ends on an accepted result, a finished process or the two-minute deadline, and returns the
    // last read in every case, so the caller's assertions report what was seen.
    if (wanted(icons) || process.waitForFinished(0) || std::chrono::steady_clock::now() >= deadline) break;
    pollfd readable{ConnectionNumber(display), POLLIN, 0};
    if (XPending(display) == 0) ::poll(&readable, 1, 200);  // the timeout only notices an ended process
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      // New windows get PropertyChangeMask. Every other event only serves to wake the loop.
      if (event.type == CreateNotify) watch(event.xcreatewindow.window);
    }
    XSync(display, False);
  }
  XCloseDisplay(display);
  return icons;
}

// SCRIPT is handed to the fixture as is. Steps are separated by ';', as in
// "move:15:25:770:530;maximize;close".
QMap<QString, QString> staysWithScript(const QString& script) {
  return {{"HALVEX_FIXTURE_STAY", "1"}, {"HALVEX_FIXTURE_SCRIPT", script}};
}

TEST_F(HostStartTest, MissingApplicationLibrary_FailsWithOneLineAndCode1) {
  install(nullptr);
  // No arguments means the Main role, which loads the application first.
  const HostRun result = run("main", {});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_TRUE(result.error.contains("Halvex: cannot load the application library")) << result.error.toStdString();
  EXPECT_TRUE(result.error.contains("data/libhalvex_app.so"));
}

TEST_F(HostStartTest, LibraryWithoutEntryPoint_FailsWithCode1) {
  install(HALVEX_FIXTURE_WITHOUT_ENTRY);
  const HostRun result = run("main", {});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_TRUE(result.error.contains("has no entry point halvexAppMain")) << result.error.toStdString();
}

TEST_F(HostStartTest, EntryPointAnsweringNonZero_FailsWithCode1) {
  install(HALVEX_FIXTURE_FAILING);
  const HostRun result = run("secondary", {"--new-window"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_TRUE(result.error.contains("entry point answered 3")) << result.error.toStdString();
}

// The minimums are those of the role on the offscreen screen: 520 x 360 only for a browser window
// with its URL. A bare "--browser-window" is a Secondary role, so it gets 760 x 520.
struct StartCase {
  QStringList arguments;
  int minimumWidth;
  int minimumHeight;
};

TEST_F(HostStartTest, ApplicationGetsTheWindowTheArgumentsUnchangedAndTheSettingsChannel) {
  install(HALVEX_FIXTURE_REPORTING);
  const StartCase cases[] = {
      {{}, 760, 520},
      {{"--browser-window", "https://example.com/a b?c=d"}, 520, 360},
      {{"--browser-window"}, 760, 520},
      {{"--conversation", "c-1", "", "名字 ünï"}, 760, 520},
      // Toolkit options are the application's arguments too; the toolkit never reads them.
      {{"-platform", "xcb", "-style", "windows", "--new-window"}, 760, 520},
  };
  // Every case reuses the tag "run". run deletes the report after reading it, so each case sees
  // its own.
  for (const StartCase& testCase : cases) {
    const std::string commandLine = testCase.arguments.join(" | ").toStdString();
    const HostRun result = run("run", testCase.arguments);
    EXPECT_EQ(result.exitCode, 0) << commandLine << "\n" << result.error.toStdString();
    ASSERT_TRUE(result.report.has_value()) << commandLine;
    const QJsonObject& report = *result.report;

    QStringList handed;
    for (const QJsonValue& argument : report["arguments"].toArray()) handed << argument.toString();
    EXPECT_EQ(handed, testCase.arguments) << commandLine;
    EXPECT_TRUE(report["hasWindow"].toBool()) << commandLine;
    // The window is handed over hidden, and showing it is left to the application.
    EXPECT_FALSE(report["windowVisibleAtEntry"].toBool()) << commandLine;
    EXPECT_EQ(report["minimumWidth"].toInt(), testCase.minimumWidth) << commandLine;
    EXPECT_EQ(report["minimumHeight"].toInt(), testCase.minimumHeight) << commandLine;

    const QJsonObject installedBuild = report["installedBuild"].toObject();
    EXPECT_TRUE(installedBuild["isSuccess"].toBool()) << commandLine;
    EXPECT_EQ(installedBuild["size"].toInt(), 2);
    EXPECT_EQ(installedBuild["version"].toString(), "0.1.66");
    EXPECT_EQ(installedBuild["build"].toInt(), 68);  // present only when it came as int32
  }
}

TEST_F(HostStartTest, SecondStart_ShowsTheRunningMainWindowAndExits0) {
  install(HALVEX_FIXTURE_REPORTING);
  // Hidden as in the tray, or minimised: either way the second start brings it back.
  for (const QString& script : {QString("hide"), QString("minimize")}) {
    const QString tag = "main-" + script;
    QProcess* main = start(tag, {}, staysWithScript(script));
    // At least two events, the first show and then the scripted hide or minimise, and the last one
    // not shown, before the second start.
    ASSERT_TRUE(halvex::testing::spinUntil([&] { return events(tag).size() >= 2 && !isShown(tag); },
                                           std::chrono::seconds(15)))
        << script.toStdString();

    // A second start without arguments finds the running main window, asks it to show itself and
    // exits 0 without loading the application, so no report is written.
    const HostRun second = run("second", {});
    EXPECT_EQ(second.exitCode, 0) << second.error.toStdString();
    EXPECT_FALSE(second.report.has_value());  // it never loaded the application
    EXPECT_TRUE(waitUntilShown(tag, std::chrono::seconds(2))) << script.toStdString();
    EXPECT_EQ(main->state(), QProcess::Running);

    // Asked to end, the main window goes through its ordinary shutdown.
    main->terminate();
    ASSERT_TRUE(main->waitForFinished(10000));
    EXPECT_EQ(main->exitCode(), 0);
  }
}

TEST_F(HostStartTest, SecondStart_AgainstAHungMainWindow_OpensAMainWindowOfItsOwn) {
  install(HALVEX_FIXTURE_REPORTING);
  QProcess* hung = start("hung", {}, kStays);
  ASSERT_TRUE(waitUntilShown("hung"));
  // SIGSTOP freezes the main window, so it still holds its socket but cannot answer.
  ASSERT_EQ(::kill(static_cast<pid_t>(hung->processId()), SIGSTOP), 0);

  QElapsedTimer clock;
  clock.start();
  QProcess* replacement = start("replacement", {}, kStays);
  ASSERT_TRUE(waitUntilShown("replacement")) << replacement->readAllStandardError().toStdString();
  // 2900 ms leaves 100 ms of slack under the 3 s wait for timer granularity.
  EXPECT_GE(clock.elapsed(), 2900);  // it waited its 3 s for the hung one first
  EXPECT_EQ(replacement->state(), QProcess::Running);

  // The new main window is the one later starts reach.
  const HostRun third = run("third", {});
  EXPECT_EQ(third.exitCode, 0) << third.error.toStdString();
  EXPECT_FALSE(third.report.has_value());

  // The old one, going on again and then ending, leaves the new one's mark alone.
  ASSERT_EQ(::kill(static_cast<pid_t>(hung->processId()), SIGCONT), 0);
  hung->terminate();
  ASSERT_TRUE(hung->waitForFinished(10000));
  EXPECT_TRUE(QFile::exists(instancePath(*installation)));
  EXPECT_EQ(run("fourth", {}).exitCode, 0);
  // No events means the fourth start opened no window of its own and handed over to the
  // replacement.
  EXPECT_FALSE(events("fourth").size());
}

TEST_F(HostStartTest, SimultaneousStarts_OpenOneMainWindow_TheOthersHandOverAndExit0) {
  install(HALVEX_FIXTURE_REPORTING);
  const QStringList tags{"race-0", "race-1", "race-2"};
  std::vector<QProcess*> starts;
  for (const QString& tag : tags) starts.push_back(start(tag, {}, kStays));
  // Waits up to 20 s until exactly two of the three have ended.
  ASSERT_TRUE(halvex::testing::spinUntil(
      [&] { return std::count_if(starts.begin(), starts.end(), [](QProcess* p) { return p->state() == QProcess::NotRunning; }) == 2; },
      std::chrono::seconds(20)));
  for (std::size_t index = 0; index < starts.size(); ++index) {
    if (starts[index]->state() == QProcess::NotRunning) {
      EXPECT_EQ(starts[index]->exitCode(), 0);
      // A start that ended must have exited 0 and never shown a window.
      EXPECT_TRUE(events(tags[index]).isEmpty());
    } else {
      EXPECT_TRUE(waitUntilShown(tags[index]));
    }
  }
}

TEST_F(HostStartTest, TwoInstallationFolders_EachHaveTheirOwnMainWindow) {
  install(HALVEX_FIXTURE_REPORTING);
  const Installation other(HALVEX_FIXTURE_REPORTING);
  QProcess* first = start("first", {}, kStays);
  ASSERT_TRUE(waitUntilShown("first"));
  QProcess* second = start("second", {}, kStays, &other);
  ASSERT_TRUE(waitUntilShown("second"));
  EXPECT_EQ(first->state(), QProcess::Running);
  EXPECT_EQ(second->state(), QProcess::Running);
  EXPECT_NE(instancePath(*installation), instancePath(other));
}

// With a main window already running, a conversation and a browser window still open windows of
// their own instead of handing over.
TEST_F(HostStartTest, SecondaryWindows_NeverTakePartInTheSingleInstance) {
  install(HALVEX_FIXTURE_REPORTING);
  start("main", {}, kStays);
  ASSERT_TRUE(waitUntilShown("main"));
  start("conversation", {"--conversation", "c-1"}, kStays);
  start("browser", {"--browser-window", "https://example.com/"}, kStays);
  EXPECT_TRUE(waitUntilShown("conversation"));
  EXPECT_TRUE(waitUntilShown("browser"));
}

TEST_F(HostStartTest, StartUpLock_IsWaitedFor_AndFreedWhenItsHolderDies) {
  install(HALVEX_FIXTURE_REPORTING);
  const QString instance = instancePath(*installation);
  // What a crashed main window leaves: a socket file that nobody listens on.
  {
    // Binding a Unix socket creates its file. Closing it without listening leaves the same state
    // as a crashed main window. The zero-initialised address supplies the path's terminator.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(instance);
    std::memcpy(address.sun_path, path.constData(), path.size());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  // A start that holds the lock and then dies without letting it go.
  QProcess* holder = start("holder", {});
  holder->kill();
  holder->waitForFinished();
  // The entry is dropped and destroyed, since this process has already been reaped.
  running.pop_back();
  QProcess locker;
  // bash opens the lock file for appending on descriptor 9, creating it if needed, takes an
  // exclusive flock, prints "locked", then becomes sleep. Sleep inherits descriptor 9 and keeps
  // the lock until it dies. The lock path arrives as $0.
  locker.start("bash", {"-c", "exec 9>>\"$0\"; flock 9; echo locked; exec sleep 60", instance + ".lock"});
  // Waiting for "locked" ensures the lock is held before the main window starts.
  ASSERT_TRUE(locker.waitForReadyRead(10000));

  QProcess* main = start("main", {}, kStays);
  // A predicate that is never true makes this a plain 1.5 s wait that keeps processing events.
  halvex::testing::spinUntil([] { return false; }, std::chrono::milliseconds(1500));
  EXPECT_TRUE(events("main").isEmpty());  // still waiting for the lock
  // Killing sleep closes descriptor 9 and frees the flock, so the waiting start can get past the
  // stale socket file.
  locker.kill();
  locker.waitForFinished();
  ASSERT_TRUE(waitUntilShown("main"));
  EXPECT_EQ(main->state(), QProcess::Running);
  // The second start hands over, which proves the new main window is listening at the old path.
  EXPECT_EQ(run("second", {}).exitCode, 0);
}

TEST_F(HostStartTest, Placement_MainSavesAsItGoes_EveryRoleRestores_SecondaryNeverSaves) {
  install(HALVEX_FIXTURE_REPORTING);
  // Saved maximised and narrower than the minimum.
  WindowPlacement saved;
  saved.showCommand = halvex::host::kShowMaximized;
  saved.left = 10;
  saved.top = 20;
  saved.right = 310;
  saved.bottom = 580;
  ASSERT_TRUE(QDir().mkpath(QFileInfo(placementPath()).absolutePath()));
  {
    QFile file(placementPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(halvex::host::encodeWindowPlacement(saved));
  }

  // The script moves the window to 15,25 at 770 x 530, maximises it and closes it, so the run ends
  // by itself.
  const HostRun main = run("main", {}, staysWithScript("move:15:25:770:530;maximize;close"));
  EXPECT_EQ(main.exitCode, 0) << main.error.toStdString();
  const QList<QJsonObject> mainEvents = events("main");
  ASSERT_FALSE(mainEvents.isEmpty());
  const QJsonObject shown = mainEvents.first();
  EXPECT_EQ(shown["event"].toString(), "show");
  // The window is first shown in its normal state, not maximised. The saved width of 300 is raised
  // to the 760 minimum, and the height of 560 is kept: QRect(10, 20, 760, 560).
  EXPECT_FALSE(shown["maximized"].toBool());
  EXPECT_EQ(QRect(shown["x"].toInt(), shown["y"].toInt(), shown["width"].toInt(), shown["height"].toInt()),
            QRect(10, 20, 760, 560));

  QFile file(placementPath());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray written = file.readAll();
  file.close();
  // The file must now hold the last normal geometry from before the maximise, together with the
  // maximised state.
  const std::optional<WindowPlacement> record = halvex::host::parseWindowPlacement(written);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->showCommand, halvex::host::kShowMaximized);
  // right and bottom lie one past the edge, while QRect's bottomRight is inclusive. So 15 + 770 =
  // 785 gives right - 1 = 784, and the QRect is (15, 25, 770, 530).
  EXPECT_EQ(QRect(QPoint(record->left, record->top), QPoint(record->right - 1, record->bottom - 1)),
            QRect(15, 25, 770, 530));

  // Secondary roles open at the saved normal geometry, and their own move must leave the file byte
  // for byte as the main window wrote it.
  for (const QStringList& arguments : {QStringList{"--new-window"}, QStringList{"--browser-window", "https://a/"}}) {
    const HostRun secondary = run("secondary", arguments, staysWithScript("move:40:40:780:540;close"));
    EXPECT_EQ(secondary.exitCode, 0);
    const QJsonObject opened = events("secondary").first();
    EXPECT_EQ(QRect(opened["x"].toInt(), opened["y"].toInt(), opened["width"].toInt(), opened["height"].toInt()),
              QRect(15, 25, 770, 530));
    // The events file is removed so that the next loop's first event comes from its own run.
    QFile::remove(work.filePath("secondary.events"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), written);
    file.close();
  }
}

TEST_F(HostStartTest, EveryTopLevelWindowCarriesTheMark) {
  // Xvfb gives the xcb platform a real X server, so window properties can be read.
  halvex::testing::XvfbServer server("1600x1000x24");
  std::string failure;
  ASSERT_TRUE(server.start(&failure)) << failure;
  install(HALVEX_FIXTURE_REPORTING);
  for (const QStringList& arguments : {QStringList{}, QStringList{"--conversation", "c-1"}}) {
    const std::string commandLine = arguments.join(" ").toStdString();
    QMap<QString, QString> extra = staysWithScript("dialog");
    // xcb replaces the offscreen platform, so the windows exist on the X server.
    extra["QT_QPA_PLATFORM"] = "xcb";
    QProcess* host = start("icon", arguments, extra);
    // Accepts exactly two windows of the process, the main window and the scripted dialog, each
    // with a non-empty icon.
    WindowIcons icons = awaitWindowIcons(server.display(), *host, [](const WindowIcons& shown) {
      return shown.size() == 2 &&
             std::all_of(shown.begin(), shown.end(), [](const auto& window) { return !window.second.empty(); });
    });
    ASSERT_EQ(icons.size(), 2u) << commandLine << " " << host->readAllStandardError().toStdString();
    for (const QString& title : {QStringLiteral("Halvex"), QStringLiteral("fixture dialog")}) {
      ASSERT_TRUE(icons.count(title)) << commandLine << " " << title.toStdString();
      const std::vector<unsigned long>& icon = icons[title];
      // Every size in turn, from 16 pixels up, and the mark really drawn in each.
      std::vector<unsigned long> sides;
      // Each entry is a width, a height and then width * height pixels. The walk stops when fewer
      // than two items are left.
      for (std::size_t at = 0; at + 2 <= icon.size();) {
        const unsigned long width = icon[at], height = icon[at + 1];
        ASSERT_EQ(width, height) << title.toStdString();
        // An entry that runs past the end of the property fails here, before any of its pixels are
        // read.
        ASSERT_LE(at + 2 + width * height, icon.size()) << title.toStdString();
        const auto pixels = icon.begin() + static_cast<std::ptrdiff_t>(at + 2);
        const auto drawn = std::count_if(pixels, pixels + static_cast<std::ptrdiff_t>(width * height),
                                         [](unsigned long argb) { return (argb >> 24) > 0x80; });
        EXPECT_GT(drawn, 0) << title.toStdString() << " at " << width;
        sides.push_back(width);
        at += 2 + width * height;
      }
      EXPECT_FALSE(sides.empty()) << commandLine << " " << title.toStdString();
      // Sizes of both 16 and 256 must be present among the entries.
      EXPECT_NE(std::find(sides.begin(), sides.end(), 16ul), sides.end()) << title.toStdString();
      EXPECT_NE(std::find(sides.begin(), sides.end(), 256ul), sides.end()) << title.toStdString();
    }
    // Each run is ended before the next set of arguments, so the next count of two windows is not
    // disturbed.
    host->terminate();
    ASSERT_TRUE(host->waitForFinished(10000));
  }
}

}  // namespace
