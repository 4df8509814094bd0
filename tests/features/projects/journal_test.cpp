/*
 * Tests of the journal that keeps, for one reply, each file's first content before the reply and
 * its last content after it, and of the line-change patches it reports. JournalTest writes project
 * files itself and then hands the journal the before and after bytes through record, so each test
 * decides exactly what the journal sees; stored reads the saved journal back from disk as JSON.
 * WriteAheadJournalTest also connects the project's intent and completion hooks to the journal, so
 * a tool's write is saved as a pending intent before the file changes and is closed by its record
 * afterwards. Undo tests then check what comes back and which paths are reported as left alone.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "app/features/projects/file_change_journal.h"
#include "app/features/projects/line_changes.h"
#include "tests/features/projects/project_fixture.h"

namespace halvex::projects::testing {
namespace {

// Each test gets a new journal under base()/journals, kept apart from the project folder whose
// file lists the tests check.
class JournalTest : public ProjectFixture {
 protected:
  void SetUp() override {
    // Runs first because the journal path below is built from base().
    ProjectFixture::SetUp();
    journal_ = std::make_unique<FileChangeJournal>(base() + QStringLiteral("/journals/reply.json"));
  }

  // runTask drives the coroutine to its end, so each record is saved before the test goes on.
  void record(const QString& path, std::optional<QByteArray> before, const QByteArray& after) {
    runTask(journal_->record(projectRoot(), path, std::move(before), after));
  }
  // Reads the file again on each call, so it shows what the journal last saved. It dereferences
  // without a check, so the journal file must already exist.
  Json stored() const {
    const QByteArray bytes = *readBytes(journal_->file());
    return Json::parse(bytes.toStdString());
  }
  // Writes the file as a tool would and journals it.
  void writeAndRecord(const QString& path, const QByteArray& after) {
    // nullopt when the file does not exist yet, which the journal takes as a file the reply
    // created.
    const std::optional<QByteArray> before = readBytes(inProject(path));
    writeFile(inProject(path), after);
    record(path, before, after);
  }

  // Held by pointer so it can be built in SetUp, after the fixture has made base().
  std::unique_ptr<FileChangeJournal> journal_;
};

TEST(LineChangesTest, PatchesHaveHunksWithoutContext) {
  struct Case {
    const char* before;
    const char* after;
    int added;
    int deleted;
    const char* patch;
  };
  // Line endings count: the CRLF text differs on both lines, and "b" without a final line feed
  // differs from "b\n". An empty text has no lines, so "x" is one added line.
  const Case cases[] = {
      {"a\nb\n", "a\nc\n", 1, 1, "@@ -2 +2 @@\n-b\n+c\n"},
      {"", "x", 1, 0, "@@ -1 +1 @@\n+x\n"},
      {"x\n", "", 0, 1, "@@ -1 +1 @@\n-x\n"},
      {"same\n", "same\n", 0, 0, ""},
      {"a\r\nb\r\n", "a\nb\n", 2, 2, "@@ -1 +1 @@\n-a\n-b\n+a\n+b\n"},
      {"1\n2\n3\n4\n5\n", "1\nX\n3\n4\n5\nY\n", 2, 1, "@@ -2 +2 @@\n-2\n+X\n@@ -6 +6 @@\n+Y\n"},
      {"a\nb", "a\nb\n", 1, 1, "@@ -2 +2 @@\n-b\n+b\n"},
  };
  // Each failure is tagged with its before text to name the case.
  for (const Case& c : cases) {
    const LineChanges changes = lineChanges(QString::fromUtf8(c.before), QString::fromUtf8(c.after));
    EXPECT_EQ(changes.added, c.added) << c.before;
    EXPECT_EQ(changes.deleted, c.deleted) << c.before;
    EXPECT_EQ(changes.patch, QString::fromUtf8(c.patch)) << c.before;
  }
}

// Both the account id and the reply id are checked against the same list: empty, slash, "..",
// space, non-ASCII and a trailing line feed are all refused.
TEST_F(JournalTest, RepliesIdsMustBePlain) {
  // A final line feed too: "$" alone would match before it.
  for (const char* id : {"", "a/b", "..", "a b", "中", "r1\n"}) {
    EXPECT_THROW(FileChangeJournal::forReply(QString::fromUtf8(id), QStringLiteral("r1")), LocalFailure) << id;
    EXPECT_THROW(FileChangeJournal::forReply(QStringLiteral("acc"), QString::fromUtf8(id)), LocalFailure) << id;
  }
  // forReply builds its path from this variable:
  // <LOCALAPPDATA>/Halvex/FileChanges/<account>/<reply>.json.
  qputenv("LOCALAPPDATA", base().toUtf8());
  EXPECT_EQ(FileChangeJournal::forReply(QStringLiteral("acc_1"), QStringLiteral("msg-2")).file(),
            base() + QStringLiteral("/Halvex/FileChanges/acc_1/msg-2.json"));
  // Unset again so no later test picks it up.
  qunsetenv("LOCALAPPDATA");
}

// Three versions in turn: the entry keeps "one" as before and "three" as after, and "two" leaves
// no trace. The contents are stored as base64, and the root the writes were made under is saved
// too.
TEST_F(JournalTest, KeepsTheFirstBeforeAndTheLastAfter) {
  writeFile(inProject(QStringLiteral("a.txt")), "one\n");
  writeAndRecord(QStringLiteral("a.txt"), "two\n");
  writeAndRecord(QStringLiteral("a.txt"), "three\n");
  const Json entry = stored()["files"]["a.txt"];
  EXPECT_EQ(entry["before"], QByteArray("one\n").toBase64().toStdString());
  EXPECT_EQ(entry["after"], QByteArray("three\n").toBase64().toStdString());
  EXPECT_EQ(entry["conflict"], false);
  EXPECT_EQ(stored()["root"], projectRoot().toStdString());

  const FileChangeSummary summary = runTask(journal_->change(QStringLiteral("a.txt")));
  EXPECT_EQ(summary.toJson().dump(),
            R"({"path":"a.txt","removed":false,"added":1,"deleted":1,"patch":"@@ -1 +1 @@\n-one\n+three\n"})");
}

// When the last after equals the first before, the entry is dropped. change then reports removed
// with zero counts and no patch.
TEST_F(JournalTest, WritingBackTheOriginalRemovesTheEntry) {
  writeFile(inProject(QStringLiteral("a.txt")), "one\n");
  writeAndRecord(QStringLiteral("a.txt"), "two\n");
  writeAndRecord(QStringLiteral("a.txt"), "one\n");
  EXPECT_TRUE(stored()["files"].empty());
  const FileChangeSummary summary = runTask(journal_->change(QStringLiteral("a.txt")));
  EXPECT_EQ(summary.toJson().dump(), R"({"path":"a.txt","removed":true,"added":0,"deleted":0})");
}

// Backslashes become slashes in keys, and case is kept: three writes give two entries, and the
// third updates the first.
TEST_F(JournalTest, OnLinuxPathsDifferingInCaseAreTwoFiles) {
  writeAndRecord(QStringLiteral("src/a.txt"), "lower");
  writeAndRecord(QStringLiteral("Src\\A.txt"), "upper");
  writeAndRecord(QStringLiteral("src\\a.txt"), "lower again");
  const Json files = stored()["files"];
  ASSERT_EQ(files.size(), 2u);
  EXPECT_TRUE(files.contains("src/a.txt"));
  EXPECT_TRUE(files.contains("Src/A.txt"));
  EXPECT_EQ(files["src/a.txt"]["after"], QByteArray("lower again").toBase64().toStdString());
}

// A record under a different root fails with the expected message and leaves the journal file byte
// for byte as it was.
TEST_F(JournalTest, AWriteUnderAnotherRootIsRefused) {
  writeAndRecord(QStringLiteral("a.txt"), "x");
  const QByteArray before = *readBytes(journal_->file());
  const Outcome refused = outcomeOf([&]() -> QCoro::Task<QString> {
    co_await journal_->record(outsideRoot(), QStringLiteral("a.txt"), std::nullopt, QByteArray("y"));
    co_return QString();
  });
  EXPECT_EQ(refused.text, QStringLiteral("项目目录已变更"));
  EXPECT_EQ(readBytes(journal_->file()), before);
}

// Covers a binary file written back byte-exact, a created file removed, and a CRLF text restored
// with its mode. The owner-execute bit set by chmod 0750 is still there after the undo.
TEST_F(JournalTest, UndoRestoresExactlyBinaryNewAndChangedFiles) {
  QByteArray binary;
  for (int i = 0; i < 4096; ++i) binary.append(char(i * 7 % 256));
  writeFile(inProject(QStringLiteral("image.bin")), binary);
  writeAndRecord(QStringLiteral("image.bin"), QByteArray("\x00\xFF\x00", 3));
  writeAndRecord(QStringLiteral("made/new.txt"), "created");
  writeFile(inProject(QStringLiteral("text.txt")), "before\r\n");
  ASSERT_EQ(::chmod(QFile::encodeName(inProject(QStringLiteral("text.txt"))).constData(), 0750), 0);
  writeAndRecord(QStringLiteral("text.txt"), "after\r\n");
  // The user deleted a changed file: it is reported, not brought back.
  writeFile(inProject(QStringLiteral("gone.txt")), "was");
  writeAndRecord(QStringLiteral("gone.txt"), "changed");
  QFile::remove(inProject(QStringLiteral("gone.txt")));

  // The undo returns the paths it left alone; here only gone.txt.
  EXPECT_EQ(runTask(journal_->undo()), QStringList{QStringLiteral("gone.txt")});
  EXPECT_EQ(readBytes(inProject(QStringLiteral("image.bin"))), binary);
  EXPECT_FALSE(QFileInfo::exists(inProject(QStringLiteral("made/new.txt"))));
  EXPECT_EQ(readBytes(inProject(QStringLiteral("text.txt"))), QByteArray("before\r\n"));
  EXPECT_EQ(QFileInfo(inProject(QStringLiteral("text.txt"))).permissions() & QFileDevice::ExeOwner,
            QFileDevice::ExeOwner);
  EXPECT_FALSE(QFileInfo::exists(inProject(QStringLiteral("gone.txt"))));
  // Restored entries are marked; gone.txt gets no mark, so it stays open.
  EXPECT_EQ(stored()["files"]["image.bin"]["restored"], true);
  EXPECT_FALSE(stored()["files"]["gone.txt"].contains("restored"));

  // A second undo changes nothing and reports only what is still not undone.
  const auto snapshot = snapshotTree(projectRoot());
  // The marked entries are skipped, and gone.txt is reported again.
  EXPECT_EQ(runTask(journal_->undo()), QStringList{QStringLiteral("gone.txt")});
  EXPECT_EQ(snapshotTree(projectRoot()), snapshot);
  // No temporary files are left.
  EXPECT_EQ(QDir(projectRoot()).entryList(QDir::Files),
            (QStringList{QStringLiteral("image.bin"), QStringLiteral("text.txt")}));
}

// Each path here is left by the undo for its own reason: edited.txt no longer matches the reply's
// last write, conflict.txt is flagged, and became-folder is now a folder.
TEST_F(JournalTest, UndoLeavesFilesChangedSinceTheReplyAndConflicts) {
  writeFile(inProject(QStringLiteral("edited.txt")), "orig");
  writeAndRecord(QStringLiteral("edited.txt"), "reply");
  writeFile(inProject(QStringLiteral("edited.txt")), "user edit");
  writeFile(inProject(QStringLiteral("other.txt")), "orig");
  writeAndRecord(QStringLiteral("other.txt"), "reply");
  // Someone else wrote between two writes of the reply.
  writeFile(inProject(QStringLiteral("conflict.txt")), "orig");
  writeAndRecord(QStringLiteral("conflict.txt"), "reply 1");
  // The next record sees "someone" where the journal's after is "reply 1", and it sets conflict.
  writeFile(inProject(QStringLiteral("conflict.txt")), "someone");
  writeAndRecord(QStringLiteral("conflict.txt"), "reply 2");
  EXPECT_EQ(stored()["files"]["conflict.txt"]["conflict"], true);
  // A folder now stands where the reply wrote a file.
  writeAndRecord(QStringLiteral("became-folder"), "x");
  QFile::remove(inProject(QStringLiteral("became-folder")));
  QDir().mkpath(inProject(QStringLiteral("became-folder")));

  // Sorted because the order is not under test here.
  QStringList left = runTask(journal_->undo());
  left.sort();
  EXPECT_EQ(left, (QStringList{QStringLiteral("became-folder"), QStringLiteral("conflict.txt"),
                               QStringLiteral("edited.txt")}));
  EXPECT_EQ(readBytes(inProject(QStringLiteral("edited.txt"))), QByteArray("user edit"));
  EXPECT_EQ(readBytes(inProject(QStringLiteral("conflict.txt"))), QByteArray("reply 2"));
  EXPECT_EQ(readBytes(inProject(QStringLiteral("other.txt"))), QByteArray("orig"));
}

// index % 3 picks the folder, an odd index means the file existed before the reply, and index % 7
// == 0 means the user changed it afterwards. So index 7 keeps "user 7" and is reported, index 3
// gets "before 3" back, and index 4 is removed.
TEST_F(JournalTest, AnUndoOfHundredsOfFilesRestoresEachAndReportsTheChangedOnesInJournalOrder) {
  // More files than one flush batch holds, across folders: created, edited, and some of both
  // changed by the user since.
  QStringList changedSince;
  QStringList keys;
  for (int index = 0; index < 300; ++index) {
    // The number is padded to three digits, e.g. part1/file007.txt.
    const QString path = QStringLiteral("part%1/file%2.txt").arg(index % 3).arg(index, 3, 10, QLatin1Char('0'));
    QDir().mkpath(QFileInfo(inProject(path)).absolutePath());
    if (index % 2 == 1) writeFile(inProject(path), "before " + QByteArray::number(index));
    writeAndRecord(path, "after " + QByteArray::number(index));
    keys.append(path);
    if (index % 7 == 0) {
      writeFile(inProject(path), "user " + QByteArray::number(index));
      changedSince.append(path);
    }
  }
  // In the order the reply first wrote them, whichever batch restored their neighbours.
  const QStringList expected = changedSince;
  // The reported order is the order of the reply's first writes, across all three folders.
  EXPECT_EQ(runTask(journal_->undo()), expected);
  for (int index = 0; index < 300; ++index) {
    const QString path = inProject(keys[index]);
    if (index % 7 == 0) {
      EXPECT_EQ(readBytes(path), "user " + QByteArray::number(index)) << index;
    } else if (index % 2 == 1) {
      EXPECT_EQ(readBytes(path), "before " + QByteArray::number(index)) << index;
    } else {
      EXPECT_FALSE(QFileInfo::exists(path)) << index;
    }
  }
  // Nothing of ours is left beside the files, and a second undo finds all marked.
  for (int part = 0; part < 3; ++part) {
    for (const QString& name : QDir(inProject(QStringLiteral("part%1").arg(part))).entryList(QDir::Files | QDir::Hidden)) {
      EXPECT_FALSE(name.endsWith(QLatin1String(".tmp"))) << name.toStdString();
    }
  }
  // User-changed files are never marked, so a second undo reports the same list.
  EXPECT_EQ(runTask(journal_->undo()), expected);
}

// A missing journal fails with the expected message. A file that parses but is not an object, such
// as "[1, 2]", makes undo and change throw FormatFailure.
TEST_F(JournalTest, UndoWithoutAJournalOrWithABrokenOneFails) {
  const Outcome missing = outcomeOf([&]() -> QCoro::Task<QString> {
    co_await journal_->undo();
    co_return QString();
  });
  EXPECT_EQ(missing.text, QStringLiteral("原电脑缺少本轮文件记录"));
  writeFile(journal_->file(), "[1, 2]");
  EXPECT_THROW(runTask(journal_->undo()), FormatFailure);
  EXPECT_THROW(runTask(journal_->change(QStringLiteral("a.txt"))), FormatFailure);
}

// A link is mapped to the project file whose key it ends with, and the longest such key wins.
// "C:/work/proj/src/a.txt" ends with both "a.txt" and "src/a.txt" and gets src/a.txt.
// Percent-encoding is decoded first, and matching is case-sensitive.
TEST_F(JournalTest, LinkedChangesFindTheLongestMatchingKey) {
  writeAndRecord(QStringLiteral("a.txt"), "root a");
  writeAndRecord(QStringLiteral("src/a.txt"), "src a");
  writeAndRecord(QStringLiteral("docs/中 文.md"), "doc");
  auto linked = [&](const QString& link) { return runTask(journal_->linkedChange(link)); };
  EXPECT_EQ(linked(projectRoot() + QStringLiteral("/src/a.txt")), inProject(QStringLiteral("src/a.txt")));
  EXPECT_EQ(linked(QStringLiteral("C:/work/proj/src/a.txt")), inProject(QStringLiteral("src/a.txt")));
  EXPECT_EQ(linked(QStringLiteral("a.txt")), inProject(QStringLiteral("a.txt")));
  EXPECT_EQ(linked(QStringLiteral("docs/%E4%B8%AD%20%E6%96%87.md")), inProject(QStringLiteral("docs/中 文.md")));
  EXPECT_EQ(linked(QStringLiteral("xsrc/b.txt")), std::nullopt);
  EXPECT_EQ(linked(QStringLiteral("SRC/A.TXT")), std::nullopt);
  // A matched key whose file is gone fails with a message, while no match at all gives nullopt.
  QFile::remove(inProject(QStringLiteral("a.txt")));
  const Outcome gone = outcomeOf([&]() -> QCoro::Task<QString> {
    co_return (co_await journal_->linkedChange(QStringLiteral("a.txt"))).value_or(QString());
  });
  EXPECT_EQ(gone.text, QStringLiteral("文件不存在，可能已移动或删除"));
  // With no journal file, linkedChange gives nullopt rather than failing.
  FileChangeJournal none(base() + QStringLiteral("/none.json"));
  EXPECT_EQ(runTask(none.linkedChange(QStringLiteral("a.txt"))), std::nullopt);
}

// The tools call onWrite after each write. Because the file did not exist before, before is null,
// the patch shows only the final "newer" line as added, and the undo removes the file with nothing
// left to report.
TEST_F(JournalTest, TheToolsFeedTheJournalThroughOnWrite) {
  project_->setOnWrite([this](QString path, std::optional<QByteArray> before, QByteArray after) -> QCoro::Task<> {
    co_await journal_->record(project_->root(), path, before, after);
  });
  run(QStringLiteral("create_file"), args({{"path", "n.txt"}, {"text", "new\n"}}));
  read(QStringLiteral("n.txt"));
  run(QStringLiteral("edit_file"), args({{"path", "n.txt"}, {"before", "new"}, {"after", "newer"}}));
  const FileChangeSummary summary = runTask(journal_->change(QStringLiteral("n.txt")));
  EXPECT_EQ(summary.patch, QStringLiteral("@@ -1 +1 @@\n+newer\n"));
  EXPECT_EQ(stored()["files"]["n.txt"]["before"], Json());
  EXPECT_EQ(runTask(journal_->undo()), QStringList());
  EXPECT_FALSE(QFileInfo::exists(inProject(QStringLiteral("n.txt"))));
}

}  // namespace
}  // namespace halvex::projects::testing

namespace halvex::projects::testing {
namespace {

// The intent hook goes in before onWrite, so each tool write is saved as pending and is then
// closed by record.
class WriteAheadJournalTest : public JournalTest {
 protected:
  void SetUp() override {
    JournalTest::SetUp();
    project_->setWriteIntent(journal_->writeIntentFor(project_->root()));
    project_->setOnWrite([this](QString path, std::optional<QByteArray> before, QByteArray after) -> QCoro::Task<> {
      co_await journal_->record(project_->root(), path, before, after);
    });
  }
  // A write the process was killed in: its intent is on the disk, its completion never came.
  void intendOnly(const QString& path, std::optional<QByteArray> before, const QByteArray& after) {
    // A synchronous call that saves the intent and leaves it open.
    journal_->recordIntentNow(projectRoot(), path, before, after);
  }
};

// The intent hook is wrapped to look at the disk right after the intent is saved. At that point
// the pending entry is there and the file is not.
TEST_F(WriteAheadJournalTest, TheIntentIsOnTheDiskBeforeTheFileChanges) {
  const ProjectFiles::WriteIntent journaled = journal_->writeIntentFor(projectRoot());
  std::vector<std::string> seen;
  ProjectFiles::WriteIntent watched = journaled;
  // journaled is captured by value so the lambda keeps its own copy of the hooks.
  watched.intent = [&, journaled](QString path, std::optional<QByteArray> before, QByteArray after) -> QCoro::Task<> {
    co_await journaled.intent(path, before, after);
    const Json intent = stored()["pending"][path.toStdString()];
    seen.push_back(intent.dump() + (QFileInfo::exists(inProject(path)) ? " exists" : " absent"));
  };
  project_->setWriteIntent(watched);
  run(QStringLiteral("create_file"), args({{"path", "n.txt"}, {"text", "new"}}));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], R"({"before":null,"after":"bmV3"} absent)");
  // The completion closes it.
  EXPECT_FALSE(stored().contains("pending"));
  EXPECT_EQ(stored()["files"]["n.txt"]["after"], "bmV3");
}

// The wrapped intent writes "someone" after the intent is saved. The edit's last check then finds
// the file changed and fails, the intent is withdrawn, and the other writer's bytes stay. A create
// on an existing name fails before any intent is saved.
TEST_F(WriteAheadJournalTest, AWriteThatFailsWithdrawsItsIntentAndNoneIsMadeForAnExistingName) {
  writeFile(inProject(QStringLiteral("a.txt")), "one");
  read(QStringLiteral("a.txt"));
  // Another program changes the file after the intent: the last check refuses the edit.
  ProjectFiles::WriteIntent hooks = journal_->writeIntentFor(projectRoot());
  // Copied before hooks.intent is replaced; the lambda calls this copy, not itself.
  const ProjectFiles::OnWrite intend = hooks.intent;
  hooks.intent = [&, intend](QString path, std::optional<QByteArray> before, QByteArray after) -> QCoro::Task<> {
    co_await intend(path, before, after);
    writeFile(inProject(path), "someone");
  };
  project_->setWriteIntent(hooks);
  EXPECT_EQ(run(QStringLiteral("edit_file"), args({{"path", "a.txt"}, {"before", "one"}, {"after", "two"}})).text,
            QStringLiteral("文件已变化，请重新读取"));
  EXPECT_FALSE(stored().contains("pending"));
  EXPECT_EQ(readBytes(inProject(QStringLiteral("a.txt"))), QByteArray("someone"));

  EXPECT_TRUE(run(QStringLiteral("create_file"), args({{"path", "a.txt"}, {"text", "x"}})).failed);
  EXPECT_FALSE(stored().contains("pending"));
  EXPECT_EQ(runTask(journal_->undo()), QStringList());
  EXPECT_EQ(readBytes(inProject(QStringLiteral("a.txt"))), QByteArray("someone"));
}

// An open intent is settled by comparing the file with both sides. If the file holds the intent's
// before or its after, the file is taken back to the original from before the reply, or removed if
// the reply created it. Anything else, including a deleted file, is left as it is and reported.
TEST_F(WriteAheadJournalTest, UndoSettlesAnIntentWithoutCompletionByComparingTheFileWithBothSides) {
  struct Case {
    const char* description;
    std::optional<QByteArray> original;   // before the reply
    std::optional<QByteArray> completed;  // a completed write of the reply before the cut-off one
    QByteArray intended;
    std::optional<QByteArray> found;  // what the file holds when the undo comes
    bool undone;
    std::optional<QByteArray> afterUndo;
  };
  const Case cases[] = {
      {"created, killed before the file was made", std::nullopt, std::nullopt, "new", std::nullopt, true, std::nullopt},
      {"created, killed after", std::nullopt, std::nullopt, "new", QByteArray("new"), true, std::nullopt},
      {"edited, killed before the rename", QByteArray("v0"), std::nullopt, "v1", QByteArray("v0"), true,
       QByteArray("v0")},
      {"edited, killed after the rename", QByteArray("v0"), std::nullopt, "v1", QByteArray("v1"), true,
       QByteArray("v0")},
      {"second edit, killed before", QByteArray("v0"), QByteArray("v1"), "v2", QByteArray("v1"), true,
       QByteArray("v0")},
      {"second edit, killed after", QByteArray("v0"), QByteArray("v1"), "v2", QByteArray("v2"), true, QByteArray("v0")},
      {"changed by someone since", QByteArray("v0"), std::nullopt, "v1", QByteArray("user"), false, QByteArray("user")},
      {"created, then changed by someone", std::nullopt, std::nullopt, "new", QByteArray("user"), false,
       QByteArray("user")},
      {"deleted by someone since", QByteArray("v0"), std::nullopt, "v1", std::nullopt, false, std::nullopt},
  };
  int index = 0;
  for (const Case& c : cases) {
    const QString path = QStringLiteral("case-%1.txt").arg(index++);
    if (c.original) writeFile(inProject(path), *c.original);
    std::optional<QByteArray> before = c.original;
    // A completed write is recorded first, so the first before stays the original and the undo
    // goes back past it.
    if (c.completed) {
      journal_->recordNow(projectRoot(), path, before, *c.completed);
      before = c.completed;
    }
    intendOnly(path, before, c.intended);
    // A found value of nullopt means the file is absent when the undo comes.
    if (c.found) {
      writeFile(inProject(path), *c.found);
    } else {
      QFile::remove(inProject(path));
    }
  }
  const QStringList left = runTask(journal_->undo());
  index = 0;
  for (const Case& c : cases) {
    const QString path = QStringLiteral("case-%1.txt").arg(index++);
    EXPECT_EQ(!left.contains(path), c.undone) << c.description;
    EXPECT_EQ(readBytes(inProject(path)), c.afterUndo) << c.description;
  }
  EXPECT_FALSE(stored().contains("pending"));
}

// Here the intended write did reach the file, but its completion was never recorded.
TEST_F(WriteAheadJournalTest, AnIntentLeftByAFailedReadBackIsSettledByTheNextWrite) {
  writeFile(inProject(QStringLiteral("a.txt")), "v0");
  intendOnly(QStringLiteral("a.txt"), QByteArray("v0"), "v1");
  writeFile(inProject(QStringLiteral("a.txt")), "v1");
  // The same reply writes the file again: the open intent did happen, and the first before stays.
  intendOnly(QStringLiteral("a.txt"), QByteArray("v1"), "v2");
  // The next write of the same file settles the open intent as done, since the file holds its
  // after. The first before stays "v0", with no conflict and no pending left.
  journal_->recordNow(projectRoot(), QStringLiteral("a.txt"), QByteArray("v1"), "v2");
  EXPECT_EQ(stored()["files"]["a.txt"]["before"], QByteArray("v0").toBase64().toStdString());
  EXPECT_EQ(stored()["files"]["a.txt"]["conflict"], false);
  EXPECT_FALSE(stored().contains("pending"));
  // An intent under another root is refused, just as a record is.
  const Outcome refused = outcomeOf([&]() -> QCoro::Task<QString> {
    co_await journal_->recordIntent(outsideRoot(), QStringLiteral("a.txt"), std::nullopt, "x");
    co_return QString();
  });
  EXPECT_EQ(refused.text, QStringLiteral("项目目录已变更"));
}

}  // namespace
}  // namespace halvex::projects::testing
