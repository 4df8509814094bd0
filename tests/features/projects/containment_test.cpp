// The project root is held for the whole run and every folder is reached from it without
// following links: a root swapped for a link, a folder moved out in the middle of a write and a
// hard link to an outside file are each met by a test here, on the kernel's beneath-only
// resolution and on the folder-by-folder walk that older kernels use. Also the temporary files:
// unnamed while they are written, and the leftovers of a killed writer swept by the next write.

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <atomic>
#include <thread>

#include "app/features/projects/contained_folder.h"
#include "app/features/projects/file_change_journal.h"
#include "app/features/projects/project_files.h"
#include "tests/features/projects/project_fixture.h"

namespace halvex::projects::testing {
namespace {

const QString kOutside = QStringLiteral("路径超出工作目录");

int renameEntry(const QString& from, const QString& to) {
  return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData());
}

using RootLinkTest = ProjectFixture;

// Each test runs once on the kernel's resolution and once on the walk.
class ContainmentTest : public ProjectFixture, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    ContainedFolder::setKernelResolution(GetParam());
    ProjectFixture::SetUp();
  }
  void TearDown() override { ContainedFolder::setKernelResolution(true); }

  QString messageOf(const std::function<void()>& work) {
    try {
      work();
    } catch (const LocalFailure& failure) {
      return failure.message();
    }
    return QStringLiteral("(no failure)");
  }
};

TEST_P(ContainmentTest, ARootSwappedForALinkDuringTheRunLeadsNowhereOutside) {
  writeFile(inProject(QStringLiteral("data.txt")), "INSIDE");
  writeFile(outside(QStringLiteral("data.txt")), "OUTSIDE");
  // The run has begun: its root is open.
  ASSERT_FALSE(read(QStringLiteral("data.txt")).failed);

  std::atomic<bool> stop{false};
  std::atomic<int> swaps{0};
  const QString away = base() + QStringLiteral("/project-away");
  std::thread swapper([&] {
    while (!stop.load()) {
      renameEntry(projectRoot(), away);
      ::symlink(QFile::encodeName(outsideRoot()).constData(), QFile::encodeName(projectRoot()).constData());
      std::this_thread::yield();
      ::unlink(QFile::encodeName(projectRoot()).constData());
      renameEntry(away, projectRoot());
      ++swaps;
    }
  });
  constexpr int kRounds = 300;
  int outsideReads = 0;
  int failedSteps = 0;
  for (int round = 0; round < kRounds; ++round) {
    const Outcome read = this->read(QStringLiteral("data.txt"));
    if (read.text.contains(QLatin1String("OUTSIDE"))) ++outsideReads;
    const Outcome created =
        run(QStringLiteral("create_file"), args({{"path", "new-" + std::to_string(round) + ".txt"}, {"text", "x"}}));
    failedSteps += read.failed + created.failed;
  }
  stop = true;
  swapper.join();
  ASSERT_GT(swaps.load(), 0);
  EXPECT_EQ(outsideReads, 0);
  // The held root never went anywhere: every step worked in it.
  EXPECT_EQ(failedSteps, 0);
  EXPECT_EQ(QDir(outsideRoot()).entryList(QDir::Files), QStringList{QStringLiteral("data.txt")});
  EXPECT_EQ(QDir(projectRoot()).entryList(QDir::Files).size(), kRounds + 1);
  RecordProperty("swaps", swaps.load());
}

TEST_P(ContainmentTest, AFolderMovedOutBeforeTheRenameKeepsTheWriteInside) {
  writeFile(inProject(QStringLiteral("sub/f.txt")), "OLD");
  const ContainedFolder root = ContainedFolder::open(projectRoot());
  const ContainedFolder sub = root.openFolder({QStringLiteral("sub")});
  const QString movedTo = outside(QStringLiteral("sub"));
  EXPECT_EQ(messageOf([&] {
              sub.replaceFile(QStringLiteral("f.txt"), "NEW",
                              [&] { ASSERT_EQ(renameEntry(inProject(QStringLiteral("sub")), movedTo), 0); });
            }),
            kOutside);
  EXPECT_EQ(readBytes(movedTo + QStringLiteral("/f.txt")), QByteArray("OLD"));
  EXPECT_EQ(messageOf([&] { sub.createFile(QStringLiteral("g.txt"), "NEW"); }), kOutside);
  EXPECT_EQ(QDir(movedTo).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("f.txt")});

  // Another folder of the same name in its place is not the folder that was opened.
  QDir().mkpath(inProject(QStringLiteral("sub")));
  EXPECT_EQ(messageOf([&] { sub.createFile(QStringLiteral("g.txt"), "NEW"); }), kOutside);
  // Back in its place, it is written again.
  QDir().rmdir(inProject(QStringLiteral("sub")));
  ASSERT_EQ(renameEntry(movedTo, inProject(QStringLiteral("sub"))), 0);
  sub.replaceFile(QStringLiteral("f.txt"), "NEW");
  EXPECT_EQ(readBytes(inProject(QStringLiteral("sub/f.txt"))), QByteArray("NEW"));
}

TEST_P(ContainmentTest, NoWriteThatStartsAfterItsFolderMovedOutSucceeds) {
  QDir().mkpath(inProject(QStringLiteral("sub")));
  const ContainedFolder root = ContainedFolder::open(projectRoot());
  const QString movedTo = outside(QStringLiteral("sub"));
  constexpr int kRounds = 150;
  int inFlightWritten = 0;
  int inFlightRefused = 0;
  for (int round = 0; round < kRounds; ++round) {
    const ContainedFolder sub = root.openFolder({QStringLiteral("sub")});
    std::atomic<bool> moved{false};
    std::thread mover([&] {
      std::this_thread::sleep_for(std::chrono::microseconds(round * 7 % 400));
      ASSERT_EQ(renameEntry(inProject(QStringLiteral("sub")), movedTo), 0);
      moved = true;
    });
    for (int write = 0;; ++write) {
      const bool startedAfterTheMove = moved.load();
      const QByteArray content = "round " + QByteArray::number(round) + " write " + QByteArray::number(write);
      const QString message = messageOf([&] { sub.replaceFile(QStringLiteral("f.txt"), content); });
      if (startedAfterTheMove) {
        EXPECT_EQ(message, kOutside) << "round " << round;
        break;
      }
      if (message == kOutside) {
        ++inFlightRefused;
      } else {
        EXPECT_EQ(message, QStringLiteral("(no failure)"));
        ++inFlightWritten;
      }
    }
    mover.join();
    // Never half a write, never a temporary file left beside it.
    EXPECT_TRUE(readBytes(movedTo + QStringLiteral("/f.txt")).value_or("round").startsWith("round"));
    for (const QString& name : QDir(movedTo).entryList(QDir::Files | QDir::Hidden)) {
      EXPECT_EQ(name, QStringLiteral("f.txt"));
    }
    ASSERT_EQ(renameEntry(movedTo, inProject(QStringLiteral("sub"))), 0);
  }
  RecordProperty("inFlightWritten", inFlightWritten);
  RecordProperty("inFlightRefused", inFlightRefused);
}

// The folder moved out in the instant between a create's last check and the naming of its file:
// the name that landed outside is taken back and the create fails, as one a moment later would.
TEST_P(ContainmentTest, AFolderMovedOutJustBeforeTheNamingKeepsNoNewFileOutside) {
  QDir().mkpath(inProject(QStringLiteral("sub")));
  const ContainedFolder root = ContainedFolder::open(projectRoot());
  const ContainedFolder sub = root.openFolder({QStringLiteral("sub")});
  const QString movedTo = outside(QStringLiteral("sub"));
  ContainedFolder::setBeforeNamingForTests([&] { ASSERT_EQ(renameEntry(inProject(QStringLiteral("sub")), movedTo), 0); });
  const QString message = messageOf([&] { sub.createFile(QStringLiteral("new.txt"), "NEW"); });
  ContainedFolder::setBeforeNamingForTests({});
  EXPECT_EQ(message, kOutside);
  EXPECT_EQ(QDir(movedTo).entryList(QDir::Files | QDir::Hidden), QStringList());
}

TEST_P(ContainmentTest, ALinkOnTheWayToARootIsRefused) {
  link(projectRoot(), base() + QStringLiteral("/root-link"));
  EXPECT_EQ(messageOf([&] { ContainedFolder::open(base() + QStringLiteral("/root-link")); }),
            QStringLiteral("路径包含链接"));
  EXPECT_EQ(messageOf([&] { ContainedFolder::open(base() + QStringLiteral("/root-link/sub")); }),
            QStringLiteral("路径包含链接"));
  // A root deleted and made again is the new folder (the conversation's default folder).
  ASSERT_FALSE(run(QStringLiteral("create_file"), args({{"path", "a.txt"}, {"text", "1"}})).failed);
  QDir(projectRoot()).removeRecursively();
  QDir().mkpath(projectRoot());
  ASSERT_FALSE(run(QStringLiteral("create_file"), args({{"path", "a.txt"}, {"text", "2"}})).failed);
  EXPECT_EQ(readBytes(inProject(QStringLiteral("a.txt"))), QByteArray("2"));
}

// A root that is itself a link (a project folder reached through a link the user made), renamed
// away and back by the run's own commands while runs open it: each run opens the folder the link
// names at that moment or fails, and never works in the process's working folder.
TEST_F(RootLinkTest, ARootLinkRenamedAwayNeverSendsARunToTheWorkingFolder) {
  const QString link = base() + QStringLiteral("/root-link");
  const QString away = base() + QStringLiteral("/root-link-away");
  this->link(projectRoot(), link);
  const QString working = base() + QStringLiteral("/working");
  ASSERT_TRUE(QDir().mkpath(working));
  const QString previous = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(working));

  std::atomic<bool> stop{false};
  std::atomic<int> swaps{0};
  std::thread renamer([&] {
    while (!stop.load()) {
      renameEntry(link, away);
      renameEntry(away, link);
      ++swaps;
    }
  });
  constexpr int kRuns = 3000;
  int elsewhere = 0;
  int opened = 0;
  for (int attempt = 0; attempt < kRuns; ++attempt) {
    ProjectFiles files(link);
    const Outcome root = outcomeOf([&] { return files.resolvedRoot(); });
    if (root.failed) continue;
    ++opened;
    if (root.text != projectRoot()) ++elsewhere;
  }
  stop = true;
  renamer.join();
  ASSERT_GT(swaps.load(), 0);
  ASSERT_GT(opened, 0);
  EXPECT_EQ(elsewhere, 0) << "of " << opened << " opened roots";
  EXPECT_TRUE(QDir(working).isEmpty());
  // A root given as an empty or relative path names no folder of its own, even where the working
  // folder holds one of that name.
  ASSERT_TRUE(QDir::setCurrent(base()));
  for (const QString& root : {QString(), QStringLiteral("project")}) {
    ProjectFiles files(root);
    EXPECT_TRUE(outcomeOf([&] { return files.resolvedRoot(); }).failed) << root.toStdString();
  }
  QDir::setCurrent(previous);
}

INSTANTIATE_TEST_SUITE_P(Resolution, ContainmentTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("Kernel") : std::string("Walk");
                         });

using TemporaryFilesTest = ProjectFixture;

TEST_F(TemporaryFilesTest, NewContentHasNoNameUntilItsRename) {
  writeFile(inProject(QStringLiteral("f.txt")), "old");
  const ContainedFolder root = ContainedFolder::open(projectRoot());
  QStringList namesAtTheLastCheck;
  root.replaceFile(QStringLiteral("f.txt"), "new",
                   [&] { namesAtTheLastCheck = QDir(projectRoot()).entryList(QDir::Files | QDir::Hidden); });
  EXPECT_EQ(namesAtTheLastCheck, QStringList{QStringLiteral("f.txt")});
  EXPECT_EQ(readBytes(inProject(QStringLiteral("f.txt"))), QByteArray("new"));
}

TEST_F(TemporaryFilesTest, TheNextWriteIntoAFolderRemovesOnlyOurUnheldLeftovers) {
  const char* leftovers[] = {"a.txt.halvex-123.tmp", "b.md.halvex-2147483646.tmp", "c.halvex-0.tmp"};
  const char* kept[] = {"notes.tmp",     "a.halvex-01.tmp", "a.halvex-2147483647.tmp",
                        ".halvex-5.tmp", "a.halvex-.tmp",   "held.txt.halvex-77.tmp"};
  for (const char* name : leftovers) writeFile(inProject(QStringLiteral("sub/") + QLatin1String(name)), "cut off");
  for (const char* name : kept) writeFile(inProject(QStringLiteral("sub/") + QLatin1String(name)), "keep");
  // A writer still at work holds its temporary file.
  QFile held(inProject(QStringLiteral("sub/held.txt.halvex-77.tmp")));
  ASSERT_TRUE(held.open(QIODevice::ReadOnly));
  ASSERT_EQ(::flock(held.handle(), LOCK_EX | LOCK_NB), 0);
  // Another folder's leftovers wait for a write there.
  writeFile(inProject(QStringLiteral("elsewhere.txt.halvex-9.tmp")), "cut off");

  ASSERT_FALSE(run(QStringLiteral("create_file"), args({{"path", "sub/new.txt"}, {"text", "x"}})).failed);
  QStringList expected{QStringLiteral("new.txt")};
  for (const char* name : kept) expected.append(QLatin1String(name));
  expected.sort();
  EXPECT_EQ(QDir(inProject(QStringLiteral("sub"))).entryList(QDir::Files | QDir::Hidden, QDir::Name), expected);
  EXPECT_TRUE(QFileInfo::exists(inProject(QStringLiteral("elsewhere.txt.halvex-9.tmp"))));
}

TEST_F(TemporaryFilesTest, TheJournalsNextRunRemovesItsCutOffSaves) {
  FileChangeJournal journal(base() + QStringLiteral("/journals/reply.json"));
  writeFile(base() + QStringLiteral("/journals/reply.json.12345.tmp"), "{\"root\":");
  writeFile(base() + QStringLiteral("/journals/other.json.7.tmp"), "{");
  writeFile(base() + QStringLiteral("/journals/reply.json.steps"), "{}\n");
  journal.recordNow(projectRoot(), QStringLiteral("a.txt"), std::nullopt, "a");
  EXPECT_EQ(QDir(base() + QStringLiteral("/journals")).entryList(QDir::Files),
            (QStringList{QStringLiteral("reply.json"), QStringLiteral("reply.json.steps")}));
}

}  // namespace
}  // namespace halvex::projects::testing
