/*
 * Tests the path rules of ProjectFiles: how a relative path resolves under the project root, which
 * segments are refused, how links and the root itself are handled, which reads need no approval,
 * how reply links become paths and entries, and where default project and tool cache folders go.
 * PathRulesTest wraps resolve in outcomeOf, so a success carries the resolved absolute path as its
 * text and a refusal carries the message. The plain TEST cases call static functions of
 * ProjectFiles and need no project. Errors from the file system itself are expected as thrown
 * FileSystemFailure rather than as outcome text.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include "app/core/api/local_failure.h"
#include "app/features/projects/file_system_failure.h"
#include "app/features/projects/project_files.h"
#include "tests/features/projects/project_fixture.h"

namespace halvex::projects::testing {
namespace {

class PathRulesTest : public ProjectFixture {
 protected:
  // directory marks a path that names a folder; only then is "." accepted, as the last check of
  // the next test shows.
  Outcome resolve(const QString& path, bool directory = false) {
    return outcomeOf([&] { return project_->resolve(path, directory); });
  }
};

TEST_F(PathRulesTest, RelativePathsResolveBelowTheResolvedRootWithEitherSlash) {
  EXPECT_EQ(resolve(QStringLiteral("src/app.js")).text, inProject(QStringLiteral("src/app.js")));
  EXPECT_EQ(resolve(QStringLiteral("src\\app.js")).text, inProject(QStringLiteral("src/app.js")));
  // Folders on the way need not exist yet; resolving does not create or require them.
  EXPECT_EQ(resolve(QStringLiteral("not/yet/there.txt")).text, inProject(QStringLiteral("not/yet/there.txt")));
  EXPECT_EQ(resolve(QStringLiteral("."), /*directory=*/true).text, projectRoot());
  // Accepted names show the rules look at whole segments: a leading dot other than .git, an inner
  // space, and full-width characters inside a name are all allowed.
  for (const char* allowed :
       {".gitignore", ".env", "console.log", "a b/c", "会议纪要：第一季度.md", "x．txt", "问题？.md", "ｇｉｔ"}) {
    const Outcome outcome = resolve(QString::fromUtf8(allowed));
    EXPECT_FALSE(outcome.failed) << allowed << ": " << outcome.text.toStdString();
  }
}

TEST_F(PathRulesTest, MalformedSegmentsAreRefusedAsNotRelative) {
  // Refused: empty, absolute, doubled or trailing slashes, "." and "..", a segment ending in a dot
  // or space, reserved characters and device names such as nul, Com1.txt and aux.h, and look-alike
  // dots and slashes; "a．" is refused while "x．txt" is accepted because the full-width dot is at
  // the end.
  const char* refused[] = {
      "", "/src", "C:/src", "src//a", "src/", ".", "..", "a/../b", "a./b", "a /b", ".GIT/config", "a<b", "a>b", "a\"b",
      "a|b", "a?b", "a*b", "tab\there", "nul", "Com1.txt", "LPT³", "conin$", "aux.h", "．．/x", "a／b", "a∕b", "‥",
      // What a normalising file system would take for .git or a device name.
      "．git/config", ".ｇｉｔ", "src/．ＧＩＴ", "․git", "ｎｕｌ", "ＣＯＮ.txt", "ｃｏｍ１", "a．"};
  for (const char* path : refused) {
    const Outcome outcome = resolve(QString::fromUtf8(path));
    EXPECT_TRUE(outcome.failed) << path;
    EXPECT_EQ(outcome.text, QStringLiteral("需要项目内的相对路径")) << path;
  }
  // The project root itself is a folder path only.
  EXPECT_EQ(resolve(QStringLiteral(".")).text, QStringLiteral("需要项目内的相对路径"));
}

// Any link on the way is refused, the last segment included, even when it points back into the
// project.
TEST_F(PathRulesTest, ALinkOnTheWayIsRefusedEvenWhenItPointsInside) {
  QDir().mkpath(inProject(QStringLiteral("real")));
  link(inProject(QStringLiteral("real")), inProject(QStringLiteral("alias")));
  EXPECT_EQ(resolve(QStringLiteral("alias/a.txt")).text, QStringLiteral("路径包含链接"));
  EXPECT_EQ(resolve(QStringLiteral("alias")).text, QStringLiteral("路径包含链接"));
}

// The link at the root is resolved to the real root, so the result names the real project folder,
// not root-link.
TEST_F(PathRulesTest, ARootThatIsALinkIsFollowedOnce) {
  link(projectRoot(), base() + QStringLiteral("/root-link"));
  ProjectFiles viaLink(base() + QStringLiteral("/root-link"));
  EXPECT_EQ(runTask(viaLink.resolve(QStringLiteral("a.txt"))), inProject(QStringLiteral("a.txt")));
}

// A missing root is thrown as FileSystemFailure, not reported as a path refusal.
TEST_F(PathRulesTest, AMissingRootIsTheFileSystemsError) {
  ProjectFiles missing(base() + QStringLiteral("/nothing"));
  EXPECT_THROW(runTask(missing.resolve(QStringLiteral("a.txt"))), FileSystemFailure);
}

TEST(PathRulesReadOnlyTest, ReadsWithoutApprovalFollowTheTable) {
  struct Case {
    const char* action;
    const char* path;
    bool allowed;
  };
  // Reads without approval are limited to reading, listing and searching; names such as .env,
  // secrets, csv, Makefile, .git or password are refused, as are write actions and malformed
  // paths; "." is allowed for list and search only.
  const Case cases[] = {
      {"read_file", "README", true},
      {"read_file", "docs/License", true},
      {"list_files", ".", true},
      {"search_project", ".", true},
      {"search_project", "src", true},
      {"read_file", "src/app.tsx", true},
      {"read_file", "notes.TXT", true},
      {"read_file", "src/.env", false},
      {"read_file", "config/secrets.json", false},
      {"read_file", "data.csv", false},
      {"read_file", ".", false},
      {"read_file", "Makefile", false},
      {"list_files", ".git", false},
      {"list_files", "my-Password-store", false},
      {"read_file", "a//b.md", false},
      {"create_file", "a.txt", false},
      {"edit_file", "README", false},
      {"read_file", "credentials\\x.md", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProjectFiles::canReadWithoutApproval(QString::fromUtf8(c.action), QString::fromUtf8(c.path)), c.allowed)
        << c.action << " " << c.path;
  }
}

TEST(PathRulesLinkTest, LinksAreNormalisedToPaths) {
  struct Case {
    const char* link;
    const char* path;
  };
  // linkPath drops the file scheme, a slash before a drive letter, line and column suffixes,
  // fragments, queries and surrounding spaces, turns backslashes into slashes and decodes percent
  // escapes, UTF-8 included.
  const Case cases[] = {
      {"file:///C:/proj/a.md", "C:/proj/a.md"},
      {"src/a%20b.md#top", "src/a b.md"},
      {"/C:/x/y.txt:10", "C:/x/y.txt"},
      {"src/main.c:12:3", "src/main.c"},
      {"  src\\lib\\x.h?raw=1  ", "src/lib/x.h"},
      {"file:///home/u/proj/a%E4%B8%AD.md", "/home/u/proj/a中.md"},
      {"docs/%E4%B8%AD%E6%96%87.md", "docs/中文.md"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProjectFiles::linkPath(QString::fromUtf8(c.link)), QString::fromUtf8(c.path)) << c.link;
  }
  // ADD_FAILURE is reached only if linkPath returns instead of throwing for a link with a host.
  try {
    ProjectFiles::linkPath(QStringLiteral("file://server/share/a.md"));
    ADD_FAILURE() << "a link with a host was accepted";
  } catch (const LocalFailure& failure) {
    EXPECT_EQ(failure.message(), QStringLiteral("链接不在当前项目内"));
  }
}

TEST_F(PathRulesTest, LinkedEntriesAreFoundInsideTheProjectOnly) {
  writeFile(inProject(QStringLiteral("report.md")), "r");
  QDir().mkpath(inProject(QStringLiteral("docs")));
  auto entry = [&](const QString& link) { return outcomeOf([&] { return project_->linkedFile(link); }); };
  EXPECT_EQ(entry(QStringLiteral("sandbox:/mnt/data/report.md")).text, inProject(QStringLiteral("report.md")));
  EXPECT_EQ(entry(QStringLiteral("/report.md")).text, inProject(QStringLiteral("report.md")));
  EXPECT_EQ(entry(QStringLiteral("./report.md")).text, inProject(QStringLiteral("report.md")));
  EXPECT_EQ(entry(inProject(QStringLiteral("report.md"))).text, inProject(QStringLiteral("report.md")));
  EXPECT_EQ(entry(QStringLiteral("file://") + inProject(QStringLiteral("report.md"))).text,
            inProject(QStringLiteral("report.md")));
  EXPECT_EQ(entry(QStringLiteral("/other/report.md")).text,
            QStringLiteral("文件链接指向当前项目以外的位置，请核对会话的项目目录"));
  // root plus "-other" begins with the root's text but is a sibling folder, so containment is
  // tested by path segment, not by string prefix.
  EXPECT_EQ(entry(projectRoot() + QStringLiteral("-other/report.md")).text,
            QStringLiteral("文件链接指向当前项目以外的位置，请核对会话的项目目录"));
  EXPECT_EQ(entry(QStringLiteral("missing.md")).text, QStringLiteral("文件不存在，可能已移动或删除"));
  // linkedFile refuses a folder, while linkedEntry accepts it and reports isFolder.
  EXPECT_EQ(entry(QStringLiteral("docs/")).text, QStringLiteral("请选择文件"));
  const LinkedEntry folder = runTask(project_->linkedEntry(QStringLiteral("docs/")));
  EXPECT_TRUE(folder.isFolder);
  EXPECT_EQ(folder.path, inProject(QStringLiteral("docs")));
}

TEST_F(PathRulesTest, DefaultFoldersLieBelowTheWorkspaceOrTheProfile) {
  // With a workspace the root is workspace plus id, its trailing slash dropped; a blank or absent
  // workspace falls back to Halvex/Projects under the profile.
  EXPECT_EQ(ProjectFiles::defaultRoot(QStringLiteral("/home/u"), QStringLiteral("abc-1"), QStringLiteral("/work/")),
            QStringLiteral("/work/abc-1"));
  EXPECT_EQ(ProjectFiles::defaultRoot(QStringLiteral("/home/u"), QStringLiteral("abc-1"), QStringLiteral("  ")),
            QStringLiteral("/home/u/Halvex/Projects/abc-1"));
  EXPECT_EQ(ProjectFiles::defaultRoot(QStringLiteral("/home/u"), QStringLiteral("abc-1"), std::nullopt),
            QStringLiteral("/home/u/Halvex/Projects/abc-1"));
  // A final line feed too: "$" alone would match before it.
  for (const char* id : {"", "a/b", "..", "a b", "x_y", "abc\n"}) {
    EXPECT_THROW(ProjectFiles::defaultRoot(QStringLiteral("/home/u"), QString::fromUtf8(id), std::nullopt),
                 LocalFailure)
        << id;
  }
  // 81 characters is over the id length limit.
  EXPECT_THROW(ProjectFiles::defaultRoot(QStringLiteral("/home/u"), QString(81, QLatin1Char('a')), std::nullopt),
               LocalFailure);
}

TEST_F(PathRulesTest, AConversationFolderIsMadeAndMadeAgainWhenDeleted) {
  const QString profile = base() + QStringLiteral("/profile");
  QDir().mkpath(profile);
  // The folder is made on resolve, not only at construction, so deleting it is undone by the next
  // resolve.
  auto project = ProjectFiles::forConversation(profile, QStringLiteral("conv-7"), std::nullopt);
  const QString folder = profile + QStringLiteral("/Halvex/Projects/conv-7");
  EXPECT_EQ(project->root(), folder);
  EXPECT_EQ(runTask(project->resolve(QStringLiteral("a.txt"))), folder + QStringLiteral("/a.txt"));
  EXPECT_TRUE(QFileInfo(folder).isDir());
  QDir(folder).removeRecursively();
  runTask(project->resolve(QStringLiteral("a.txt")));
  EXPECT_TRUE(QFileInfo(folder).isDir());

  // Only the folders below the workspace are made.
  auto missingBase =
      ProjectFiles::forConversation(profile, QStringLiteral("conv-7"), base() + QStringLiteral("/no-workspace"));
  // Below a missing workspace, resolve throws and does not create the workspace folder itself.
  EXPECT_THROW(runTask(missingBase->resolve(QStringLiteral("a.txt"))), FileSystemFailure);
  EXPECT_FALSE(QFileInfo::exists(base() + QStringLiteral("/no-workspace")));
}

TEST_F(PathRulesTest, ToolCacheFoldersAreMadeOnlyInAnExistingCache) {
  // No cache folder, or an empty one, gives nullopt rather than an error.
  EXPECT_EQ(runTask(project_->cacheFolder(QStringLiteral("Temp"))), std::nullopt);
  ProjectFiles emptyCache(projectRoot(), QString());
  EXPECT_EQ(runTask(emptyCache.cacheFolder(QStringLiteral("Temp"))), std::nullopt);

  const QString cache = base() + QStringLiteral("/cache");
  QDir().mkpath(cache);
  ProjectFiles withCache(projectRoot(), cache);
  // With an existing cache, HalvexTools/Temp is made inside it.
  EXPECT_EQ(runTask(withCache.cacheFolder(QStringLiteral("Temp"))), cache + QStringLiteral("/HalvexTools/Temp"));
  EXPECT_TRUE(QFileInfo(cache + QStringLiteral("/HalvexTools/Temp")).isDir());
  QDir(cache).removeRecursively();
  // Once the cache is removed, cacheFolder fails instead of making it again; value_or turns the
  // result into a QString so outcomeOf can carry the message.
  const Outcome gone = outcomeOf([&]() -> QCoro::Task<QString> {
    auto folder = co_await withCache.cacheFolder(QStringLiteral("Temp"));
    co_return folder.value_or(QString());
  });
  EXPECT_EQ(gone.text, QStringLiteral("工具缓存目录不可用，请在设置中重新选择"));
}

}  // namespace
}  // namespace halvex::projects::testing
