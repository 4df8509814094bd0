/*
 * Pins down the halvex::paths helpers on Linux: lexical join and containment, the user folders
 * taken from the environment, private folder creation with owner-only modes, and
 * resolveExisting(), which follows links in the part of a path that exists. Folder tests work
 * inside a QTemporaryDir and read modes back with stat(), while environment tests set and unset
 * variables through ScopedEnvironment. The last test races a renaming thread against
 * resolveExisting() to check that a link vanishing mid-resolution never sends the result into the
 * working folder.
 */
#include "app/core/platform/paths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "app/core/platform/private_folder.h"
#include "tests/support/scoped_environment.h"

namespace halvex::paths {
namespace {

using halvex::testing::ScopedEnvironment;

TEST(PathsTest, JoinCleansLexicallyAndNeverLeavesForANewRoot) {
  struct Case {
    const char* base;
    const char* relative;
    const char* joined;
  };
  // The relative part is cleaned lexically and appended, and a leading slash does not make it
  // absolute. ".." stops at "/", so /home/u plus ../../../x gives /x. A relative base keeps the
  // ".." it cannot remove, so rel plus ../../x gives ../x, and an empty relative part returns the
  // base.
  const Case cases[] = {
      {"/home/u", "a/b", "/home/u/a/b"},
      {"/home/u/", "/a//b/", "/home/u/a/b"},
      {"/home/u", "./a/./b", "/home/u/a/b"},
      {"/home/u", "a/../b", "/home/u/b"},
      {"/home/u", "../../../x", "/x"},
      {"/", "..", "/"},
      {"rel", "../../x", "../x"},
      {"", "a/b/..", "a"},
      {"/home/u", "", "/home/u"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(join(QString::fromUtf8(c.base), QString::fromUtf8(c.relative)), QString::fromUtf8(c.joined))
        << c.base << " + " << c.relative;
  }
  // join takes more than two parts and joins them in order.
  EXPECT_EQ(join(QStringLiteral("/a"), QStringLiteral("b"), QStringLiteral("c.txt")), QStringLiteral("/a/b/c.txt"));
}

TEST(PathsTest, ContainmentIsLexicalAndCaseSensitiveOnLinux) {
  struct Case {
    const char* root;
    const char* path;
    bool inside;
  };
  // Both sides are cleaned before comparing: /p/a/../b is inside /p while /p/../q is not. /pq
  // shares text but not a whole component, a relative path is never inside an absolute root, and
  // an empty root contains nothing.
  const Case cases[] = {
      {"/p", "/p", true},
      {"/p/", "/p/a/b", true},
      {"/p", "/p/a/../b", true},
      {"/p", "/p/../q", false},
      {"/p", "/pq/a", false},  // a shared prefix of text is not containment
      {"/p", "/P/a", false},
      {"/", "/anything", true},
      {"/p", "p/a", false},
      {".", "a/b", true},
      {".", "../a", false},
      {"", "/p", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isInside(QString::fromUtf8(c.root), QString::fromUtf8(c.path)), c.inside) << c.root << " ? " << c.path;
  }
  // Here paths compare case-sensitively with / as separator; samePath cleans both sides, so
  // doubled or trailing slashes and "." don't matter, but case does.
  EXPECT_EQ(caseRule(), CaseRule::Sensitive);
  EXPECT_EQ(separator(), QLatin1Char('/'));
  EXPECT_TRUE(samePath(QStringLiteral("/a/./b/"), QStringLiteral("/a//b")));
  EXPECT_FALSE(samePath(QStringLiteral("/a/B"), QStringLiteral("/a/b")));
}

TEST(PathsTest, KnownFoldersFollowTheEnvironment) {
  {
    // When set, LOCALAPPDATA and USERPROFILE are used after cleaning, and appSupport() is the
    // local folder plus Halvex.
    ScopedEnvironment local("LOCALAPPDATA", QStringLiteral("/tmp/local//app"));
    ScopedEnvironment profile("USERPROFILE", QStringLiteral("/tmp/profile"));
    EXPECT_EQ(localAppData(), QStringLiteral("/tmp/local/app"));
    EXPECT_EQ(userProfile(), QStringLiteral("/tmp/profile"));
    EXPECT_EQ(appSupport(), QStringLiteral("/tmp/local/app/Halvex"));
  }
  // With those two unset, HOME and the XDG variables decide the folders.
  ScopedEnvironment local("LOCALAPPDATA", std::nullopt);
  ScopedEnvironment profile("USERPROFILE", std::nullopt);
  ScopedEnvironment home("HOME", QStringLiteral("/tmp/home"));
  {
    ScopedEnvironment data("XDG_DATA_HOME", std::nullopt);
    ScopedEnvironment cache("XDG_CACHE_HOME", std::nullopt);
    // Without XDG variables the defaults under HOME are used.
    EXPECT_EQ(userProfile(), QStringLiteral("/tmp/home"));
    EXPECT_EQ(localAppData(), QStringLiteral("/tmp/home/.local/share"));
    EXPECT_EQ(userCache(), QStringLiteral("/tmp/home/.cache"));
  }
  {
    ScopedEnvironment data("XDG_DATA_HOME", QStringLiteral("/tmp/data"));
    ScopedEnvironment cache("XDG_CACHE_HOME", QStringLiteral("relative/cache"));  // ignored: not absolute
    EXPECT_EQ(localAppData(), QStringLiteral("/tmp/data"));
    EXPECT_EQ(userCache(), QStringLiteral("/tmp/home/.cache"));
  }
}

TEST(PathsTest, RuntimeFolderRefusesAFolderOthersCanEnter) {
  QTemporaryDir scratch;
  ASSERT_TRUE(scratch.isValid());
  const QString shared = scratch.filePath(QStringLiteral("shared"));
  ASSERT_TRUE(QDir().mkdir(shared));
  ::chmod(QFile::encodeName(shared).constData(), 0755);
  // XDG_RUNTIME_DIR points at the 0755 folder, and XDG_CACHE_HOME at a folder that does not exist
  // yet.
  ScopedEnvironment runtime("XDG_RUNTIME_DIR", shared);
  ScopedEnvironment cache("XDG_CACHE_HOME", scratch.filePath(QStringLiteral("cache")));

  // A runtime folder others can enter is passed over for XDG_CACHE_HOME/Halvex/run, created with
  // mode 0700.
  const QString folder = runtimeFolder();
  EXPECT_EQ(folder, scratch.filePath(QStringLiteral("cache/Halvex/run")));
  struct stat info {};
  ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  ::chmod(QFile::encodeName(shared).constData(), 0700);
  // Once the runtime folder is owner-only it is used as it is.
  EXPECT_EQ(runtimeFolder(), shared);
}

TEST(PathsTest, PrivateFolderCreatesOnlyMissingFoldersAsPrivate) {
  QTemporaryDir scratch;
  ASSERT_TRUE(scratch.isValid());
  const QString existing = scratch.filePath(QStringLiteral("open"));
  ASSERT_TRUE(QDir().mkdir(existing));
  ::chmod(QFile::encodeName(existing).constData(), 0755);

  // Creates a and a/b, each 0700, and leaves the existing 0755 parent unchanged.
  makePrivateFolder(existing + QStringLiteral("/a/b"));
  struct stat info {};
  for (const QString& created : {existing + QStringLiteral("/a"), existing + QStringLiteral("/a/b")}) {
    ASSERT_EQ(::stat(QFile::encodeName(created).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u) << created.toStdString();
  }
  ASSERT_EQ(::stat(QFile::encodeName(existing).constData(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);

  QFile file(existing + QStringLiteral("/plain"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  // A regular file in the way makes creation throw std::system_error.
  EXPECT_THROW(makePrivateFolder(existing + QStringLiteral("/plain/x")), std::system_error);
}

// The folders of a web engine's profile: made private even when they existed wider, and refused
// when they are a link (to a folder that may be someone else's).
TEST(PathsTest, AnOwnPrivateFolderIsMadeOwnerOnlyAndALinkIsRefused) {
  QTemporaryDir scratch;
  ASSERT_TRUE(scratch.isValid());
  const QString wide = scratch.filePath(QStringLiteral("wide"));
  ASSERT_TRUE(QDir().mkdir(wide));
  ::chmod(QFile::encodeName(wide).constData(), 0755);
  // An existing 0755 folder is tightened to 0700 and then counts as the user's own.
  makeOwnPrivateFolder(wide);
  struct stat info {};
  ASSERT_EQ(::stat(QFile::encodeName(wide).constData(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_TRUE(isOwnFolder(wide));

  const QString link = scratch.filePath(QStringLiteral("link"));
  ASSERT_TRUE(QFile::link(wide, link));
  // A symbolic link is never accepted, even one to the user's own private folder, and making it
  // private throws; a missing path is not an own folder either.
  EXPECT_FALSE(isOwnFolder(link));
  EXPECT_THROW(makeOwnPrivateFolder(link), std::runtime_error);
  EXPECT_FALSE(isOwnFolder(scratch.filePath(QStringLiteral("missing"))));
}

TEST(PathsTest, ResolveExistingFollowsLinksOfTheExistingPrefix) {
  QTemporaryDir scratch;
  ASSERT_TRUE(scratch.isValid());
  // Expected values are built from the canonical temporary path so they match the fully resolved
  // results.
  const QString root = QDir(scratch.path()).canonicalPath();
  ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/project")));
  ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/outside/deep")));
  // project/escape links out of the project, and project/dangling links to a path that does not
  // exist.
  ASSERT_TRUE(QFile::link(root + QStringLiteral("/outside"), root + QStringLiteral("/project/escape")));
  ASSERT_TRUE(QFile::link(root + QStringLiteral("/outside/missing"), root + QStringLiteral("/project/dangling")));

  const QString project = root + QStringLiteral("/project");
  // Nothing below project exists, so the missing tail is appended unchanged.
  EXPECT_EQ(resolveExisting(project + QStringLiteral("/new/file.txt")), project + QStringLiteral("/new/file.txt"));
  EXPECT_EQ(resolveExisting(project + QStringLiteral("/escape/deep/x")), root + QStringLiteral("/outside/deep/x"));
  // ".." after a link goes to the link target's parent, as the file system would.
  EXPECT_EQ(resolveExisting(project + QStringLiteral("/escape/deep/../../x")), root + QStringLiteral("/x"));
  // After a missing part, ".." returns to real entries and their links count again.
  EXPECT_EQ(resolveExisting(project + QStringLiteral("/nothing/../escape/y")), root + QStringLiteral("/outside/y"));
  // A dangling link is still followed to its target, with the rest appended.
  EXPECT_EQ(resolveExisting(project + QStringLiteral("/dangling/z")), root + QStringLiteral("/outside/missing/z"));
  // A link can carry a path out of the project even when its text stays inside, so containment
  // must be checked on the resolved path.
  EXPECT_FALSE(isInside(project, resolveExisting(project + QStringLiteral("/escape/f"))));
}

// A link renamed away while it is resolved is at worst missing: its target, no longer readable,
// must never resolve against the working folder.
TEST(PathsTest, ALinkRenamedAwayWhileResolvedNeverLeadsToTheWorkingFolder) {
  QTemporaryDir scratch;
  ASSERT_TRUE(scratch.isValid());
  const QString root = QDir(scratch.path()).canonicalPath();
  ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/target")));
  ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/working")));
  const QString link = root + QStringLiteral("/link");
  const QString away = root + QStringLiteral("/link-away");
  ASSERT_TRUE(QFile::link(root + QStringLiteral("/target"), link));
  const QString previous = QDir::currentPath();
  // Moving the working folder to root/working makes any result resolved against it differ from
  // both allowed answers.
  ASSERT_TRUE(QDir::setCurrent(root + QStringLiteral("/working")));

  std::atomic<bool> stop{false};
  std::atomic<int> swaps{0};
  // Renames the link away and back in a loop, so some resolutions find it missing and others find
  // it in place.
  std::thread renamer([&] {
    while (!stop.load()) {
      ::rename(QFile::encodeName(link).constData(), QFile::encodeName(away).constData());
      ::rename(QFile::encodeName(away).constData(), QFile::encodeName(link).constData());
      ++swaps;
    }
  });
  constexpr int kTries = 20000;
  int elsewhere = 0;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    const QString resolved = resolveExisting(link);
    // Only two answers are allowed: the target when the link was read, or the link path unchanged
    // when it was missing.
    if (resolved != root + QStringLiteral("/target") && resolved != link) ++elsewhere;
  }
  stop = true;
  renamer.join();
  QDir::setCurrent(previous);
  // Checks that the renamer actually ran, so a count of zero wrong answers means something.
  ASSERT_GT(swaps.load(), 0);
  EXPECT_EQ(elsewhere, 0) << "of " << kTries;
}

}  // namespace
}  // namespace halvex::paths
