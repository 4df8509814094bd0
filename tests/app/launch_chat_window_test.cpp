// Opening a further window: the command, and a real detached start of a stand-in program that
// records how it was started.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "app/root/launch_chat_window.h"
#include "tests/support/coro_test.h"

namespace halvex {
namespace {

using namespace std::chrono_literals;
using halvex::testing::runTask;
using halvex::testing::spinUntil;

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
  script.write(QStringLiteral("#!/bin/sh\n{ pwd; for a in \"$@\"; do echo \"[$a]\"; done; } > '%1.part' && mv '%1.part' '%1'\n")
                   .arg(record)
                   .toUtf8());
  script.close();
  script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

  runTask(launchChatWindow(QStringLiteral("c 1"), program));
  ASSERT_TRUE(spinUntil([&] { return QFile::exists(record); }, 10s));
  QFile started(record);
  ASSERT_TRUE(started.open(QIODevice::ReadOnly));
  const QStringList lines = QString::fromUtf8(started.readAll()).split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 3);
  EXPECT_EQ(QDir(lines[0]).canonicalPath(), QDir(folder.path()).canonicalPath());
  EXPECT_EQ(lines[1], QStringLiteral("[--conversation]"));
  EXPECT_EQ(lines[2], QStringLiteral("[c 1]"));
}

QCoro::Task<bool> failsToStart(QString program) {
  try {
    co_await launchChatWindow(std::nullopt, program);
  } catch (const std::runtime_error&) {
    co_return true;
  }
  co_return false;
}

TEST(LaunchChatWindow, AProgramThatCannotStartFailsTheCall) {
  EXPECT_TRUE(runTask(failsToStart(QStringLiteral("/nonexistent/folder/Halvex"))));
}

}  // namespace
}  // namespace halvex
