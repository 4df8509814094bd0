/*
 * Tests the desktop-action layer. DesktopAction::parse turns a JSON kind and target into an
 * action, or throws FormatFailure carrying the message the user sees; run then carries the action
 * out as a coroutine. DirectoryTest covers directory listing and DirectoryInspection. An
 * inspection reads its start directory first, then only subdirectories it has offered, within
 * limits on entries, reads and total size. ApplicationStartTest swaps the installed-applications
 * backend for a recorder and clears remembered starts, so each test begins with no earlier start
 * recorded. The XDG tests point the environment at a temporary tree, so lookups see the desktop
 * entries written there.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <QUrl>
#include <qcoro/qcorotimer.h>

#include "app/core/api/local_failure.h"
#include "app/features/desktop/desktop_action.h"
#include "app/features/desktop/directory_inspection.h"
#include "app/features/desktop/xdg_applications.h"
#include "tests/support/coro_test.h"
#include "tests/support/scoped_environment.h"

// Lets gtest print QString values in failure output as quoted UTF-8 text rather than as an opaque
// object dump.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace halvex::desktop {
namespace {

using halvex::testing::runTask;

// Returns the message of the FormatFailure that parse throws, or a sentinel when parse accepts, so
// a whole table of cases can be checked with one EXPECT_EQ. Any other exception type escapes and
// fails the test.
QString refusalOf(const Json& action) {
  try {
    DesktopAction::parse(action);
  } catch (const FormatFailure& failure) {
    return failure.message();
  }
  return QStringLiteral("<accepted>");
}

// Builds the {"kind", "target"} object parse reads; the target goes through std::string, so the
// JSON holds it as UTF-8.
Json action(const char* kind, const QString& target) { return Json{{"kind", kind}, {"target", target.toStdString()}}; }

TEST(DesktopActionParse, RefusesTargetsAndKindsWithTheirMessages) {
  // The path and address messages are shared by many cases below, so they are named once.
  const QString path = QStringLiteral("需要本机绝对路径，应用程序须为 .exe 文件");
  const QString address = QStringLiteral("需要有效的 HTTP 或 HTTPS 网址");
  // Target-shape faults (a non-string, 2049 characters, a newline, U+202E) give the generic
  // invalid-target message. Unknown kinds, including installed_app written directly, give the
  // unknown-action message. Kind-specific checks give the address or path message: no credentials,
  // spaces or missing host in URLs, and no relative, dot-segment or wildcard paths.
  const struct {
    Json action;
    QString message;
  } cases[] = {
      {Json{{"kind", "folder"}, {"target", 5}}, QStringLiteral("无效的操作目标")},
      {action("folder", QString(2049, QLatin1Char('a'))), QStringLiteral("无效的操作目标")},
      {action("folder", QStringLiteral("/tmp/a\nb")), QStringLiteral("无效的操作目标")},
      {action("folder", QStringLiteral("/tmp/a") + QChar(0x202E) + QStringLiteral("b")), QStringLiteral("无效的操作目标")},
      {action("shell", QStringLiteral("/tmp")), QStringLiteral("未知的电脑操作")},
      {action("installed_app", QStringLiteral("Paint")), QStringLiteral("未知的电脑操作")},
      {action("browser", QStringLiteral("ftp://example.com/")), address},
      {action("browser", QStringLiteral("https://user:pw@example.com/")), address},
      {action("browser", QStringLiteral("https://example.com/a b")), address},
      {action("browser", QStringLiteral("https:///path")), address},
      {action("list_directory", QStringLiteral("relative/folder")), path},
      {action("list_directory", QStringLiteral("/tmp/../etc")), path},
      {action("list_directory", QStringLiteral("/tmp/./x")), path},
      {action("list_directory", QStringLiteral("/tmp/what?")), path},
      {action("folder", QStringLiteral("/tmp/a|b")), path},
      // Too long for a name, so it is read as a path, and it is none.
      {action("app", QString(129, QLatin1Char('x'))), path},
      {action("app", QStringLiteral("bin/tool; rm -rf ~")), path},
  };
  // dump() in the streamed output names the failing case, since the table rows carry no other
  // label.
  for (const auto& [given, message] : cases) {
    EXPECT_EQ(refusalOf(given), message) << given.dump();
  }
}

TEST(DesktopActionParse, NamesFoldersApplicationsAndAddresses) {
  // "DownLoads" is matched without regard to case against a known folder and becomes a shell:
  // target with a localized display name.
  const DesktopAction downloads = DesktopAction::parse(action("folder", QStringLiteral("DownLoads")));
  EXPECT_EQ(downloads.target(), QStringLiteral("shell:Downloads"));
  EXPECT_EQ(downloads.displayTarget(), QStringLiteral("下载"));
  EXPECT_EQ(downloads.label(), QStringLiteral("打开文件夹"));

  // A path written the other platform's way names the same folder here.
  const DesktopAction listing = DesktopAction::parse(action("list_directory", QStringLiteral("\\tmp\\reports")));
  EXPECT_EQ(listing.target(), QStringLiteral("/tmp/reports"));
  EXPECT_EQ(listing.label(), QStringLiteral("读取目录清单"));

  // A target that passes validAppName becomes kind installed_app and keeps its text exactly,
  // semicolon included. An absolute path keeps kind app, as the next check shows.
  const DesktopAction paint = DesktopAction::parse(action("app", QStringLiteral("Paint; reboot")));
  EXPECT_EQ(paint.kind(), QStringLiteral("installed_app"));
  EXPECT_EQ(paint.target(), QStringLiteral("Paint; reboot"));
  EXPECT_EQ(paint.label(), QStringLiteral("启动应用"));
  EXPECT_EQ(DesktopAction::parse(action("app", QStringLiteral("/usr/bin/env"))).kind(), QStringLiteral("app"));

  // An empty browser target is accepted; its display text names the side-panel browser instead of
  // an address.
  const DesktopAction browser = DesktopAction::parse(action("browser", QString()));
  EXPECT_EQ(browser.displayTarget(), QStringLiteral("侧栏浏览器"));
  EXPECT_EQ(DesktopAction::parse(action("browser", QStringLiteral("https://example.com/a?b=1"))).target(),
            QStringLiteral("https://example.com/a?b=1"));

  // Together with the 129-character case in the table above, this fixes 128 characters as the
  // longest accepted name; blank names and names with a colon are refused.
  EXPECT_TRUE(DesktopAction::validAppName(QString(128, QLatin1Char('x'))));
  EXPECT_FALSE(DesktopAction::validAppName(QStringLiteral("   ")));
  EXPECT_FALSE(DesktopAction::validAppName(QStringLiteral("a:b")));
}

// Each test gets its own temporary directory. root_ is canonicalized so the paths built from it
// hold no symbolic-link components, for example when the temporary location sits under a linked
// /tmp.
class DirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temporary_.isValid());
    root_ = QDir(temporary_.path()).canonicalPath();
  }
  QString make(const QString& relative) const {
    const QString path = QDir(root_).filePath(relative);
    // mkpath also creates missing parents; the path is returned whether or not creation succeeded.
    QDir().mkpath(path);
    return path;
  }
  // Creates an empty file. A failed ASSERT here only returns from this helper, not from the
  // calling test.
  void touch(const QString& relative) const {
    QFile file(QDir(root_).filePath(relative));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  // Parses and runs a list_directory action with a no-op callback; runTask drives the coroutine to
  // completion and rethrows any FormatFailure it raises.
  QString list(const QString& relative) const {
    const DesktopAction parsed = DesktopAction::parse(action("list_directory", QDir(root_).filePath(relative)));
    return runTask(parsed.run([](QString) -> QCoro::Task<> { co_return; }));
  }

  QTemporaryDir temporary_;
  QString root_;
};

TEST_F(DirectoryTest, ListsEntriesByKindSortedAndBounded) {
  make(QStringLiteral("small/b-folder"));
  touch(QStringLiteral("small/a.txt"));
  // A link to a nonexistent target is still listed, tagged as a link, rather than being skipped or
  // followed.
  ASSERT_TRUE(QFile::link(QStringLiteral("/nonexistent/target"), QDir(root_).filePath(QStringLiteral("small/dangling"))));
  EXPECT_EQ(list(QStringLiteral("small")), QStringLiteral("[文件] a.txt\n[目录] b-folder\n[链接] dangling"));

  make(QStringLiteral("empty"));
  EXPECT_EQ(list(QStringLiteral("empty")), QStringLiteral("目录为空"));

  make(QStringLiteral("many"));
  // Zero-padded names (f000 to f299) make the sorted order match the numbering, so the kept
  // entries are the first 120.
  for (int i = 0; i < 300; ++i) touch(QStringLiteral("many/f%1").arg(i, 3, 10, QLatin1Char('0')));
  const QString many = list(QStringLiteral("many"));
  // 120 entries, then the marker on a line of its own.
  const QStringList manyLines = many.split(QLatin1Char('\n'));
  // The 300 entries are cut to 120, and the truncation marker adds one more line, giving 121.
  ASSERT_EQ(manyLines.size(), 121);
  EXPECT_EQ(manyLines.back(), QStringLiteral("（条目较多，仅显示部分清单）"));
  EXPECT_TRUE(manyLines[119].startsWith(QStringLiteral("[文件] f"))) << manyLines[119].toStdString();
  EXPECT_EQ(manyLines[119].size(), QStringLiteral("[文件] f000").size());

  make(QStringLiteral("long"));
  // One hundred names of roughly 202 to 203 characters give a listing of about 20,800 characters.
  // That is below the 120-entry cap, so here it is the size limit that cuts the listing.
  for (int i = 0; i < 100; ++i) touch(QStringLiteral("long/%1-").arg(i) + QString(200, QLatin1Char('n')));
  const QString longNames = list(QStringLiteral("long"));
  const QString lines = longNames.chopped(QStringLiteral("\n（条目较多，仅显示部分清单）").size());
  // The "+ 1" counts the newline before the marker. The kept text stays within 8000 characters and
  // within 220 of that limit, and one line is about 208 characters, so the listing ends on whole
  // lines.
  EXPECT_LE(lines.size() + 1, 8000);
  EXPECT_GT(lines.size() + 1, 8000 - 220);

  // A directory that does not exist raises FormatFailure with the read-failure prefix rather than
  // returning an empty listing.
  try {
    list(QStringLiteral("missing"));
    ADD_FAILURE() << "a missing folder was listed";
  } catch (const FormatFailure& failure) {
    EXPECT_TRUE(failure.message().startsWith(QStringLiteral("无法读取目录："))) << failure.message().toStdString();
  }
}

TEST_F(DirectoryTest, InspectionOffersSubdirectoriesWithinItsLimits) {
  for (int i = 0; i < 300; ++i) make(QStringLiteral("tree/d%1").arg(i, 3, 10, QLatin1Char('0')));
  const QString start = QDir(root_).filePath(QStringLiteral("tree"));
  DirectoryInspection inspection(start);
  try {
    // The path is compared with its letter case intact, so "TREE" is not taken as the start, and
    // the first read must be the start itself.
    inspection.read(QDir(root_).filePath(QStringLiteral("TREE")));
    ADD_FAILURE() << "another letter case was read first";
  } catch (const FormatFailure& failure) {
    EXPECT_EQ(failure.message(), QStringLiteral("无效的起始目录"));
  }
  inspection.read(start);
  // count() counts directories actually read; the refused attempt above does not add to it.
  EXPECT_EQ(inspection.count(), 1);
  // 120 listed lines, so 120 remembered paths, of which 64 are offered.
  const QStringList offered = inspection.candidates();
  ASSERT_EQ(offered.size(), 64);
  EXPECT_TRUE(offered.front().startsWith(start + QStringLiteral("/d")));
  try {
    // Only the first 120 sorted entries were listed, so d299 was never remembered and cannot be
    // read.
    inspection.read(QDir(root_).filePath(QStringLiteral("tree/d299")));
    ADD_FAILURE() << "a directory that was never offered was read";
  } catch (const FormatFailure& failure) {
    EXPECT_EQ(failure.message(), QStringLiteral("目录不在可读取的子目录中"));
  }
  // After these seven reads, 57 offered directories are still unread, yet candidates() is empty:
  // eight readings is the cap on reads.
  for (int round = 0; round < 7; ++round) inspection.read(inspection.candidates().front());
  EXPECT_EQ(inspection.readings().size(), 8);
  EXPECT_TRUE(inspection.candidates().isEmpty());
}

TEST_F(DirectoryTest, InspectionSkipsLinksOutOfTheTreeAndDirectoriesReadTwice) {
  make(QStringLiteral("outside"));
  make(QStringLiteral("start/inner"));
  const QString start = QDir(root_).filePath(QStringLiteral("start"));
  // "away" leaves the tree, "again" is a second name for inner, and "loop" points back at start,
  // so the links test the escape check and the already-read check.
  ASSERT_TRUE(QFile::link(QDir(root_).filePath(QStringLiteral("outside")), start + QStringLiteral("/away")));
  ASSERT_TRUE(QFile::link(start + QStringLiteral("/inner"), start + QStringLiteral("/again")));
  ASSERT_TRUE(QFile::link(start, start + QStringLiteral("/loop")));
  // The start itself may be reached through a link.
  const QString linkedStart = QDir(root_).filePath(QStringLiteral("linked-start"));
  ASSERT_TRUE(QFile::link(start, linkedStart));

  // The inspection is started through a link to start, and reads through that link are accepted.
  DirectoryInspection inspection(linkedStart);
  inspection.read(linkedStart);
  // Returns the last reading without its first line, which is its header.
  const auto readingOf = [&](const QString& name) {
    inspection.read(linkedStart + QLatin1Char('/') + name);
    return inspection.readings().last().section(QLatin1Char('\n'), 1);
  };
  EXPECT_EQ(readingOf(QStringLiteral("away")), QStringLiteral("已跳过指向范围之外的目录链接"));
  EXPECT_EQ(readingOf(QStringLiteral("inner")), QStringLiteral("目录为空"));
  EXPECT_EQ(readingOf(QStringLiteral("again")), QStringLiteral("目录已读取"));
  EXPECT_EQ(readingOf(QStringLiteral("loop")), QStringLiteral("目录已读取"));
  // Only the start and inner count: a skipped link and a directory reached a second time add no
  // reading.
  EXPECT_EQ(inspection.count(), 2);
}

// Four subdirectories of 40 files with names of about 182 characters make each reading about 7,500
// characters.
TEST_F(DirectoryTest, InspectionStopsOfferingOnceTheReadingsPassTheirSize) {
  for (int d = 0; d < 4; ++d) {
    make(QStringLiteral("big/sub%1").arg(d));
    for (int i = 0; i < 40; ++i) touch(QStringLiteral("big/sub%1/%2-").arg(d).arg(i) + QString(180, QLatin1Char('m')));
  }
  const QString start = QDir(root_).filePath(QStringLiteral("big"));
  DirectoryInspection inspection(start);
  inspection.read(start);
  inspection.read(inspection.candidates().front());
  inspection.read(inspection.candidates().front());
  // After the start and two subdirectories, about 15,000 characters, more reading is still
  // offered.
  ASSERT_FALSE(inspection.candidates().isEmpty());
  inspection.read(inspection.candidates().front());
  EXPECT_GT(inspection.detail().size(), 22000);
  // The third subdirectory pushes the total past 22,000 characters, and at that point nothing more
  // is offered.
  EXPECT_TRUE(inspection.candidates().isEmpty());
}

TEST(DesktopCommand, SplitsQuotedArgumentsAndDropsFieldCodes) {
  // Desktop-entry field codes such as %U and %f are dropped and %% becomes a literal %. Double
  // quotes group words, and backslash-escaped quotes inside them stay as quote characters.
  EXPECT_EQ(splitDesktopCommand(QStringLiteral("gedit %U")), QStringList{QStringLiteral("gedit")});
  EXPECT_EQ(splitDesktopCommand(QStringLiteral("\"/opt/my app/run\" --flag \"a \\\"b\\\"\" 100%% %f")),
            (QStringList{QStringLiteral("/opt/my app/run"), QStringLiteral("--flag"), QStringLiteral("a \"b\""),
                         QStringLiteral("100%")}));
  // A semicolon or a dollar stays one literal character of an argument: no shell reads it.
  EXPECT_EQ(splitDesktopCommand(QStringLiteral("tool a;b $HOME")),
            (QStringList{QStringLiteral("tool"), QStringLiteral("a;b"), QStringLiteral("$HOME")}));
  // An unterminated quote yields nullopt rather than a best-effort split.
  EXPECT_EQ(splitDesktopCommand(QStringLiteral("\"unterminated")), std::nullopt);
}

// A stand-in for the desktop that records what would be started.
class RecordingApplications : public InstalledApplications {
 public:
  // Number of bringForward calls; shows whether concurrent requests share one check.
  int checks = 0;
  std::vector<Launch> started;
  QStringList folders;
  // Returned by every bringForward call; absent leads to a new start, and active leads to reuse of
  // the existing window.
  Running state = Running::absent;

  // "Missing" throws the same refusal message the test later expects. Any other name resolves to a
  // program under /usr/bin named by the lower-cased name.
  QCoro::Task<Launch> find(QString name) override {
    if (name == QLatin1String("Missing")) {
      throw FormatFailure(QStringLiteral("没有找到「Missing」，请确认应用名称或提供 .exe 完整路径"));
    }
    co_return Launch{QStringLiteral("/usr/bin/") + name.toLower(), {}, {}};
  }
  QCoro::Task<Running> bringForward(QString) override {
    ++checks;
    // The sleep makes bringForward suspend, so two runs started together are both inside the check
    // at once.
    co_await QCoro::sleepFor(std::chrono::milliseconds(20));
    co_return state;
  }
  void start(const Launch& launch) override { started.push_back(launch); }
  QCoro::Task<> showFolder(QString folder) override {
    folders.push_back(folder);
    co_return;
  }
};

class ApplicationStartTest : public ::testing::Test {
 protected:
  // The recorder is installed, and remembered starts are cleared so the 30-second de-duplication
  // does not carry over between tests.
  void SetUp() override {
    setApplicationsForTesting(&applications_);
    forgetSubmittedStarts();
  }
  // Unsets the backend before applications_ is destroyed, so no later code reaches a dead
  // recorder.
  void TearDown() override { setApplicationsForTesting(nullptr); }
  RecordingApplications applications_;
};

QCoro::Task<QString> runAction(Json given) {
  const DesktopAction parsed = DesktopAction::parse(given);
  auto ran = parsed.run([](QString) -> QCoro::Task<> { co_return; });
  co_return co_await std::move(ran);
}

// Both tasks are created before either is awaited, so the two requests run at the same time.
QCoro::Task<std::pair<QString, QString>> twoAtOnce(Json given) {
  auto first = runAction(given);
  auto second = runAction(given);
  const QString a = co_await std::move(first);
  const QString b = co_await std::move(second);
  co_return std::make_pair(a, b);
}

TEST_F(ApplicationStartTest, StartsOnceAndSharesOneCheckBetweenTwoRequests) {
  const Json gedit = action("app", QStringLiteral("Gedit"));
  const auto [a, b] = runTask(twoAtOnce(gedit));
  EXPECT_EQ(a, QStringLiteral("已向 Windows 提交「Gedit」的启动请求"));
  EXPECT_EQ(b, a);
  // One check and one start for two simultaneous requests: the second waits on the first's check
  // instead of starting its own.
  EXPECT_EQ(applications_.checks, 1);
  ASSERT_EQ(applications_.started.size(), 1u);
  EXPECT_EQ(applications_.started.front().program, QStringLiteral("/usr/bin/gedit"));
  // Within 30 seconds a second start is not handed on.
  EXPECT_EQ(runTask(runAction(gedit)), QStringLiteral("已提交过「Gedit」的启动请求，请等窗口就绪后再读取窗口"));
  EXPECT_EQ(applications_.started.size(), 1u);

  applications_.state = InstalledApplications::Running::active;
  // With state active the existing window is reused and start() is not called, so the count stays
  // at 1.
  EXPECT_EQ(runTask(runAction(action("app", QStringLiteral("Other")))), QStringLiteral("已复用「Other」的现有窗口"));
  try {
    runTask(runAction(action("app", QStringLiteral("Missing"))));
    ADD_FAILURE() << "a missing application was started";
  } catch (const FormatFailure& failure) {
    EXPECT_EQ(failure.message(), QStringLiteral("没有找到「Missing」，请确认应用名称或提供 .exe 完整路径"));
  }
  try {
    // An absolute path to a nonexistent program is refused with its own message, separate from the
    // name-lookup failure.
    runTask(runAction(action("app", QStringLiteral("/nonexistent/program"))));
    ADD_FAILURE() << "a missing program was started";
  } catch (const FormatFailure& failure) {
    EXPECT_EQ(failure.message(), QStringLiteral("未找到指定的应用程序"));
  }
  EXPECT_EQ(applications_.started.size(), 1u);
}

TEST_F(ApplicationStartTest, OpensExistingFoldersOnly) {
  QTemporaryDir folder;
  // An existing folder is passed to showFolder unchanged; a missing one is refused before reaching
  // the backend.
  EXPECT_EQ(runTask(runAction(action("folder", folder.path()))), QStringLiteral("已向资源管理器提交打开请求"));
  EXPECT_EQ(applications_.folders, QStringList{folder.path()});
  try {
    runTask(runAction(action("folder", folder.path() + QStringLiteral("/gone"))));
    ADD_FAILURE() << "a missing folder was opened";
  } catch (const FormatFailure& failure) {
    EXPECT_EQ(failure.message(), QStringLiteral("文件夹不存在"));
  }
}

TEST(XdgApplicationLookup, FindsDesktopEntriesByTheirShownName) {
  QTemporaryDir data;
  const QString applications = data.path() + QStringLiteral("/applications");
  QDir().mkpath(applications);
  const auto write = [&](const QString& name, const QByteArray& text) {
    QFile file(applications + QLatin1Char('/') + name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
  };
  write(QStringLiteral("viewer.desktop"),
        "[Desktop Entry]\nType=Application\nName=Picture Viewer\nName[zh_CN]=看图\nExec=/usr/bin/env viewer %F\n");
  write(QStringLiteral("twin-a.desktop"), "[Desktop Entry]\nType=Application\nName=Twin\nExec=/usr/bin/env a\n");
  write(QStringLiteral("twin-b.desktop"), "[Desktop Entry]\nType=Application\nName=Twin\nExec=/usr/bin/env b\n");
  write(QStringLiteral("hidden.desktop"), "[Desktop Entry]\nType=Application\nName=Hidden\nNoDisplay=true\nExec=/usr/bin/env\n");
  // XDG_DATA_HOME holds the test entries, XDG_DATA_DIRS points at a nonexistent folder, and PATH
  // holds no programs, so only the entries written here can match.
  halvex::testing::ScopedEnvironment home("XDG_DATA_HOME", data.path());
  halvex::testing::ScopedEnvironment shared("XDG_DATA_DIRS", data.path() + QStringLiteral("/none"));
  halvex::testing::ScopedEnvironment path("PATH", QStringLiteral("/nonexistent"));

  XdgApplications lookup;
  // Any localized Name can match, here the zh_CN one. The %F field code is dropped from the
  // arguments.
  const auto launch = runTask(lookup.find(QStringLiteral("看图")));
  EXPECT_EQ(launch.program, QStringLiteral("/usr/bin/env"));
  EXPECT_EQ(launch.arguments, QStringList{QStringLiteral("viewer")});
  const auto refusal = [&](const QString& name) {
    try {
      runTask(lookup.find(name));
    } catch (const FormatFailure& failure) {
      return failure.message();
    }
    return QStringLiteral("<found>");
  };
  // "twin" matches both Twin entries without regard to case; the ambiguity is refused rather than
  // resolved by picking one.
  EXPECT_EQ(refusal(QStringLiteral("twin")), QStringLiteral("有多个名为「twin」的应用，请提供 .exe 完整路径"));
  // An entry with NoDisplay=true cannot be found by name.
  EXPECT_EQ(refusal(QStringLiteral("Hidden")), QStringLiteral("没有找到「Hidden」，请确认应用名称或提供 .exe 完整路径"));
  EXPECT_EQ(refusal(QStringLiteral("a/b")), QStringLiteral("应用名称无效"));
}

// The applications offered to open a file: those declaring its type or a type it derives from,
// the desktop's default first, each started with the file as exactly one argument.
TEST(OpeningApplications, ByTypeDefaultFirstWithTheFileAsOneArgument) {
  QTemporaryDir data;
  const QString applications = data.path() + QStringLiteral("/applications");
  QDir().mkpath(applications);
  const auto write = [&](const QString& path, const QByteArray& text) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
  };
  const auto entry = [&](const QString& id, const QByteArray& name, const QByteArray& types, const QByteArray& exec) {
    write(applications + QLatin1Char('/') + id, "[Desktop Entry]\nType=Application\nName=" + name +
                                                    "\nMimeType=" + types + "\nExec=" + exec + "\n");
  };
  entry(QStringLiteral("md.desktop"), "Markdown Editor", "text/markdown;", "/usr/bin/env editor --open=%f");
  // The newline inside the name adds a Name[zh_CN] key; console.desktop uses the same trick to add
  // Terminal=true.
  entry(QStringLiteral("viewer.desktop"), "Viewer\nName[zh_CN]=查看器", "text/plain;", "\"/usr/bin/env\" viewer %U");
  entry(QStringLiteral("plain.desktop"), "Another", "text/plain;", "/usr/bin/env plain");
  entry(QStringLiteral("pictures.desktop"), "Pictures", "image/png;", "/usr/bin/env pictures %F");
  entry(QStringLiteral("console.desktop"), "Console Editor\nTerminal=true", "text/plain;", "/usr/bin/env vi %F");
  // With XDG_CONFIG_HOME set to data.path(), this mimeapps.list makes viewer.desktop the default
  // for text/markdown.
  write(data.path() + QStringLiteral("/mimeapps.list"), "[Default Applications]\ntext/markdown=viewer.desktop;\n");
  halvex::testing::ScopedEnvironment home("XDG_DATA_HOME", data.path());
  // The system's folders stay: the type database is there. Only this test's entries are looked at.
  halvex::testing::ScopedEnvironment shared("XDG_DATA_DIRS", QStringLiteral("/usr/share"));
  halvex::testing::ScopedEnvironment config("XDG_CONFIG_HOME", data.path());
  halvex::testing::ScopedEnvironment configDirs("XDG_CONFIG_DIRS", data.path() + QStringLiteral("/none"));
  halvex::testing::ScopedEnvironment language("LANG", QStringLiteral("zh_CN.UTF-8"));
  // Sets the locale the entry names are read in, so the viewer is shown by its zh_CN name.
  QLocale::setDefault(QLocale(QStringLiteral("zh_CN")));

  // A name a shell would read as two commands and a substitution.
  const QString file = data.path() + QStringLiteral("/a b;$(touch x).md");
  // System entries under /usr/share are listed as well, so only applications whose desktop entry
  // lies in this test's folder are kept.
  const auto ours = [&](const QString& path) {
    std::vector<OpeningApplication> kept;
    for (OpeningApplication& application : applicationsFor(path)) {
      if (application.launch.desktopEntry.startsWith(data.path())) kept.push_back(std::move(application));
    }
    return kept;
  };
  const std::vector<OpeningApplication> found = ours(file);
  QStringList names;
  for (const OpeningApplication& application : found) names << application.name;
  // The default, declared for text/markdown, comes first. The plain-text application follows,
  // since Markdown derives from plain text, and then the one declaring text/markdown directly.
  EXPECT_EQ(names, (QStringList{"查看器", "Another", "Markdown Editor"}));
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].defaultRank, 0);
  EXPECT_EQ(found[0].launch.program, QStringLiteral("/usr/bin/env"));
  // %U yields a fully encoded file URL and plain.desktop's bare command gets the path appended. In
  // --open=%f the path is spliced into that argument. In every case the file is one argument, its
  // spaces, semicolon and $( ) included.
  EXPECT_EQ(found[0].launch.arguments,
            (QStringList{"viewer", QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded)}));
  EXPECT_EQ(found[1].launch.arguments, (QStringList{"plain", file}));
  EXPECT_EQ(found[2].launch.arguments, (QStringList{"editor", "--open=" + file}));

  // The console editor declares plain text but needs a terminal: left out.
  EXPECT_EQ(ours(data.path() + QStringLiteral("/notes.txt")).size(), 2u);
  // A type no entry declares: every application is offered.
  EXPECT_EQ(ours(data.path() + QStringLiteral("/blob.zzqq")).size(), 4u);
  // Restores the C locale so later tests are not affected by the zh_CN default.
  QLocale::setDefault(QLocale::c());
}

}  // namespace
}  // namespace halvex::desktop
