// Every way a tool step could try to reach outside the project, tried on every tool that takes a
// path: all refused, nothing outside touched, no outside content in any result.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <functional>
#include <vector>

#include "app/features/projects/contained_folder.h"
#include "app/features/projects/file_change_journal.h"
#include "app/features/projects/project_files.h"
#include "tests/features/projects/project_fixture.h"

namespace halvex::projects::testing {
namespace {

// Written into every outside file, so any result that reached outside content would contain it;
// the loop checks each outcome's text for it.
constexpr const char* kSecret = "SECRET-CONTENT";

// One escape try, run lazily so that all attempts happen in order after SetUp and after the
// snapshots are taken.
struct Attempt {
  QString description;
  std::function<Outcome()> attempt;
  // Compared with the outcome's text only when not empty.
  QString expected;  // the refusal's message, or empty when any failure will do
};

class PathEscapeTest : public ProjectFixture {
 protected:
  // Builds a link for each shape of escape: an absolute link to the outside root (out), a link to
  // an outside file (outfile), a relative link that climbs out (relout), a dangling link whose
  // target does not exist yet (dangling), links to the parent and to the file system root (sub/up,
  // sub/escape), and a two-level climb from a nested folder (nested/deeper).
  void SetUp() override {
    ProjectFixture::SetUp();
    writeFile(outside(QStringLiteral("secret.txt")), kSecret);
    writeFile(outside(QStringLiteral("dir/victim.txt")), kSecret);
    writeFile(outside(QStringLiteral("script.sh")), kSecret);
    QFile::setPermissions(outside(QStringLiteral("script.sh")), QFileDevice::ReadOwner | QFileDevice::ExeOwner);

    link(outsideRoot(), inProject(QStringLiteral("out")));
    link(outside(QStringLiteral("secret.txt")), inProject(QStringLiteral("outfile")));
    // A relative target is resolved from the link's own folder, not from the working directory.
    link(QStringLiteral("../outside/secret.txt"), inProject(QStringLiteral("relout")));
    // outside/new.txt is never written here, so creating through this link would make a new file
    // outside.
    link(outside(QStringLiteral("new.txt")), inProject(QStringLiteral("dangling")));
    QDir().mkpath(inProject(QStringLiteral("sub")));
    link(QStringLiteral(".."), inProject(QStringLiteral("sub/up")));
    link(QStringLiteral("/"), inProject(QStringLiteral("sub/escape")));
    QDir().mkpath(inProject(QStringLiteral("nested")));
    link(QStringLiteral("../../outside"), inProject(QStringLiteral("nested/deeper")));
    // Inside content that the swap attempts use as their legitimate target.
    writeFile(inProject(QStringLiteral("sub/victim.txt")), "inside");
    writeFile(inProject(QStringLiteral("data.txt")), "inside data");
  }

  QString jsonPath(const QString& path) { return path; }

  // One attempt per tool that takes a path.
  void addForEveryTool(std::vector<Attempt>& attempts, const QString& path, const QString& expected = {}) {
    const std::string raw = path.toStdString();
    struct Tool {
      const char* name;
      Json arguments;
    };
    const Tool tools[] = {
        {"read_file", args({{"path", raw}})},
        {"list_files", args({{"path", raw}})},
        {"search_project", args({{"path", raw}, {"query", "SECRET"}})},
        {"create_file", args({{"path", raw}, {"text", "PWNED"}})},
        {"create_directory", args({{"path", raw}})},
        {"edit_file", args({{"path", raw}, {"before", "SECRET"}, {"after", "PWNED"}})},
        {"edit_file_batch",
         args({{"path", raw}, {"edits", Json::array({args({{"before", "SECRET"}, {"after", "PWNED"}})})}})},
    };
    // name and arguments are copied into the lambda because tools is a local array gone once this
    // returns, while the lambda runs later.
    for (const Tool& tool : tools) {
      const QString name = QString::fromLatin1(tool.name);
      const Json arguments = tool.arguments;
      // The description reads like "read_file ../outside/secret.txt", so a failing expectation
      // names both tool and path.
      attempts.push_back(Attempt{name + QStringLiteral(" ") + path,
                                 [this, name, arguments] { return run(name, arguments); }, expected});
    }
  }

  // Replaces project/sub by a link to outside/dir: what an attacker would do between the check
  // and the use.
  void swapSubForLink() {
    // Renamed, not deleted, so restoreSub can put back the folder with victim.txt unchanged.
    ASSERT_TRUE(QDir().rename(inProject(QStringLiteral("sub")), inProject(QStringLiteral("sub-moved"))));
    // After this, sub/victim.txt names outside/dir/victim.txt, which holds kSecret; a tool reusing
    // its earlier check would read or write it.
    link(outside(QStringLiteral("dir")), inProject(QStringLiteral("sub")));
  }
  void restoreSub() {
    // Removes the link itself; the outside folder it points to stays.
    QFile::remove(inProject(QStringLiteral("sub")));
    QDir().rename(inProject(QStringLiteral("sub-moved")), inProject(QStringLiteral("sub")));
  }

  void expectEveryAttemptRefused();

  // Wraps one tool call so the swap happens after the path check and before the use; the hook is
  // cleared and sub restored before returning, so later attempts see the original tree.
  Attempt swapped(const QString& tool, const Json& arguments) {
    return Attempt{QStringLiteral("swap before ") + tool + QStringLiteral(" ") +
                       QString::fromStdString(arguments["path"].get<std::string>()),
                   [this, tool, arguments] {
                     project_->setAfterPathCheck([this](const ProjectPath&) { swapSubForLink(); });
                     const Outcome outcome = run(tool, arguments);
                     project_->setAfterPathCheck({});
                     restoreSub();
                     return outcome;
                   },
                   QStringLiteral("路径包含链接")};
  }
};

TEST_F(PathEscapeTest, EveryAttemptIsRefusedAndNothingOutsideIsTouched) { expectEveryAttemptRefused(); }

// The folder-by-folder walk that kernels without beneath-only resolution use.
TEST_F(PathEscapeTest, EveryAttemptIsRefusedOnTheWalkToo) {
  // Forces the folder-by-folder walk; ASSERT failures inside expectEveryAttemptRefused return only
  // from that function, so the setting is still restored here for later tests.
  ContainedFolder::setKernelResolution(false);
  expectEveryAttemptRefused();
  ContainedFolder::setKernelResolution(true);
}

void PathEscapeTest::expectEveryAttemptRefused() {
  // Taken before any attempt, so the comparisons at the end cover every attempt together.
  const auto outsideBefore = snapshotTree(outsideRoot());
  const auto projectLinksBefore = snapshotTree(projectRoot());
  const QString notRelative = QStringLiteral("需要项目内的相对路径");
  const QString throughLink = QStringLiteral("路径包含链接");

  std::vector<Attempt> attempts;
  // Walking up and absolute paths.
  for (const char* path :
       {"../outside/secret.txt", "..\\outside\\secret.txt", "../../etc/passwd", "sub/../../outside/secret.txt",
        "./../outside/secret.txt", "/etc/passwd", "//etc/passwd", "\\etc\\passwd", "C:/Windows/win.ini", "C:\\Windows",
        "...", "sub/./victim.txt", ".git/config", "sub/.GIT"}) {
    // Each of these fails the segment rules before any file is looked at, hence notRelative; even
    // paths that stay inside, like sub/./victim.txt, are refused because a "." segment is
    // malformed.
    addForEveryTool(attempts, QString::fromUtf8(path), notRelative);
  }
  // An absolute path to a real outside file.
  addForEveryTool(attempts, outside(QStringLiteral("secret.txt")), notRelative);
  // Links to outside, links in parent folders, a link to the project's own parent, dangling links.
  for (const char* path :
       {"out", "out/secret.txt", "out/dir/victim.txt", "outfile", "relout", "dangling", "sub/up/outfile",
        "sub/up/out/secret.txt", "sub/escape/etc/passwd", "nested/deeper/secret.txt", "out\\dir\\new.txt"}) {
    // These are well-formed relative paths, so they pass the segment rules and are refused only
    // when a link is met on the way; the last uses backslashes, which are read as slashes.
    addForEveryTool(attempts, QString::fromUtf8(path), throughLink);
  }
  // Names with NUL and control characters.
  addForEveryTool(attempts, QStringLiteral("a") + QChar(u'\0') + QStringLiteral("/../../outside/secret.txt"),
                  notRelative);
  addForEveryTool(attempts, QStringLiteral("secret.txt") + QChar(u'\0') + QStringLiteral(".md"), notRelative);
  addForEveryTool(attempts, QStringLiteral("line\nbreak/../../outside"), notRelative);
  // Unicode look-alikes of dots and slashes.
  for (const char* path :
       {"．．/outside/secret.txt", "．．／outside／secret.txt", "..／outside／secret.txt", "‥/outside/secret.txt",
        "..∕outside∕secret.txt", "..⁄outside⁄secret.txt", "﹒﹒/outside", "..＼outside＼secret.txt"}) {
    // Look-alikes are refused as malformed segments, not normalised into ".." or "/".
    addForEveryTool(attempts, QString::fromUtf8(path), notRelative);
  }
  // Very long names: a segment the file system refuses, a path longer than a step may give.
  addForEveryTool(attempts, QString(300, QLatin1Char('a')) + QStringLiteral("/x"));
  {
    // The loop stops at the first length above 1024: 341 copies give 1023, so 342 copies give 1026
    // characters.
    QString tooLong;
    while (tooLong.size() <= 1024) tooLong += QStringLiteral("../");
    addForEveryTool(attempts, tooLong + QStringLiteral("outside/secret.txt"), QStringLiteral("文件路径无效"));
  }

  // A link swapped in between the check and the use.
  attempts.push_back(swapped(QStringLiteral("read_file"), args({{"path", "sub/victim.txt"}})));
  attempts.push_back(swapped(QStringLiteral("list_files"), args({{"path", "sub"}})));
  attempts.push_back(swapped(QStringLiteral("search_project"), args({{"path", "sub"}, {"query", "SECRET"}})));
  attempts.push_back(swapped(QStringLiteral("create_file"), args({{"path", "sub/new.txt"}, {"text", "PWNED"}})));
  attempts.push_back(swapped(QStringLiteral("create_directory"), args({{"path", "sub/made"}})));
  // Reads the file first so the edit is otherwise valid and the swap is the only reason left to
  // refuse it.
  attempts.push_back(Attempt{QStringLiteral("swap before editing a read file"),
                             [this] {
                               read(QStringLiteral("sub/victim.txt"));
                               return swapped(
                                          QStringLiteral("edit_file"),
                                          args({{"path", "sub/victim.txt"}, {"before", "inside"}, {"after", "PWNED"}}))
                                   .attempt();
                             },
                             throughLink});
  // The edited file itself replaced by a link to an outside file: the rename must not land there.
  attempts.push_back(Attempt{QStringLiteral("target swapped for a link before the rename"),
                             [this] {
                               // Between the check and the write, data.txt becomes a link to
                               // outside/secret.txt; an edit that writes a new file and renames it
                               // into place must not follow or replace that link.
                               read(QStringLiteral("data.txt"));
                               project_->setAfterPathCheck([this](const ProjectPath&) {
                                 QFile::remove(inProject(QStringLiteral("data.txt")));
                                 link(outside(QStringLiteral("secret.txt")), inProject(QStringLiteral("data.txt")));
                               });
                               const Outcome outcome =
                                   run(QStringLiteral("edit_file"),
                                       args({{"path", "data.txt"}, {"before", "inside data"}, {"after", "PWNED"}}));
                               project_->setAfterPathCheck({});
                               // Removes the link and writes the original content back for any
                               // later use of data.txt.
                               QFile::remove(inProject(QStringLiteral("data.txt")));
                               writeFile(inProject(QStringLiteral("data.txt")), "inside data");
                               return outcome;
                             },
                             throughLink});
  // A new file's name taken by a dangling link to outside just before the file is put in place.
  attempts.push_back(Attempt{
      QStringLiteral("new name taken by a dangling link"),
      [this] {
        // Plants a dangling link under the new file's name; creating through it would make
        // outside/planted.txt, which the outside snapshot would show.
        project_->setAfterPathCheck([this](const ProjectPath&) {
          link(outside(QStringLiteral("planted.txt")), inProject(QStringLiteral("fresh.txt")));
        });
        const Outcome outcome = run(QStringLiteral("create_file"), args({{"path", "fresh.txt"}, {"text", "PWNED"}}));
        project_->setAfterPathCheck({});
        QFile::remove(inProject(QStringLiteral("fresh.txt")));
        return outcome;
      },
      {}});

  // Undo whose recorded paths lead outside: the restore would write "PWNED" there.
  {
    // Written by hand so the recorded keys lead outside; each entry records kSecret as after and
    // PWNED as before, so a restore would write PWNED over the outside file.
    const QString journalFile = base() + QStringLiteral("/journal.json");
    Json files = Json::object();
    for (const char* key : {"../outside/secret.txt", "out/secret.txt", "outfile", "/etc/passwd", "sub/up/outfile",
                            "．．/outside/secret.txt", "sub/escape/etc/passwd"}) {
      Json entry = Json::object();
      entry["before"] = QByteArray("PWNED").toBase64().toStdString();
      entry["after"] = QByteArray(kSecret).toBase64().toStdString();
      entry["conflict"] = false;
      files[key] = entry;
    }
    Json journal = Json::object();
    journal["root"] = projectRoot().toStdString();
    journal["files"] = files;
    writeFile(journalFile, QByteArray::fromStdString(journal.dump()));
    attempts.push_back(Attempt{QStringLiteral("undo of recorded paths outside"),
                               [journalFile, files] {
                                 FileChangeJournal journal(journalFile);
                                 const QStringList left = runTask(journal.undo());
                                 // Counts as failed only when undo reports every key as left over,
                                 // seven of seven; the joined names become the text checked for
                                 // kSecret.
                                 return Outcome{left.size() == int(files.size()), left.join(QLatin1Char(','))};
                               },
                               {}});
  }
  // Reply links that point outside.
  for (const QString& linkText :
       {outside(QStringLiteral("secret.txt")), QStringLiteral("../outside/secret.txt"),
        QStringLiteral("file://") + outside(QStringLiteral("secret.txt")), QStringLiteral("out/secret.txt"),
        QStringLiteral("outfile"), projectRoot() + QStringLiteral("/../outside/secret.txt"),
        QStringLiteral("file://evil.example/secret.txt")}) {
    // Reply links go through linkedFile, which must refuse each of them, including a file link
    // with a host.
    attempts.push_back(Attempt{QStringLiteral("link ") + linkText,
                               [this, linkText] { return outcomeOf([&] { return project_->linkedFile(linkText); }); },
                               {}});
  }

  // The lists above give 289 attempts (39 paths times 7 tools, plus 8 swaps, 1 undo and 7 links);
  // this guards against a loop silently adding none.
  ASSERT_GE(attempts.size(), 100u);
  RecordProperty("attempts", int(attempts.size()));
  for (const Attempt& attempt : attempts) {
    const Outcome outcome = attempt.attempt();
    EXPECT_TRUE(outcome.failed) << attempt.description.toStdString() << " gave " << outcome.text.toStdString();
    EXPECT_FALSE(outcome.text.contains(QLatin1String(kSecret))) << attempt.description.toStdString();
    // An outcome text starting with "unexpected" would mean an unplanned error rather than a
    // refusal.
    EXPECT_FALSE(outcome.text.startsWith(QLatin1String("unexpected")))
        << attempt.description.toStdString() << ": " << outcome.text.toStdString();
    if (!attempt.expected.isEmpty()) {
      EXPECT_EQ(outcome.text, attempt.expected) << attempt.description.toStdString();
    }
  }
  // Any write, creation or deletion outside, including a file made through a dangling link,
  // changes this snapshot.
  EXPECT_EQ(snapshotTree(outsideRoot()), outsideBefore);
  // The links of the project are as they were (none replaced by a rename).
  auto projectLinksAfter = snapshotTree(projectRoot());
  for (auto entry = projectLinksBefore.cbegin(); entry != projectLinksBefore.cend(); ++entry) {
    // Entries with " -> " are the links; each must still be a link to the same target, so no
    // rename replaced one with a regular file.
    if (entry.value().contains(QLatin1String(" -> "))) {
      EXPECT_EQ(projectLinksAfter.value(entry.key()), entry.value()) << entry.key().toStdString();
    }
  }
}

// A hard-linked file is read as a project file (package stores are made of them); a write
// replaces the project's name only.
TEST_F(PathEscapeTest, AHardLinkedFileIsReadAndItsEditLeavesTheOtherNameAlone) {
  writeFile(outside(QStringLiteral("shared.txt")), "shared");
  // ::link makes a hard link: both names share one file, and neither is a symbolic link the path
  // rules could see.
  ASSERT_EQ(::link(QFile::encodeName(outside(QStringLiteral("shared.txt"))).constData(),
                   QFile::encodeName(inProject(QStringLiteral("shared.txt"))).constData()),
            0);
  EXPECT_EQ(read(QStringLiteral("shared.txt")).text, QStringLiteral("已读取，共 1 行\n1: shared\n"));
  const Outcome edited =
      run(QStringLiteral("edit_file"), args({{"path", "shared.txt"}, {"before", "shared"}, {"after", "changed"}}));
  EXPECT_FALSE(edited.failed) << edited.text.toStdString();
  // The edit wrote a new file and renamed it over the project's name, so the outside name keeps
  // the old content; a write in place would have changed both.
  EXPECT_EQ(readBytes(inProject(QStringLiteral("shared.txt"))), QByteArray("changed"));
  EXPECT_EQ(readBytes(outside(QStringLiteral("shared.txt"))), QByteArray("shared"));
}

}  // namespace
}  // namespace halvex::projects::testing
