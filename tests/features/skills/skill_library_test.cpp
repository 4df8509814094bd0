// The local skill library: what a SKILL.md must look like, which folders the catalogue lists,
// the routing lines, and installs that never touch an existing skill or leave anything behind.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>

#include "app/features/skills/skill_library.h"
#include "tests/support/coro_test.h"
#include "tests/support/refusal.h"

namespace halvex::skills {
namespace {

using halvex::testing::refusalOf;
using halvex::testing::runTask;

// The three refusal messages compared throughout: wrong shape or size, a missing description or
// body, and a name that breaks the slug rules.
const QString kShape = QStringLiteral("需要带有名称和说明的 SKILL.md，最多 12000 字");
const QString kIncomplete = QStringLiteral("技能缺少说明或指令");
const QString kSlug = QStringLiteral("技能名称需要使用小写英文、数字或连字符");

// Builds a SKILL.md text: name and description between --- lines, then the body.
QString skillText(const QString& name, const QString& description = QStringLiteral("整理文件"),
                  const QString& body = QStringLiteral("按日期归档。\n")) {
  return QStringLiteral("---\nname: ") + name + QStringLiteral("\ndescription: ") + description +
         QStringLiteral("\n---\n") + body;
}

void writeFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

// Returns "name|description" when parse succeeds and the refusal message otherwise. refusalOf
// gives "<done>" when the call throws nothing.
QString parsed(const QString& text) {
  QString outcome;
  const QString refusal = refusalOf([&] {
    const SkillEntry entry = SkillLibrary::parse(text);
    outcome = entry.name + QLatin1Char('|') + entry.description;
  });
  return refusal == QStringLiteral("<done>") ? outcome : refusal;
}

TEST(SkillLibraryParse, TheShapeTheFieldsAndTheSlugRules) {
  const QString padded = skillText(QStringLiteral("a"));
  // Pads a valid text with x to exactly kMaxCharacters in all, so one more character crosses the
  // limit.
  const QString exactly = padded + QString(SkillLibrary::kMaxCharacters - padded.size(), QLatin1Char('x'));
  struct Case {
    const char* what;
    QString text;
    QString expected;
  };
  // The cases show the order of the checks: shape first, then a text description and a non-blank
  // body, then the name. An absent body is a shape fault, but a body of blank lines is an
  // incomplete one.
  const std::vector<Case> cases{
      {"plain", skillText(QStringLiteral("archive")), QStringLiteral("archive|整理文件")},
      {"CRLF line ends", QStringLiteral("---\r\nname: a\r\ndescription: d\r\n---\r\nbody"), QStringLiteral("a|d")},
      {"12000 characters", exactly, QStringLiteral("a|整理文件")},
      {"12001 characters", exactly + QLatin1Char('x'), kShape},
      {"no front matter", QStringLiteral("name: a\ndescription: d\nbody"), kShape},
      {"no body at all", QStringLiteral("---\nname: a\ndescription: d\n---\n"), kShape},
      {"only blank lines after", QStringLiteral("---\nname: a\ndescription: d\n---\n\n   \n"), kIncomplete},
      {"no description", QStringLiteral("---\nname: a\n---\nbody"), kIncomplete},
      {"blank description", skillText(QStringLiteral("a"), QStringLiteral("\"   \"")), kIncomplete},
      {"a number is no description", skillText(QStringLiteral("a"), QStringLiteral("12")), kIncomplete},
      {"a list is no mapping", QStringLiteral("---\n- a\n- b\n---\nbody"), kIncomplete},
      // The description is tested before the name.
      {"bad name, no description", QStringLiteral("---\nname: Demo\n---\nbody"), kIncomplete},
      {"no name", QStringLiteral("---\ndescription: d\n---\nbody"), kSlug},
      {"quoted, kept as written", skillText(QStringLiteral("a"), QStringLiteral("\"  注意: \\\"引号\\\" \"")),
       QStringLiteral("a|  注意: \"引号\" ")},
      {"one letter", skillText(QStringLiteral("a")), QStringLiteral("a|整理文件")},
      {"64 characters", skillText(QStringLiteral("a") + QString(63, QLatin1Char('b'))),
       QStringLiteral("a") + QString(63, QLatin1Char('b')) + QStringLiteral("|整理文件")},
      {"65 characters", skillText(QStringLiteral("a") + QString(64, QLatin1Char('b'))), kSlug},
      {"upper case", skillText(QStringLiteral("Demo")), kSlug},
      {"leading blank", skillText(QStringLiteral("\" demo\"")), kSlug},
      {"leading digit", skillText(QStringLiteral("1demo")), kSlug},
      {"dots", skillText(QStringLiteral("a..b")), kSlug},
      {"device name con", skillText(QStringLiteral("con")), kSlug},
      {"device name lpt3", skillText(QStringLiteral("lpt3")), kSlug},
      {"not a device name", skillText(QStringLiteral("com10")), QStringLiteral("com10|整理文件")},
      {"a number as name", skillText(QStringLiteral("123")), kSlug},
      {"a name ending in a line feed", skillText(QStringLiteral("\"demo\\n\"")), kSlug},
      {"a block name keeps its line feed", QStringLiteral("---\nname: |\n  demo\ndescription: d\n---\nbody"), kSlug},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    EXPECT_EQ(parsed(test.text), test.expected);
  }
  // Broken YAML fails with the reader's own message.
  EXPECT_TRUE(parsed(QStringLiteral("---\nname: [a\ndescription: d\n---\nbody")).startsWith(QStringLiteral("YAML")));
}

TEST(SkillLibraryParse, AnExplicitTagDecidesWhetherAValueIsAText) {
  struct Case {
    const char* what;
    QString description;
    QString expected;
  };
  // A value counts as text only when it resolves to a string. Plain numbers are not text unless
  // tagged !!str, the full str tag or the non-specific "!". !!int or !!null turns even quoted or
  // plain text into a non-text.
  const std::vector<Case> cases{
      {"untagged number", QStringLiteral("1.0"), kIncomplete},
      {"!!str number", QStringLiteral("!!str 1.0"), QStringLiteral("a|1.0")},
      {"!!str boolean", QStringLiteral("!!str true"), QStringLiteral("a|true")},
      {"full str tag", QStringLiteral("!<tag:yaml.org,2002:str> 12"), QStringLiteral("a|12")},
      {"non-specific tag", QStringLiteral("! 12"), QStringLiteral("a|12")},
      {"anchored, then tagged", QStringLiteral("&d !!str 12"), QStringLiteral("a|12")},
      {"!!int on a text", QStringLiteral("!!int 整理"), kIncomplete},
      {"!!int on a quoted text", QStringLiteral("!!int \"12\""), kIncomplete},
      {"!!null", QStringLiteral("!!null 整理"), kIncomplete},
      {"!!str on a blank", QStringLiteral("!!str \"  \""), kIncomplete},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    EXPECT_EQ(parsed(skillText(QStringLiteral("a"), test.description)), test.expected);
  }
  // The name follows the same rule, and an alias reads as the tagged value it names.
  EXPECT_EQ(parsed(QStringLiteral("---\nname: !!str a1\ndescription: !!str 2\n---\nbody")), QStringLiteral("a1|2"));
  // The anchor &v sits on an unrelated key x, and the description takes its tagged value through
  // the alias.
  EXPECT_EQ(parsed(QStringLiteral("---\nx: &v !!str 3\nname: a\ndescription: *v\n---\nbody")), QStringLiteral("a|3"));
  EXPECT_EQ(parsed(QStringLiteral("---\nname: !!int a\ndescription: d\n---\nbody")), kSlug);
}

class SkillLibraryTest : public ::testing::Test {
 protected:
  // library_ is declared after temporary_, so the temporary folder already exists when the library
  // is built on its Skills path.
  QString path(const QString& relative) const { return QDir(temporary_.path()).filePath(relative); }
  QTemporaryDir temporary_;
  SkillLibrary library_{path(QStringLiteral("Skills"))};
};

TEST_F(SkillLibraryTest, WithoutItsFolderNothingIsListed_TheFirstInstallMakesIt) {
  // Before the Skills folder exists, listing and routing return nothing and do not create it.
  EXPECT_TRUE(runTask(library_.catalog()).empty());
  EXPECT_TRUE(runTask(library_.routingDescriptions()).isEmpty());
  EXPECT_FALSE(QFileInfo::exists(library_.folder()));
  // Install answers with its message and the skill's name, and reading returns the text unchanged.
  EXPECT_EQ(runTask(library_.install(skillText(QStringLiteral("archive")))), QStringLiteral("已安装 archive"));
  EXPECT_EQ(runTask(library_.read(QStringLiteral("archive"))), skillText(QStringLiteral("archive")));
  ASSERT_EQ(runTask(library_.routingDescriptions()), QStringList{QStringLiteral("archive · 整理文件")});
  // Nothing of the install is left beside the skill.
  EXPECT_EQ(QDir(library_.folder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{QStringLiteral("archive")});
}

// Only "good" and "front-name" qualify. The upper-case folder, the broken file, the empty folder,
// the loose file, the hidden install folder and both links are skipped.
TEST_F(SkillLibraryTest, TheCatalogueSkipsWhatIsNoValidSkill) {
  writeFile(path("Skills/good/SKILL.md"), skillText(QStringLiteral("good")).toUtf8());
  writeFile(path("Skills/Demo/SKILL.md"), skillText(QStringLiteral("demo")).toUtf8());      // no slug folder
  writeFile(path("Skills/broken/SKILL.md"), QByteArray("no front matter"));
  QDir().mkpath(path("Skills/empty"));
  writeFile(path("Skills/loose.md"), skillText(QStringLiteral("loose")).toUtf8());           // not a folder
  writeFile(path("Skills/.install-abc123/SKILL.md"), skillText(QStringLiteral("left")).toUtf8());
  // A folder or a file that links out of the library is neither listed nor read.
  writeFile(path("outside/SKILL.md"), skillText(QStringLiteral("outside")).toUtf8());
  ASSERT_TRUE(QFile::link(path("outside"), path("Skills/linked")));
  QDir().mkpath(path("Skills/filelink"));
  ASSERT_TRUE(QFile::link(path("outside/SKILL.md"), path("Skills/filelink/SKILL.md")));
  // The front matter's name is listed, even when it differs from the folder's.
  writeFile(path("Skills/folder-name/SKILL.md"), skillText(QStringLiteral("front-name")).toUtf8());

  std::vector<QString> names;
  for (const SkillEntry& entry : runTask(library_.catalog())) names.push_back(entry.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<QString>{QStringLiteral("front-name"), QStringLiteral("good")}));

  const auto readRefusal = [&](const QString& name) {
    return refusalOf([&] { runTask(library_.read(name)); });
  };
  // Names that are not slugs, such as one with a parent step or upper case, are refused with the
  // slug message.
  EXPECT_EQ(readRefusal(QStringLiteral("../outside")), kSlug);
  EXPECT_EQ(readRefusal(QStringLiteral("Demo")), kSlug);
  // Links and the empty folder fail with some refusal, not necessarily the slug one.
  EXPECT_NE(readRefusal(QStringLiteral("linked")), QStringLiteral("<done>"));
  EXPECT_NE(readRefusal(QStringLiteral("filelink")), QStringLiteral("<done>"));
  EXPECT_NE(readRefusal(QStringLiteral("empty")), QStringLiteral("<done>"));
}

TEST_F(SkillLibraryTest, TheSizeIsTestedBeforeTheFileIsRead) {
  // 48,000 bytes cannot hold a text of 12,000 characters or fewer: it passes the size test and
  // fails on its shape; one byte more fails on its size.
  const QByteArray head = skillText(QStringLiteral("big")).toUtf8();
  // The head plus the filler comes to exactly kMaxFileBytes.
  writeFile(path("Skills/big/SKILL.md"), head + QByteArray(SkillLibrary::kMaxFileBytes - head.size(), 'x'));
  EXPECT_EQ(refusalOf([&] { runTask(library_.read(QStringLiteral("big"))); }), kShape);
  writeFile(path("Skills/big/SKILL.md"), head + QByteArray(SkillLibrary::kMaxFileBytes + 1 - head.size(), 'x'));
  EXPECT_EQ(refusalOf([&] { runTask(library_.read(QStringLiteral("big"))); }), QStringLiteral("技能文件过大"));
}

TEST_F(SkillLibraryTest, AnInstallNeverReplacesWhatIsThere) {
  const QByteArray existing = skillText(QStringLiteral("archive"), QStringLiteral("旧的")).toUtf8();
  writeFile(path("Skills/archive/SKILL.md"), existing);
  // A plain file and an empty folder count as taken names too. Every install is refused, the
  // existing skill keeps its bytes and the empty folder stays empty.
  writeFile(path("Skills/notes"), QByteArray("a file of that name"));
  QDir().mkpath(path("Skills/blank"));
  for (const char* name : {"archive", "notes", "blank"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(refusalOf([&] { runTask(library_.install(skillText(QString::fromLatin1(name)))); }),
              QStringLiteral("同名技能已经存在"));
  }
  QFile kept(path("Skills/archive/SKILL.md"));
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll(), existing);
  EXPECT_TRUE(QDir(path("Skills/blank")).isEmpty());
  // An invalid text is refused before anything is made.
  EXPECT_EQ(refusalOf([&] { runTask(library_.install(QStringLiteral("plain text"))); }), kShape);
  // Only the three prepared entries remain, so the refused invalid install left nothing behind in
  // the folder.
  EXPECT_EQ(QDir(library_.folder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 3);
}

TEST_F(SkillLibraryTest, RoutingLinesAreTheFirst64_EachCutTo512Characters) {
  // Each description is 600 characters, longer than the 512 a routing line may hold.
  const QString description(600, QChar(u'长'));
  for (int index = 0; index < 70; ++index) {
    const QString name = QStringLiteral("skill-%1").arg(index);
    writeFile(path("Skills/" + name + "/SKILL.md"), skillText(name, description).toUtf8());
  }
  const std::vector<SkillEntry> catalogue = runTask(library_.catalog());
  ASSERT_EQ(catalogue.size(), 70u);
  // Lines follow catalogue order: line i is entry i's "name · description" cut to 512 characters.
  // The six entries past 64 get no line.
  const QStringList lines = runTask(library_.routingDescriptions());
  ASSERT_EQ(lines.size(), 64);
  for (int index = 0; index < 64; ++index) {
    EXPECT_EQ(lines[index], (catalogue[index].name + QStringLiteral(" · ") + description).left(512));
  }
}

}  // namespace
}  // namespace halvex::skills
