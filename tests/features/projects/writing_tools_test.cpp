/*
 * Tests the project file tools that create folders, create files and edit files. Each tool is
 * called through the fixture's run call by tool name with JSON arguments. Each is judged by its
 * reply text, its failed flag and the bytes left on disk. The fixture's write hook records every
 * reported write, so a test can check how many writes happened and what each held before and
 * after. Editing depends on call order: a file must be read first, and the read text is then kept
 * so later edits apply on top of earlier ones.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>

#include "app/features/projects/project_files.h"
#include "tests/features/projects/project_fixture.h"

namespace halvex::projects::testing {
namespace {

class WritingToolsTest : public ProjectFixture {
 protected:
  // One reported write; before is empty for a newly created file and holds the prior bytes for an
  // edit.
  struct Write {
    QString path;
    std::optional<QByteArray> before;
    QByteArray after;
  };

  void SetUp() override {
    ProjectFixture::SetUp();
    // Replaces the project's write hook with one that only records, and it completes at once, so
    // the tool under test never waits on it.
    project_->setOnWrite([this](QString path, std::optional<QByteArray> before, QByteArray after) -> QCoro::Task<> {
      writes_.push_back(Write{path, before, after});
      co_return;
    });
  }

  Outcome edit(const char* path, const char* before, const char* after) {
    return run(QStringLiteral("edit_file"), args({{"path", path}, {"before", before}, {"after", after}}));
  }
  // Sends the whole list as the edits argument; entries are normally built by change, but tests
  // also pass malformed ones.
  Outcome editBatch(const char* path, const Json& edits) {
    return run(QStringLiteral("edit_file_batch"), args({{"path", path}, {"edits", edits}}));
  }
  // One batch entry, in the same before/after shape as a single edit's arguments.
  static Json change(const char* before, const char* after) { return args({{"before", before}, {"after", after}}); }

  std::vector<Write> writes_;
};

TEST_F(WritingToolsTest, FoldersAreMadeWithTheirParents) {
  EXPECT_EQ(run(QStringLiteral("create_directory"), args({{"path", "a/b/c"}})).text, QStringLiteral("目录已就绪"));
  // Asking again for a folder that already exists gives the same reply, so the tool treats it as
  // done rather than as an error.
  EXPECT_EQ(run(QStringLiteral("create_directory"), args({{"path", "a/b/c"}})).text, QStringLiteral("目录已就绪"));
  EXPECT_TRUE(QFileInfo(inProject(QStringLiteral("a/b/c"))).isDir());
  writeFile(inProject(QStringLiteral("file")), "x");
  // A path whose parent is a regular file cannot become a folder, so the call fails.
  EXPECT_TRUE(run(QStringLiteral("create_directory"), args({{"path", "file/sub"}})).failed);
}

TEST_F(WritingToolsTest, CreatingAFileWritesItWholeOnceAndReportsTheWrite) {
  // The count is in UTF-16 units: h, é, l, l, o and the space take one each and the emoji takes
  // two, giving 8.
  EXPECT_EQ(run(QStringLiteral("create_file"), args({{"path", "new.md"}, {"text", "héllo 😀"}})).text,
            QStringLiteral("已创建文件，共 8 个字符；已读回核对"));
  EXPECT_EQ(readBytes(inProject(QStringLiteral("new.md"))), QByteArray("h\xC3\xA9llo \xF0\x9F\x98\x80"));
  ASSERT_EQ(writes_.size(), 1u);
  EXPECT_EQ(writes_[0].path, QStringLiteral("new.md"));
  // No prior content is reported for a file that did not exist.
  EXPECT_FALSE(writes_[0].before.has_value());

  EXPECT_EQ(run(QStringLiteral("create_file"), args({{"path", "empty.txt"}, {"text", ""}})).text,
            QStringLiteral("已创建文件，共 0 个字符；已读回核对"));
  // An existing file stays as it was; a missing folder is not made.
  const Outcome again = run(QStringLiteral("create_file"), args({{"path", "new.md"}, {"text", "other"}}));
  EXPECT_TRUE(again.failed);
  EXPECT_EQ(readBytes(inProject(QStringLiteral("new.md"))), QByteArray("h\xC3\xA9llo \xF0\x9F\x98\x80"));
  EXPECT_TRUE(run(QStringLiteral("create_file"), args({{"path", "no/such/folder.txt"}, {"text", "x"}})).failed);
  EXPECT_FALSE(QFileInfo::exists(inProject(QStringLiteral("no"))));
  // No temporary file is left beside the targets.
  EXPECT_EQ(QDir(projectRoot()).entryList(QDir::Files),
            (QStringList{QStringLiteral("empty.txt"), QStringLiteral("new.md")}));

  // 262145 characters is one over the limit; the 262144-character text at the end of the test is
  // accepted.
  EXPECT_EQ(run(QStringLiteral("create_file"), args({{"path", "big.txt"}, {"text", std::string(262145, 'b')}})).text,
            QStringLiteral("文件内容无效或过长"));
  // A number where text is expected gets the same refusal as an over-long text.
  EXPECT_EQ(run(QStringLiteral("create_file"), args({{"path", "n.txt"}, {"text", 5}})).text,
            QStringLiteral("文件内容无效或过长"));
  EXPECT_FALSE(
      run(QStringLiteral("create_file"), args({{"path", "max.txt"}, {"text", std::string(262144, 'b')}})).failed);
}

TEST_F(WritingToolsTest, EditingNeedsAReadAndThenKeepsItsOwnText) {
  writeFile(inProject(QStringLiteral("a.txt")), "one two three");
  // Before any read the edit is refused, even though its text would match.
  EXPECT_EQ(edit("a.txt", "two", "2").text, QStringLiteral("请先读取文件"));
  ASSERT_FALSE(read(QStringLiteral("a.txt")).failed);
  EXPECT_EQ(edit("a.txt", "two", "2").text, QStringLiteral("已编辑，替换了 1 处"));
  // This edit matches "three" against the text left by the first edit, not the original file, so
  // both changes survive.
  EXPECT_EQ(edit("a.txt", "three", "3").text, QStringLiteral("已编辑，替换了 1 处"));
  EXPECT_EQ(readBytes(inProject(QStringLiteral("a.txt"))), QByteArray("one 2 3"));
  ASSERT_EQ(writes_.size(), 2u);
  // The second write's prior content is the first edit's result, which shows the kept text moved
  // forward with each edit.
  EXPECT_EQ(writes_[1].before, QByteArray("one 2 three"));
  EXPECT_EQ(writes_[1].after, QByteArray("one 2 3"));

  // A created file starts unread; the cache key is the path as written.
  run(QStringLiteral("create_file"), args({{"path", "made.txt"}, {"text", "x"}}));
  EXPECT_EQ(edit("made.txt", "x", "y").text, QStringLiteral("请先读取文件"));
  writeFile(inProject(QStringLiteral("Src/A.txt")), "x");
  writeFile(inProject(QStringLiteral("src/a.txt")), "x");
  read(QStringLiteral("Src/A.txt"));
  // Paths are compared exactly, so reading Src/A.txt does not unlock src/a.txt even though the
  // names differ only in case.
  EXPECT_EQ(edit("src/a.txt", "x", "y").text, QStringLiteral("请先读取文件"));
}

TEST_F(WritingToolsTest, AChangeByAnotherProgramMakesTheEditFail) {
  writeFile(inProject(QStringLiteral("a.txt")), "original");
  read(QStringLiteral("a.txt"));
  writeFile(inProject(QStringLiteral("a.txt")), "changed by editor");
  // The file no longer holds the text that was read, so the edit is refused before any match is
  // tried.
  EXPECT_EQ(edit("a.txt", "original", "mine").text, QStringLiteral("文件已变化，请重新读取"));
  EXPECT_EQ(readBytes(inProject(QStringLiteral("a.txt"))), QByteArray("changed by editor"));
  // A refused edit reports no write to the hook.
  EXPECT_TRUE(writes_.empty());
}

TEST_F(WritingToolsTest, MatchesMustBeUniqueAndNotOverlap) {
  writeFile(inProject(QStringLiteral("a.txt")), "aaa bcd");
  read(QStringLiteral("a.txt"));
  // "aa" occurs at offsets 0 and 1 of "aaa", so it is not unique; "zzz" occurs nowhere; both cases
  // get the same reply.
  EXPECT_EQ(edit("a.txt", "aa", "x").text, QStringLiteral("原文没有唯一匹配，请重新读取并扩大上下文"));
  EXPECT_EQ(edit("a.txt", "zzz", "x").text, QStringLiteral("原文没有唯一匹配，请重新读取并扩大上下文"));
  EXPECT_EQ(edit("a.txt", "", "x").text, QStringLiteral("替换内容无效"));
  // Both entries find "bc" at offset 4 and so claim the same range.
  EXPECT_EQ(editBatch("a.txt", Json::array({change("bc", "1"), change("bc", "2")})).text,
            QStringLiteral("修改范围重叠"));
  // "aaa b" spans offsets 0 to 5 and "bcd" spans 4 to 7, so they share the b at offset 4.
  EXPECT_EQ(editBatch("a.txt", Json::array({change("aaa b", "1"), change("bcd", "2")})).text,
            QStringLiteral("修改范围重叠"));
  // A plain string in place of a before/after object makes the whole batch invalid.
  EXPECT_EQ(editBatch("a.txt", Json::array({change("b", "1"), Json("x")})).text, QStringLiteral("替换内容无效"));
  // An empty batch and a batch of 65 entries are both outside the allowed 1 to 64.
  EXPECT_EQ(editBatch("a.txt", Json::array()).text, QStringLiteral("每次需要 1 至 64 处修改"));
  Json tooMany = Json::array();
  for (int i = 0; i < 65; ++i) tooMany.push_back(change("b", "c"));
  EXPECT_EQ(editBatch("a.txt", tooMany).text, QStringLiteral("每次需要 1 至 64 处修改"));
  EXPECT_EQ(edit("a.txt", "bcd", std::string(262145, 'x').c_str()).text, QStringLiteral("替换内容无效"));
  // A refused batch changes nothing.
  EXPECT_EQ(readBytes(inProject(QStringLiteral("a.txt"))), QByteArray("aaa bcd"));
  // Touching replacements are applied against the text as read, in order of position.
  EXPECT_EQ(editBatch("a.txt", Json::array({change("bcd", "B"), change("aaa ", "A")})).text,
            QStringLiteral("已编辑，替换了 2 处"));
  // "aaa " ends at offset 4 where "bcd" starts, so touching ranges are allowed; listed out of
  // order, they still yield A then B.
  EXPECT_EQ(readBytes(inProject(QStringLiteral("a.txt"))), QByteArray("AB"));
}

TEST_F(WritingToolsTest, LineEndsAndTheByteOrderMarkAreKept) {
  writeFile(inProject(QStringLiteral("crlf.txt")), "one\r\ntwo\r\nthree\r\n");
  read(QStringLiteral("crlf.txt"));
  // The search text uses bare line feeds yet matches the CRLF file, and the replacement's line
  // feed is written back as CRLF.
  EXPECT_FALSE(edit("crlf.txt", "one\ntwo", "1\n2").failed);
  EXPECT_EQ(readBytes(inProject(QStringLiteral("crlf.txt"))), QByteArray("1\r\n2\r\nthree\r\n"));

  writeFile(inProject(QStringLiteral("bom.txt")), "\xEF\xBB\xBFhello");
  read(QStringLiteral("bom.txt"));
  EXPECT_FALSE(edit("bom.txt", "hello", "bye").failed);
  // The leading byte order mark survives an edit of the text that follows it.
  EXPECT_EQ(readBytes(inProject(QStringLiteral("bom.txt"))), QByteArray("\xEF\xBB\xBF"
                                                                        "bye"));
  writeFile(inProject(QStringLiteral("plain.txt")), "hello");
  read(QStringLiteral("plain.txt"));
  EXPECT_FALSE(edit("plain.txt", "hello", "bye").failed);
  // A file read without a byte order mark is written back without one.
  EXPECT_EQ(readBytes(inProject(QStringLiteral("plain.txt"))), QByteArray("bye"));
}

TEST_F(WritingToolsTest, AnEditKeepsTheFilesPermissions) {
  const struct {
    const char* name;
    mode_t mode;
  } files[] = {{"run.sh", 0755}, {"private.txt", 0600}, {"shared.txt", 0664}, {"sticky.sh", 02750}};
  for (const auto& file : files) {
    const QString path = inProject(QString::fromLatin1(file.name));
    writeFile(path, "echo old\n");
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), file.mode), 0);
    read(QString::fromLatin1(file.name));
    ASSERT_FALSE(edit(file.name, "old", "new").failed) << file.name;
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0);
    // Masking with 07777 drops the file-type bits of st_mode and keeps the permission and special
    // bits.
    EXPECT_EQ(status.st_mode & 07777, file.mode) << file.name;
    EXPECT_EQ(readBytes(path), QByteArray("echo new\n"));
  }
}

TEST_F(WritingToolsTest, AFailedEditLeavesNoTemporaryFile) {
  writeFile(inProject(QStringLiteral("a.txt")), "text");
  read(QStringLiteral("a.txt"));
  // The folder refuses new entries: the temporary file cannot be made, the target stays.
  ASSERT_TRUE(QFile::setPermissions(projectRoot(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
  const Outcome refused = edit("a.txt", "text", "new");
  // Write access is given back right after the call and before any expectation, so no outcome
  // leaves the folder unwritable.
  QFile::setPermissions(projectRoot(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  // Root ignores directory permissions, so the refusal is only expected when running as another
  // user.
  if (::geteuid() != 0) {
    EXPECT_TRUE(refused.failed);
    EXPECT_EQ(readBytes(inProject(QStringLiteral("a.txt"))), QByteArray("text"));
  }
  // Whether or not the edit went through, only the target remains in the folder.
  EXPECT_EQ(QDir(projectRoot()).entryList(QDir::Files), QStringList{QStringLiteral("a.txt")});
}

}  // namespace
}  // namespace halvex::projects::testing
