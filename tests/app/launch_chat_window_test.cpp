// Opening a further window: the command, and a real detached start of a stand-in program that
// records how it was started.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "app/core/api/local_failure.h"
#include "app/root/command_line.h"
#include "app/core/platform/launch_chat_window.h"
#include "tests/support/coro_test.h"

namespace halvex {
namespace {

using namespace std::chrono_literals;
using halvex::testing::runTask;
using halvex::testing::spinUntil;

// Tests the commands that start another instance of the program. chatWindowCommand and
// browserWindowCommand build a ProcessCommand whose working directory is the program's folder.
// launchChatWindow starts that command detached and throws std::runtime_error when it cannot
// start. isWebAddress and parseCommandLine decide which addresses may reach a browser window. The
// start test writes a shell script into a temporary folder; the script records its working
// directory and each argument, and the test polls for the record it leaves.
TEST(LaunchChatWindow, CommandNamesTheConversationOrANewWindow) {
  const ProcessCommand fresh = chatWindowCommand(std::nullopt, QStringLiteral("/opt/halvex/Halvex"));
  EXPECT_EQ(fresh.program, QStringLiteral("/opt/halvex/Halvex"));
  EXPECT_EQ(fresh.arguments, QStringList{QStringLiteral("--new-window")});
  EXPECT_EQ(fresh.workingDirectory, QStringLiteral("/opt/halvex"));

  // An id that looks like an option or carries shell characters stays one plain argument.
  const ProcessCommand chat = chatWindowCommand(QStringLiteral("--x; rm -rf ~ $(id)"), QStringLiteral("/opt/halvex/Halvex"));
  EXPECT_EQ(chat.arguments, (QStringList{QStringLiteral("--conversation"), QStringLiteral("--x; rm -rf ~ $(id)")}));
}

TEST(LaunchChatWindow, StartsADetachedProcessInTheProgramsFolder) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString program = folder.filePath(QStringLiteral("Halvex"));
  const QString record = folder.filePath(QStringLiteral("started.txt"));
  QFile script(program);
  ASSERT_TRUE(script.open(QIODevice::WriteOnly));
  // The script prints pwd, then each argument in brackets on its own line, so "c 1" shows as one
  // bracketed argument if it arrived whole. Writing to a .part file and then renaming means the
  // poll never sees a half-written record.
  script.write(QStringLiteral("#!/bin/sh\n{ pwd; for a in \"$@\"; do echo \"[$a]\"; done; } > '%1.part' && mv '%1.part' '%1'\n")
                   .arg(record)
                   .toUtf8());
  script.close();
  // Owner execute permission lets the file be started directly as the program.
  script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

  runTask(launchChatWindow(QStringLiteral("c 1"), program));
  // The process is detached and cannot be waited on, so the test polls up to 10 s for the renamed
  // record.
  ASSERT_TRUE(spinUntil([&] { return QFile::exists(record); }, 10s));
  QFile started(record);
  ASSERT_TRUE(started.open(QIODevice::ReadOnly));
  const QStringList lines = QString::fromUtf8(started.readAll()).split('\n', Qt::SkipEmptyParts);
  // Three lines means the working directory and exactly two arguments; a split id would add a
  // fourth.
  ASSERT_EQ(lines.size(), 3);
  // canonicalPath resolves symlinks on both sides, so a temporary folder reached through a link
  // still compares equal.
  EXPECT_EQ(QDir(lines[0]).canonicalPath(), QDir(folder.path()).canonicalPath());
  EXPECT_EQ(lines[1], QStringLiteral("[--conversation]"));
  EXPECT_EQ(lines[2], QStringLiteral("[c 1]"));
}

// Turns the launch outcome into a bool: true only when launchChatWindow throws std::runtime_error.
// Any other exception escapes to runTask.
QCoro::Task<bool> failsToStart(QString program) {
  try {
    co_await launchChatWindow(std::nullopt, program);
  } catch (const std::runtime_error&) {
    co_return true;
  }
  co_return false;
}

// A program path inside a folder that does not exist cannot start, so the call must throw.
TEST(LaunchChatWindow, AProgramThatCannotStartFailsTheCall) {
  EXPECT_TRUE(runTask(failsToStart(QStringLiteral("/nonexistent/folder/Halvex"))));
}

// Only web addresses reach a new browser window, whether we start it or another program does.
TEST(LaunchBrowserWindow, OnlyHttpAndHttpsAddressesAreHandedToTheNewProcess) {
  // An accepted address becomes the single argument after --browser-window, and the working
  // directory is the program's folder.
  const ProcessCommand web = browserWindowCommand(QStringLiteral("https://example.com/a?b=1"), QStringLiteral("/opt/halvex/Halvex"));
  EXPECT_EQ(web.arguments, (QStringList{QStringLiteral("--browser-window"), QStringLiteral("https://example.com/a?b=1")}));
  EXPECT_EQ(web.workingDirectory, QStringLiteral("/opt/halvex"));

  const struct {
    const char* address;
    bool accepted;
  } cases[] = {
      {"http://example.com", true},       {"HTTPS://Example.com/x", true},  {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},     {"data:text/html,<b>x</b>", false}, {"ftp://example.com", false},
      {"example.com/path", false},        {"--new-window", false},          {"http://", false},
      {"", false},
  };
  for (const auto& c : cases) {
    const QString address = QString::fromUtf8(c.address);
    EXPECT_EQ(isWebAddress(address), c.accepted) << c.address;
    // Both ends apply the same rule: parseCommandLine drops a rejected address, and
    // browserWindowCommand throws LocalFailure for it with a fixed message.
    const WindowLaunch launch = parseCommandLine({QStringLiteral("--browser-window"), address});
    EXPECT_EQ(launch.browserAddress.has_value(), c.accepted) << c.address;
    if (c.accepted) continue;
    // Reaching ADD_FAILURE means a command was built for an address that should have been
    // rejected.
    try {
      browserWindowCommand(address, QStringLiteral("/opt/halvex/Halvex"));
      ADD_FAILURE() << "accepted " << c.address;
    } catch (const LocalFailure& failure) {
      EXPECT_EQ(failure.message(), QStringLiteral("只能在新窗口中打开 http 或 https 网址"));
    }
  }
}

}  // namespace
}  // namespace halvex
