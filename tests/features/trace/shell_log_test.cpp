/*
 * Tests how shell commands and their result texts are stored per reply and read back as ShellEntry
 * values. ShellEntry::finished splits a stored result into exit code, output and failure flag.
 * ShellLog keeps one JSON array per line in a file under LOCALAPPDATA, and reading tolerates
 * damaged lines. ReplyWorkRecord, opened on an existing reply, continues the numbering of the
 * commands already logged.
 */
#include "app/features/trace/shell_log.h"
#include "app/features/trace/reply_work_record.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "tests/support/coro_test.h"
#include "tests/support/scoped_environment.h"

namespace halvex {
namespace {

using testing::runTask;

// Each case gives a stored result text and the output, exit code and failure flag expected from
// it.
TEST(ShellEntryTest, FinishedReadsTheExitCodeAndOutputOfAStoredResult) {
  struct Case {
    const char* result;
    const char* output;
    std::optional<qint64> exitCode;
    bool failed;
  };
  // Both colon forms, a space and a negative code parse. The output is what follows the first line
  // or, with no line break, what follows the code. Texts without the exit prefix keep all their
  // text as output, and only the failure prefix sets failed.
  const Case cases[] = {
      {"退出码：0\nhello\n", "hello\n", 0, false},
      {"退出码: -1", "", -1, false},
      {"退出码：2 超时\n", "", 2, false},
      {"退出码:7 被终止", "被终止", 7, false},
      {"失败 · 找不到命令", "失败 · 找不到命令", std::nullopt, true},
      {"用户已取消", "用户已取消", std::nullopt, false},
      // An exit number past 64 bits still shows the output, with no code.
      {"退出码：99999999999999999999\nout", "out", std::nullopt, false},
  };
  for (const Case& c : cases) {
    const ShellEntry entry = ShellEntry::finished(QStringLiteral("ls"), QString::fromUtf8(c.result));
    EXPECT_EQ(entry.result, QString::fromUtf8(c.output)) << c.result;
    EXPECT_EQ(entry.exitCode, c.exitCode) << c.result;
    EXPECT_EQ(entry.failed, c.failed) << c.result;
    EXPECT_FALSE(entry.running);
  }
}

class ShellLogTest : public ::testing::Test {
 protected:
  QTemporaryDir folder_;
  // Members start in declaration order, so LOCALAPPDATA already points at the temporary folder
  // when log_ is built.
  testing::ScopedEnvironment data_{"LOCALAPPDATA", folder_.path()};
  // forReply returns an optional; dereferencing it assumes these ids are accepted.
  ShellLog log_ = *ShellLog::forReply(QStringLiteral("acct"), QStringLiteral("reply-1"));

  // Overwrites the log file with raw bytes, creating its folder first, to set up damaged contents.
  void writeRaw(const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(log_.file()).absolutePath());
    QFile file(log_.file());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
  }
};

TEST_F(ShellLogTest, RoundTripInAppendOrder) {
  // The log lives at Halvex/Shell/<account>/<reply>.jsonl under LOCALAPPDATA.
  EXPECT_EQ(log_.file(), folder_.path() + QStringLiteral("/Halvex/Shell/acct/reply-1.jsonl"));
  // A reply id that could climb out of the folder gets no log.
  EXPECT_FALSE(ShellLog::forReply(QStringLiteral("acct"), QStringLiteral("../x")));
  EXPECT_TRUE(runTask(log_.read()).empty());
  runTask(log_.append(QStringLiteral("echo 你好"), QStringLiteral("退出码：0\n你好\n")));
  runTask(log_.append(QStringLiteral("false"), QStringLiteral("退出码：1\n")));
  const std::vector<ShellEntry> entries = runTask(log_.read());
  ASSERT_EQ(entries.size(), 2u);
  // The stored result's exit-code line is gone from the output, and the entry is neither failed
  // nor running.
  EXPECT_EQ(entries[0], (ShellEntry{QStringLiteral("echo 你好"), QStringLiteral("你好\n"), 0, false, false}));
  EXPECT_EQ(entries[1].exitCode, 1);
}

TEST_F(ShellLogTest, ABrokenLineEndsTheLogAndOtherShapesAreSkipped) {
  // Lines of the wrong shape ("only one", [1,"x"]) are skipped, but the cut-off "c" line is no
  // JSON, so reading stops there and "d" is never read.
  writeRaw(QByteArray(R"(["a","退出码：0"])") + "\n" + R"(["only one"])" + "\n" + R"([1,"x"])" + "\n" +
           R"(["b","退出码：0"])" + "\n" + R"(["c","退出)" + "\n" + R"(["d","退出码：0"])" + "\n");
  const std::vector<ShellEntry> entries = runTask(log_.read());
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].command, "a");
  EXPECT_EQ(entries[1].command, "b");
}

TEST_F(ShellLogTest, AnAppendAfterACutOffLineStartsALineOfItsOwn) {
  // The last line is cut off with no trailing line break.
  writeRaw(QByteArray(R"(["a","退出码：0"])") + "\n" + R"(["b","退)");
  runTask(log_.append(QStringLiteral("c"), QStringLiteral("退出码：0")));
  QFile file(log_.file());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QList<QByteArray> lines = file.readAll().split('\n');
  // The split gives a, the broken b, the new c and the empty text after the final line break, so c
  // did not join the broken line.
  ASSERT_EQ(lines.size(), 4);
  EXPECT_EQ(lines[2], R"(["c","退出码：0"])");
}

}  // namespace
}  // namespace halvex

namespace halvex {
namespace {

// A run resumed in a new window appends to the reply's log: its first command is numbered after
// the commands already kept there, so earlier steps still name their own entries.
TEST_F(ShellLogTest, AResumedRunNumbersItsCommandsAfterTheLoggedOnes) {
  // Two commands are logged before the record is opened.
  runTask(log_.append(QStringLiteral("echo one"), QStringLiteral("退出码：0\none\n")));
  runTask(log_.append(QStringLiteral("echo two"), QStringLiteral("退出码：0\ntwo\n")));
  ReplyWorkRecord resumed(QStringLiteral("acct"), QStringLiteral("reply-1"), {});
  // recordCommand returns the new entry's zero-based index, so the third command gets 2.
  EXPECT_EQ(runTask(resumed.recordCommand(QStringLiteral("echo three"), QStringLiteral("退出码：0\nthree\n"))), 2);
  EXPECT_EQ(runTask(resumed.recordCommand(QStringLiteral("echo four"), QStringLiteral("退出码：0\nfour\n"))), 3);
  ASSERT_EQ(resumed.shellEntries().size(), 4u);
  EXPECT_EQ(resumed.shellEntries()[0].command, QStringLiteral("echo one"));
  EXPECT_EQ(runTask(log_.read()).size(), 4u);
}

}  // namespace
}  // namespace halvex
